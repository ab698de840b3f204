#pragma once

#include <QByteArrayView>
#include <QString>

namespace nixa {

// Something that follows a live session's record log: forwarding to telemetry
// servers, the archive feed, re-serving the stream. Each is told the same few
// things, in the order the log grows, and never holds up recording.
class LogFollower {
public:
    virtual ~LogFollower() = default;

    // Bytes just written to the record log: whole KISS frames.
    virtual void recorded(QByteArrayView bytes) { (void)bytes; }
    // The record log holds one more beacon.
    virtual void beaconRecorded() {}
    // The session is over. What still has the log's beacons to deliver goes on.
    virtual void sessionEnded() {}
    // The program ends: what runs beside it stops, what must be kept is kept.
    virtual void finish() {}
    // What it adds to a status line ("; forwarded 3, waiting 0"), with the
    // reasons behind it in details, a line each; empty when nothing.
    virtual QString status(QString& details) const
    {
        (void)details;
        return {};
    }
};

}  // namespace nixa
