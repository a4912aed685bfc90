/*
 * Keeps one process-wide name under a mutex. Each BusyCall saves the name it finds and puts it
 * back when it ends, so the objects themselves form the stack, which holds only while they end in
 * the reverse order of their making.
 */
#include "common/busy_call.hpp"

#include <algorithm>
#include <mutex>

namespace common {
namespace {

struct Slot {
    std::mutex mutex;
    std::array<char, BusyCall::capacity> name{};
    std::size_t size = 0;
};

Slot& slot() {
    static Slot instance;
    return instance;
}

// Cuts text that does not fit: with 90 of the 96 bytes used, ten more bytes add only six.
void append(Slot& to, std::string_view text) {
    const std::size_t count = std::min(text.size(), to.name.size() - to.size);
    std::copy_n(text.data(), count, to.name.data() + to.size);
    to.size += count;
}

}  // namespace

BusyCall::BusyCall(std::string_view kind, std::string_view name) {
    Slot& busy = slot();
    std::lock_guard lock(busy.mutex);
    previous_ = busy.name;
    previous_size_ = busy.size;
    busy.size = 0;
    append(busy, kind);
    append(busy, " ");
    append(busy, name);
}

BusyCall::~BusyCall() {
    Slot& busy = slot();
    std::lock_guard lock(busy.mutex);
    busy.name = previous_;
    busy.size = previous_size_;
}

std::string BusyCall::current() {
    Slot& busy = slot();
    std::lock_guard lock(busy.mutex);
    return std::string(busy.name.data(), busy.size);
}

}  // namespace common
