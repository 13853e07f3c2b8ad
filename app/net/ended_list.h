#pragma once
// Those that ended, each to be told of once and in the order they ended. Telling
// one may end others (they are told of in the next round) or delete others: a
// deleted one is taken out and never told of.
#include <algorithm>
#include <utility>
#include <vector>

namespace quma::net {

template <typename T>
class EndedList {
public:
    void push(T* one) { waiting_.push_back(one); }
    bool empty() const { return waiting_.empty(); }

    // one is gone: neither waiting nor in the round being told.
    void remove(T* one)
    {
        for (std::vector<T*>* list : {&waiting_, &telling_})
            std::replace(list->begin(), list->end(), one, static_cast<T*>(nullptr));
    }

    // Calls tell(one) for each one that ended before this call and is still here.
    // Not re-entered: tell never runs the loop.
    template <typename Tell>
    void tellEach(Tell tell)
    {
        telling_.swap(waiting_);
        for (T*& slot : telling_)
            if (T* one = std::exchange(slot, nullptr)) tell(one);
        telling_.clear();
    }

private:
    std::vector<T*> waiting_;
    std::vector<T*> telling_;
};

}  // namespace quma::net
