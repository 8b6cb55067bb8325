#include "Platform/UI/DispatcherQueue.h"

#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "Platform/Dispatch/Dispatch.h"

namespace UI {

namespace {

const QEvent::Type kBlockEvent = QEvent::Type(QEvent::registerEventType());

class BlockEvent : public QEvent {
public:
    explicit BlockEvent(std::function<void()> block) : QEvent(kBlockEvent), block(std::move(block)) {}
    std::function<void()> block;
};

class Poster;
std::mutex posterMutex;
Poster* poster = nullptr;  // guarded by posterMutex

class Poster : public QObject {
public:
    ~Poster() override {
        std::lock_guard lock(posterMutex);
        poster = nullptr;
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != kBlockEvent) return QObject::event(event);
        // Taken under the lock it was posted under, so that what the posting thread wrote before
        // is seen to come before the block (the thread sanitizer cannot see inside Qt's queue).
        std::function<void()> block;
        {
            std::lock_guard lock(posterMutex);
            block = std::move(static_cast<BlockEvent*>(event)->block);
        }
        Dispatch::runGuarded(block);
        return true;
    }
};

DispatcherQueue* theQueue = nullptr;  // set once on the user-interface thread

Qt::EventPriority qtPriority(DispatcherQueuePriority priority) {
    switch (priority) {
        case DispatcherQueuePriority::low: return Qt::LowEventPriority;
        case DispatcherQueuePriority::normal: return Qt::NormalEventPriority;
        case DispatcherQueuePriority::high: return Qt::HighEventPriority;
    }
    return Qt::NormalEventPriority;
}

}  // namespace

void DispatcherQueue::attach() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    {
        std::lock_guard lock(posterMutex);
        if (poster) return;
        poster = new Poster;
        poster->setParent(app);
        static DispatcherQueue queue;
        theQueue = &queue;
    }
    // The work-queue layer's main queue drains on this event loop from now on; blocks that
    // were already waiting run at the first turn.
    Dispatch::setMainWaker([] {
        if (DispatcherQueue* queue = DispatcherQueue::main()) queue->tryEnqueue([] { Dispatch::drainMain(); });
    });
    theQueue->tryEnqueue([] { Dispatch::drainMain(); });
}

DispatcherQueue* DispatcherQueue::main() {
    std::lock_guard lock(posterMutex);
    return poster ? theQueue : nullptr;
}

DispatcherQueue* DispatcherQueue::forCurrentThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return nullptr;
    attach();
    return main();
}

bool DispatcherQueue::tryEnqueue(std::function<void()> block, DispatcherQueuePriority priority) {
    std::lock_guard lock(posterMutex);
    if (!poster) return false;
    QCoreApplication::postEvent(poster, new BlockEvent(std::move(block)), qtPriority(priority));
    return true;
}

bool DispatcherQueue::hasThreadAccess() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

DispatcherQueueTimer::DispatcherQueueTimer() {
    timer_.setSingleShot(false);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // Counted first and run from a copy, since a tick may replace the callback or delete the timer.
        ++ticks_;
        const std::function<void()> tick = onTick;
        if (tick) Dispatch::runGuarded(tick);
    });
}

DispatcherQueueTimer::~DispatcherQueueTimer() = default;

void DispatcherQueueTimer::setInterval(std::chrono::milliseconds interval) { timer_.setInterval(interval); }
std::chrono::milliseconds DispatcherQueueTimer::interval() const { return timer_.intervalAsDuration(); }
void DispatcherQueueTimer::setRepeating(bool repeating) { timer_.setSingleShot(!repeating); }
bool DispatcherQueueTimer::isRepeating() const { return !timer_.isSingleShot(); }

void DispatcherQueueTimer::start() {
    if (!timer_.isActive()) timer_.start();
}

void DispatcherQueueTimer::stop() { timer_.stop(); }
bool DispatcherQueueTimer::isRunning() const { return timer_.isActive(); }

}  // namespace UI
