#pragma once
// The esxDOS call trace's pending calls: one record per traced RST 8 call
// whose return has not been seen, newest last, at most 64.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace machines::spectrum_next {

struct EsxdosCall {
    std::string file_name;  // F_OPEN only
    std::uint32_t frame = 0;
    std::uint16_t return_address = 0;
    std::uint16_t sp = 0;
    std::uint16_t bc = 0, de = 0, hl = 0, ix = 0;
    std::uint8_t code = 0;
    std::uint8_t a = 0;
};

struct EsxdosTrace {
    static constexpr std::size_t kMaxPending = 64;
    bool enabled = false;
    std::deque<EsxdosCall> pending;
};

// The name of an esxDOS call code, "esx?" for codes without one.
std::string_view esxdos_call_name(std::uint8_t code);

}  // namespace machines::spectrum_next
