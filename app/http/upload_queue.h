#pragma once
// The bounded queue of one kind of upload (event reports, flow reports, crash
// envelopes). At most maxWaiting uploads wait at once; more are dropped, and when
// the waiting ones are done the owner hears once how many were. Of those waiting,
// atOnce are handed to the transfer engine at a time; the others wait here, untimed,
// each for an upload to end.
#include <coroutine>
#include <deque>
#include <functional>
#include <utility>

namespace quma {

class UploadQueue {
public:
    UploadQueue(int maxWaiting, int atOnce, std::function<void(int dropped)> noteDropped);
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    // An upload's place from its admission to its end, however it ends.
    class Place {
    public:
        Place() = default;
        Place(Place&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        ~Place();
        explicit operator bool() const { return queue_ != nullptr; }

    private:
        friend class UploadQueue;
        explicit Place(UploadQueue* queue) : queue_(queue) {}
        UploadQueue* queue_ = nullptr;
    };
    // A place, or none (one more dropped) when maxWaiting uploads wait already.
    Place admit();

    // An upload's turn on the wire; its end passes the turn on.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

    private:
        friend class UploadQueue;
        explicit Turn(UploadQueue* queue) : queue_(queue) {}
        UploadQueue* queue_ = nullptr;
    };
    // co_await turn() returns once this upload may go out.
    auto turn()
    {
        struct Awaiter {
            UploadQueue* queue;
            bool await_ready() const noexcept { return queue->takeFreeTurn(); }
            void await_suspend(std::coroutine_handle<> waiter) { queue->waiters_.push_back([waiter] { waiter.resume(); }); }
            Turn await_resume() const noexcept { return Turn(queue); }
        };
        return Awaiter{this};
    }
    // The same for a callback: go runs at once when a turn is free, else from the
    // event loop when one comes.
    void whenTurn(std::function<void(Turn)> go);

    // Admitted and not yet ended: waiting for a turn or on the wire.
    int waiting() const { return waiting_; }
    int droppedSinceNote() const { return dropped_; }

private:
    bool takeFreeTurn();
    void endTurn();
    void leave();

    const int maxWaiting_;
    const int atOnce_;
    std::function<void(int)> noteDropped_;
    int waiting_ = 0;
    int dropped_ = 0;  // since the last note
    int onWire_ = 0;
    std::deque<std::function<void()>> waiters_;
};

} // namespace quma
