/*
 * Clocks a priority chain of interrupt sources and skips the clocks that would change nothing.
 * Im2Device::clock visits the requesting and active sources in order, passing an enable from each
 * to the next, and rebuilds active_mask for the scans in idle, quiet and first_busy.
 * Im2Controller::run_busy_clocks repeats it and refreshes its flags after each clock, so it can
 * stop early.
 */
#include "next/im2.hpp"

#include <bit>
#include <cstdlib>

namespace next {

void Im2Device::clock(const std::array<Im2Inputs, kIm2Sources>& inputs, std::uint16_t request_mask,
                      Im2Signals signals) {
    std::uint32_t visit = static_cast<std::uint32_t>(request_mask | active_mask);
    if (visit >> kIm2Sources) std::abort();  // masks hold sources 0-13 only
    bool iei = true;
    std::uint16_t next_active = 0;
    while (visit != 0) {
        // The lowest bit comes first because each source's ieo decides what the later ones may do.
        const unsigned s = static_cast<unsigned>(std::countr_zero(visit));
        visit &= visit - 1;
        Im2Peripheral& p = peripherals[s];
        bool req = inputs[s].request;
        bool unq = inputs[s].unqualified;
        const bool en = inputs[s].enable;
        const bool clr = inputs[s].clear;
        if (p.state == Im2State::S0 && !p.im2_int_req && !p.int_req_d && !req && !unq) {
            if (!(p.int_status && clr)) continue;  // passes IEI on unchanged
            req = false;
            unq = false;
        }
        Im2State state = p.state;
        bool ieo = iei;
        bool serviced = false;
        switch (p.state) {
        case Im2State::S0:
            // The request is latched after this switch, so an edge on one clock can reach Req on
            // the next at the earliest.
            if (p.im2_int_req && signals.m1) state = Im2State::Req;
            break;
        case Im2State::Req:
            if (iei && signals.mode2 && !signals.m1 && !signals.mreq) state = Im2State::Ack;
            // A waiting source blocks those after it except on a RETI clock, when the enable
            // passes so that a later source in service can be released.
            ieo = iei && signals.reti_seen;
            break;
        case Im2State::Ack:
            if (signals.m1) state = Im2State::Isr;
            ieo = false;
            break;
        case Im2State::Isr:
            if (signals.reti_seen && iei && signals.mode2) state = Im2State::S0;
            ieo = false;
            serviced = state == Im2State::S0;
            break;
        }
        const bool edge = req && !p.int_req_d;
        if (edge || unq) {
            p.int_status = true;
        } else if (clr) {
            p.int_status = false;
        }
        // Setting is tested before releasing, so a new edge on the clock that ends service keeps
        // the request.
        if (unq || (edge && en)) {
            p.im2_int_req = true;
        } else if (p.im2_int_req && serviced) {
            p.im2_int_req = p.isr_serviced_d;
        }
        p.int_req_d = req;
        p.isr_serviced_d = serviced;
        p.state = state;
        if (state != Im2State::S0 || p.im2_int_req) next_active |= static_cast<std::uint16_t>(1u << s);
        iei = ieo;
    }
    active_mask = next_active;
}

bool Im2Device::idle() const {
    for (std::uint32_t m = active_mask; m != 0; m &= m - 1) {
        const Im2Peripheral& p = peripherals[static_cast<unsigned>(std::countr_zero(m))];
        if (p.state != Im2State::S0 || p.im2_int_req) return false;
    }
    return true;
}

// Unlike idle, this accepts a source in service: it waits only for RETI, which the controller
// tests separately.
bool Im2Device::quiet() const {
    for (std::uint32_t m = active_mask; m != 0; m &= m - 1) {
        const Im2Peripheral& p = peripherals[static_cast<unsigned>(std::countr_zero(m))];
        if (p.int_req_d) return false;
        const bool still = p.state == Im2State::S0 && !p.im2_int_req;
        if (!still && p.state != Im2State::Isr) return false;
    }
    return true;
}

int Im2Device::first_busy() const {
    for (std::uint32_t m = active_mask; m != 0; m &= m - 1) {
        const unsigned s = static_cast<unsigned>(std::countr_zero(m));
        if (peripherals[s].state != Im2State::S0) return static_cast<int>(s);
    }
    return -1;
}

void Im2Controller::run_busy_clocks(std::uint16_t request_mask, Im2Signals signals, std::uint32_t count) {
    std::array<Im2Inputs, kIm2Sources> inputs{};
    for (unsigned s = 0; s < kIm2Sources; ++s) inputs[s].request = ((request_mask >> s) & 1) != 0;
    for (; count > 0; --count) {
        // Tested before each clock: if 10 are asked for and the chain falls quiet after 3, the
        // other 7 are only counted.
        if (quiet && !new_request && !reti_seen) {
            clocks_skipped += count;
            return;
        }
        signals.reti_seen = reti_seen;
        ++clocks_run;
        if (!idle) ++clocks_run_busy;
        if (new_request) ++clocks_run_new_request;
        device.clock(inputs, request_mask, signals);
        idle = device.idle();
        quiet = device.quiet();
        new_request = false;
        // Cleared after one clock, so a single RETI cannot release a second source on the next.
        reti_seen = false;
    }
}

}  // namespace next
