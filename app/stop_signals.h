#pragma once

#include <functional>

class QObject;

namespace nixa {

// SIGINT and SIGTERM for a program with an event loop: stop is called on the
// loop (through a socket pair, the one safe way out of a handler). Whatever
// blocks, a stop signal ends the program within a second: should the orderly
// stop not be over 0.9 s after it, the signal ends it as if not caught.
// False, errno set, when the signals cannot be caught.
bool CatchStopSignals(QObject* context, std::function<void()> stop);

// After a stop signal, what standard output still holds gets a moment, not more.
bool StopGraceOver();

// Stopped in time: what follows (and a sanitizer's leak check at exit) is no stop that hangs.
void DisarmStopDeadline();

}  // namespace nixa
