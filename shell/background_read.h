#pragma once

#include <functional>
#include <memory>
#include <string>

#include "decoder/frame_store.h"
#include "decoder/kiss_reader.h"

class QObject;

namespace nixa {

// What one log gave: its beacons, and the receive time in force at its end.
struct LogRead {
    BeaconStore decoded;
    KissReadResult result;
};

// Reads and decodes one KISS log in a thread of its own, so that a log that
// does not end (a pipe whose writer stays open, a stalled network share) holds
// up that thread alone and never the window.
class BackgroundRead {
public:
    // Starts at once. rxTimeText: the receive time the batch hands on to this
    // log. `done` runs later in the thread of `context`, which must outlive this
    // object; it never runs once this object is gone.
    BackgroundRead(QObject* context, std::string path, std::string rxTimeText, std::function<void(LogRead&)> done);
    // Any other reading into a LogRead, done in the thread in the same way.
    BackgroundRead(QObject* context, std::function<void(LogRead&)> read, std::function<void(LogRead&)> done);
    // Never waits for the thread: a read that still waits is left to end on its
    // own, and what it gives is dropped.
    ~BackgroundRead();

    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

private:
    struct Handoff;
    std::shared_ptr<Handoff> m_handoff;
};

}  // namespace nixa
