#pragma once
// Process-wide records of the warnings already given, so that each distinct
// wrong argument is reported once per process.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace debugger::script {

class WarnOnceSet {
public:
    static constexpr std::size_t default_capacity = 4096;
    explicit WarnOnceSet(std::size_t capacity = default_capacity) : capacity_(capacity) {}

    // True the first time a key is met: the caller gives its warning. Once
    // the set is full a new key is neither recorded nor reported, and that
    // is logged once.
    bool first_time(std::string_view key);

private:
    std::mutex mutex_;
    std::set<std::string, std::less<>> keys_;
    std::size_t capacity_;
    bool limit_reported_ = false;
};

// Keyed by (function, argument) for the unknown names of reg, flag, dm, rompg.
WarnOnceSet& name_warnings();
// Keyed by the symbol name for sym.
WarnOnceSet& symbol_warnings();

// True the first time a port number or an IM2 stuck property is met.
bool first_port_warning(std::uint16_t port);
bool first_stuck_warning(int property);

}  // namespace debugger::script
