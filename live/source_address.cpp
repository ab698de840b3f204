#include "live/source_address.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace nixa {

QString SourceAddress::name() const
{
    if (kind == Kind::Serial)
        return device;
    return (host.contains(':') ? "[" + host + "]" : host) + ":" + QString::number(port);
}

namespace {

Failure Refused(const QString& reason) { return Fail(reason.toStdString()); }

}  // namespace

Result<SourceAddress> ParseSource(const QString& text)
{
    SourceAddress source;
    if (text.startsWith('/')) {
        source.kind = SourceAddress::Kind::Serial;
        source.device = text;
        const qsizetype at = text.lastIndexOf('@');
        if (at >= 0) {
            source.device = text.left(at);
            bool ok = false;
            const QString baud = text.mid(at + 1);
            source.baudRate = baud.toInt(&ok);
            if (!ok || source.baudRate <= 0 || !baud.front().isDigit())
                return Refused("'" + baud + "' is not a baud rate");
        }
        return source;
    }
    static const QRegularExpression hostPort(R"(^(?:\[([^\]]+)\]|([^:\[\]@/\s]+)):(\d{1,5})$)");
    const QRegularExpressionMatch match = hostPort.match(text);
    if (!match.hasMatch())
        return Refused("SOURCE '" + text + "' is neither HOST:PORT nor a device path (/dev/...)");
    source.host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535)
        return Refused("port " + match.captured(3) + " is outside 1 to 65535");
    source.port = static_cast<quint16>(port);
    return source;
}

QString RecordLogName(const QDateTime& time)
{
    return "nixa-" + time.toTimeZone(QTimeZone::utc()).toString("yyyyMMdd-HHmmss") + ".kss";
}

}  // namespace nixa
