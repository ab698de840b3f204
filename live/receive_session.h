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
#include "live/forward_settings.h"
#include "live/kiss_server.h"
#include "live/kiss_source.h"

namespace nixa {

class Forwarder;
class RedAlert;

// A live session as nixa-receive and the window's live command run it: the
// KISS source records the stream and decodes it into the store, and each
// beacon, once it is in the record log, goes on to the red alert, the printed
// line (the alert first, so that a failed standard output never costs an
// alert), the telemetry servers and the KISS clients.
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

    // What the alert and the sharing have to say (a command that could not
    // start, "serving KISS on ...", a server's state); unsaid without a sink.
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

    // Once started, before the first beacon (which waits for the event loop):
    // re-serves the recorded stream on address; false with error when it cannot listen.
    bool serve(const ServeAddress& address, QString& error);
    // Ends the re-serving: no more clients once the session is over.
    void stopServing() { m_server.reset(); }
    // Ends forwarding and re-serving, as before a new session.
    void endSharing();
    // Forwards the record log's beacons (from where each server stands), or
    // prints the bodies to the line sink for a dry run; false with error when
    // it cannot start. Forwarding outlives the session until stopForwarding or
    // the next forward, so that a server that was down still gets the pass.
    bool forward(ForwardSettings settings, bool dryRun, std::string& error);
    void stopForwarding();
    const Forwarder* forwarder() const { return m_forwarder.get(); }

signals:
    // The forwarding counts or a server's problems changed ("forwarded N, waiting M (...)").
    void forwardCountsChanged();

private:
    void beaconDecoded(int n);
    void say(const QString& message);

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
    std::unique_ptr<Forwarder> m_forwarder;
    std::unique_ptr<KissServer> m_server;
};

}  // namespace nixa
