#pragma once

#include <QDateTime>
#include <QString>

#include "decoder/result.h"

namespace nixa {

// Where a live session reads its KISS stream from: a server over TCP or a serial TNC.
struct SourceAddress {
    enum class Kind { Tcp, Serial };

    Kind kind = Kind::Tcp;
    QString host;  // Tcp
    quint16 port = 0;
    QString device;  // Serial: a path such as /dev/ttyUSB0
    qint32 baudRate = 9600;

    // "HOST:PORT" or the device, as the state messages name the source.
    QString name() const;
};

// "HOST:PORT" ("[::1]:PORT" for an IPv6 address), "DEVICE" or "DEVICE@BAUD", a
// device being a path that begins with "/". Fails when the text is none of these.
Result<SourceAddress> ParseSource(const QString& text);

// "nixa-" + the UTC time as yyyyMMdd-HHmmss + ".kss": the name of a record log.
QString RecordLogName(const QDateTime& time);

}  // namespace nixa
