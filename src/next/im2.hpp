#pragma once
// The hardware IM2 interrupt controller: 14 sources in a daisy chain of
// fixed priority (0 highest), each a small state machine clocked once per
// CPU T-state and released by RETI.

#include <array>
#include <cstdint>

namespace next {

enum class Im2State : std::uint8_t { S0 = 0, Req = 1, Ack = 2, Isr = 3 };

inline constexpr unsigned kIm2Sources = 14;

// Sources with a request line of their own.
namespace im2_source {
inline constexpr unsigned line = 0;
inline constexpr unsigned ctc0 = 3;
inline constexpr unsigned ula = 11;
}  // namespace im2_source

struct Im2Peripheral {
    Im2State state = Im2State::S0;
    bool int_req_d = false;
    bool isr_serviced_d = false;
    bool int_status = false;
    bool im2_int_req = false;
    bool operator==(const Im2Peripheral&) const = default;
};

// One clock's inputs of a source. The request builder sets only `request`;
// enable is always 1, the unqualified request and the status clear 0.
struct Im2Inputs {
    bool request = false;
    bool unqualified = false;
    bool enable = true;
    bool clear = false;
};

struct Im2Signals {
    bool mode2 = false;
    bool m1 = true;  // M1 high: no opcode fetch or acknowledge
    bool mreq = true;
    bool reti_seen = false;
};

struct Im2Device {
    std::array<Im2Peripheral, kIm2Sources> peripherals{};
    std::uint16_t active_mask = 0;

    // One clock of the chain over the sources in `request_mask` or active.
    void clock(const std::array<Im2Inputs, kIm2Sources>& inputs, std::uint16_t request_mask, Im2Signals signals);
    // No active source out of S0 or with its INT output set.
    bool idle() const;
    // Every active source has no request seen and is S0 without INT, or in service.
    bool quiet() const;
    // The first active source not in S0, or -1.
    int first_busy() const;
    bool operator==(const Im2Device&) const = default;
};

// The chain with the controller's flags: clocks are skipped (only counted)
// while the chain is quiet and neither a new request nor a RETI arrived.
struct Im2Controller {
    Im2Device device;
    std::uint16_t last_request_mask = 0;
    bool lines_stale = true;   // something the request lines follow may have changed
    bool new_request = false;  // a request line rose since the last clock
    bool reti_seen = false;    // the CPU executed RETI since the last clock
    bool idle = true;
    bool quiet = true;
    Im2Signals cycle_signals;  // the signals of the bus cycle being clocked
    std::uint64_t clocks_run = 0;
    std::uint64_t clocks_skipped = 0;
    std::uint64_t clocks_run_busy = 0;  // run while not idle
    std::uint64_t clocks_run_new_request = 0;

    // Notes freshly computed request lines: a bit the last computation did
    // not hold is a new request.
    void note_requests(std::uint16_t request_mask) {
        if (request_mask & ~last_request_mask) new_request = true;
        last_request_mask = request_mask;
    }
    // `count` clocks on the same request lines and signals.
    void run_clocks(std::uint16_t request_mask, Im2Signals signals, std::uint32_t count) {
        if (count == 0) return;
        if (quiet && !new_request && !reti_seen) {
            clocks_skipped += count;  // nothing can change until the lines do
            return;
        }
        run_busy_clocks(request_mask, signals, count);
    }
    void run_busy_clocks(std::uint16_t request_mask, Im2Signals signals, std::uint32_t count);
};

}  // namespace next
