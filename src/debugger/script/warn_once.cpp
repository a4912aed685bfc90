/*
 * Tells callers whether a warning is the first for its key. Each lookup and the recording after it
 * run under one mutex, so two threads that meet the same key cannot both get true.
 */
#include "debugger/script/warn_once.hpp"

#include <bitset>
#include <cstdint>

#include "common/log.hpp"

namespace debugger::script {

bool WarnOnceSet::first_time(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (keys_.find(key) != keys_.end()) return false;
    // Known keys have returned above, so a full set turns away new keys only.
    if (keys_.size() >= capacity_) {
        if (!limit_reported_) {
            limit_reported_ = true;
            common::log::get("debugger::script")
                ->warn("[script] warning limit reached — further distinct arguments are not reported");
        }
        return false;
    }
    keys_.emplace(key);
    return true;
}

WarnOnceSet& name_warnings() {
    static WarnOnceSet set;
    return set;
}

WarnOnceSet& symbol_warnings() {
    static WarnOnceSet set;
    return set;
}

bool first_port_warning(std::uint16_t port) {
    static std::mutex mutex;
    static std::bitset<65536> warned;
    std::lock_guard lock(mutex);
    if (warned.test(port)) return false;
    warned.set(port);
    return true;
}

bool first_stuck_warning(int property) {
    static std::mutex mutex;
    static std::bitset<2> warned;
    std::lock_guard lock(mutex);
    // The bitset throws std::out_of_range for a property other than 0 or 1; a negative one
    // converts to a huge index and throws too.
    if (warned.test(static_cast<std::size_t>(property))) return false;
    warned.set(static_cast<std::size_t>(property));
    return true;
}

}  // namespace debugger::script
