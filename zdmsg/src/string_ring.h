// Fixed rings of text slots handed to callbacks. A slot is reused only after
// SlotCount later texts of the same ring, which is how long a receiver may
// keep the pointer. Slots are allocated once for the process, so there is no
// sizing that could race with a writer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zdmsg {

template <std::size_t SlotCount, std::size_t SlotSize>
class StringRing {
public:
    static constexpr std::size_t kSlotCount = SlotCount;
    static constexpr std::size_t kSlotSize = SlotSize;

    // The next slot, all zero.
    char* take_cleared_slot() {
        const std::size_t index = next_index();
        std::memset(slots_[index], 0, SlotSize);
        used_[index] = SlotSize;
        return slots_[index];
    }

    // Writes the text (cut to SlotSize - 1 bytes) into the next slot,
    // NUL-terminated and zero after the text, and returns the slot. Only the
    // bytes the slot's previous text used are cleared, so a short text does
    // not pay for clearing the whole slot.
    char* write(const char* text, std::size_t length) { return write_at(reserve(1), text, length); }

    // Takes the next count places of the ring at once and answers the first;
    // a writer with several texts in hand pays for one atomic step, not one
    // per text. Write each text with write_at just before handing it on, so
    // a slot is still reused only after SlotCount later texts.
    uint64_t reserve(uint64_t count) { return counter_.fetch_add(count, std::memory_order_relaxed); }

    // write() for the place a reserve() handed out.
    char* write_at(uint64_t place, const char* text, std::size_t length) {
        const std::size_t index = static_cast<std::size_t>(place % SlotCount);
        char* slot = slots_[index];
        const std::size_t n = std::min(length, SlotSize - 1);
        if (n != 0) std::memcpy(slot, text, n);
        const std::size_t previous = used_[index];
        if (previous > n) std::memset(slot + n, 0, previous - n);
        slot[n] = '\0';
        used_[index] = n + 1;
        return slot;
    }

private:
    std::size_t next_index() {
        return static_cast<std::size_t>(counter_.fetch_add(1, std::memory_order_relaxed) % SlotCount);
    }

    std::atomic<uint64_t> counter_{0};
    std::size_t used_[SlotCount] = {};
    char slots_[SlotCount][SlotSize] = {};
};

using LogRing = StringRing<100, 4096>;
using MessageRing = StringRing<100, 10240>;

// The process-wide rings, shared by every server.
LogRing& log_ring();
MessageRing& message_ring();

}  // namespace zdmsg
