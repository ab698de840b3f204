#include "shell/background_read.h"

#include <QObject>

#include <mutex>
#include <thread>

namespace nixa {

// Shared by the thread and the owner; whichever ends last frees it.
struct BackgroundRead::Handoff {
    std::mutex mutex;
    bool dropped = false;
};

BackgroundRead::BackgroundRead(QObject* context, std::string path, std::string rxTimeText,
                               std::function<void(LogRead&)> done)
    : BackgroundRead(
          context,
          [path = std::move(path), rxTimeText = std::move(rxTimeText)](LogRead& read) {
              read.decoded.RxTimeText = rxTimeText;
              read.result = ReadKissFile(read.decoded, path);
          },
          std::move(done))
{
}

BackgroundRead::BackgroundRead(QObject* context, std::function<void(LogRead&)> work, std::function<void(LogRead&)> done)
    : m_handoff(std::make_shared<Handoff>())
{
    std::thread([handoff = m_handoff, context, work = std::move(work), done = std::move(done)] {
        auto read = std::make_shared<LogRead>();
        work(*read);

        // Held while posting: the owner, and with it the context, cannot go in between.
        const std::lock_guard lock(handoff->mutex);
        if (handoff->dropped)
            return;
        QMetaObject::invokeMethod(
            context,
            [handoff, read, done] {
                if (!handoff->dropped)
                    done(*read);
            },
            Qt::QueuedConnection);
    }).detach();
}

BackgroundRead::~BackgroundRead()
{
    const std::lock_guard lock(m_handoff->mutex);
    m_handoff->dropped = true;
}

}  // namespace nixa
