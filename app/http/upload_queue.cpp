#include "http/upload_queue.h"

#include <QCoreApplication>

namespace quma {

UploadQueue::UploadQueue(int maxWaiting, int atOnce, std::function<void(int dropped)> noteDropped)
    : maxWaiting_(maxWaiting), atOnce_(atOnce), noteDropped_(std::move(noteDropped))
{
}

UploadQueue::Place UploadQueue::admit()
{
    if (waiting_ >= maxWaiting_) {
        ++dropped_;
        return Place();
    }
    ++waiting_;
    return Place(this);
}

UploadQueue::Place::~Place()
{
    if (queue_) queue_->leave();
}

void UploadQueue::leave()
{
    // When the last of a burst ends, the owner says once how many were dropped meanwhile.
    if (--waiting_ > 0 || dropped_ == 0) return;
    const int dropped = std::exchange(dropped_, 0);
    // (Not while the application goes away and its uploads with it.)
    if (noteDropped_ && QCoreApplication::instance()) noteDropped_(dropped);
}

bool UploadQueue::takeFreeTurn()
{
    if (onWire_ >= atOnce_ || !waiters_.empty()) return false;
    ++onWire_;
    return true;
}

void UploadQueue::whenTurn(std::function<void(Turn)> go)
{
    if (takeFreeTurn()) {
        go(Turn(this));
        return;
    }
    waiters_.push_back([this, go = std::move(go)] { go(Turn(this)); });
}

UploadQueue::Turn::~Turn()
{
    if (queue_) queue_->endTurn();
}

void UploadQueue::endTurn()
{
    if (!QCoreApplication::instance()) waiters_.clear();  // the application is going: nothing more goes out
    if (waiters_.empty()) {
        --onWire_;
        return;
    }
    // The turn passes to the longest waiting upload, from the event loop: this one
    // is still ending.
    std::function<void()> next = std::move(waiters_.front());
    waiters_.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(next), Qt::QueuedConnection);
}

} // namespace quma
