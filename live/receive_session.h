#pragma once

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/frame_store.h"
#include "decoder/limits.h"
#include "export/list_line.h"
#include "live/kiss_source.h"

namespace nixa {

class RedAlert;

// A live session as nixa-receive and the window's live command run it: the
// KISS source records the stream and decodes it into the store, and each
// beacon, once it is in the record log, goes on to the red alert and the
// printed line (the alert first, so that a failed standard output never costs
// an alert); what follows the log beside it (station/) comes after them.
class ReceiveSession : public QObject {
    Q_OBJECT

public:
    // Takes a line with its line end; it must not block (nixa-receive's LineOutput).
    using LineSink = std::function<void(std::string_view line)>;
    // Takes a message for standard error or a status line, without a line end.
    using MessageSink = std::function<void(const QByteArray& message)>;

    explicit ReceiveSession(BeaconStore& store, QObject* parent = nullptr);
    ~ReceiveSession() override;

    KissSource& source() { return m_source; }
    const KissSource& source() const { return m_source; }

    // What the alert and the log's followers have to say (a command that could
    // not start, "serving KISS on ...", a server's state); unsaid without a sink.
    void setMessageSink(MessageSink sink) { m_say = std::move(sink); }
    // Where printed lines go: the beacons' lines and a dry run's bodies.
    void setOutput(LineSink sink) { m_output = std::move(sink); }
    // Each beacon's line of nixa-export's list to the output, numbered from 1
    // in the session, with the limits field when lineLimits is given.
    void printBeacons(const QLocale& locale, const LimitTable* lineLimits);
    // --on-red: the alert, given each beacon's line with the limits field.
    void setAlert(std::unique_ptr<RedAlert> alert, const LimitTable& limits);
    // Off: the store is emptied after each beacon and only the receive time
    // carries on, so memory stays flat however long a station runs.
    void setKeepRecords(bool keep) { m_keepRecords = keep; }

    // Opens the record log; false when it cannot be (recordError says why).
    bool start(const SourceAddress& source, const std::string& recordPath, KissSource::Record record);
    void stop() { m_source.stop(); }

    // Said through the message sink; unsaid without one.
    void say(const QString& message);
    // Printed through the line sink, as the beacons' lines are.
    void print(std::string_view line);

private:
    void beaconDecoded(int n);

    BeaconStore& m_store;
    KissSource m_source;
    MessageSink m_say;
    LineSink m_output;
    bool m_printBeacons = false;
    std::optional<ListLines> m_listLines;
    const LimitTable* m_lineLimits = nullptr;
    std::unique_ptr<RedAlert> m_alert;
    LimitTable m_alertLimits;
    std::string m_recordForAlert;  // the record log's absolute path
    std::string m_line;
    bool m_keepRecords = true;
};

}  // namespace nixa
