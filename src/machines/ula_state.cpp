/*
 * Writes and reads the savestate records of the ULA port and the beam counters. Fields carry no
 * tags, so encoder and decoder must keep the same order and widths. Decoding reads values into a
 * fresh object, marks the reader as failed when one is out of range, and leaves the final result
 * to `common::decoded`. Saved counter timings are first matched against the earlier forms, then
 * against the model's own.
 */
#include <array>
#include <string>

#include "common/state_values.hpp"
#include "machines/ula_counters.hpp"
#include "machines/ula_port.hpp"

namespace machines {
namespace {

std::string timing_text(const UlaTiming& t) {
    return std::to_string(t.hc_max) + "/" + std::to_string(t.vc_max) + "/" + std::to_string(t.int_hc) + "/" +
           std::to_string(t.int_vc) + "/" + std::to_string(t.active_start_in_line) + "/" +
           std::to_string(t.min_hactive);
}

// Timings saved by earlier versions, whose INT point lay a few T-states
// before the one programs see on the real machines, and the timing each
// stands for today.
struct EarlierTiming {
    UlaTiming saved;
    UlaTiming current;
};
constexpr std::array<EarlierTiming, 2> kEarlierTimings{{
    {{447, 311, 116, 0, 60, 128}, kUlaTiming48K},
    {{455, 310, 128, 1, 64, 136}, kUlaTiming128K},
}};

// Both halves must match, so an old 48K timing is accepted only when the model being loaded is a
// 48K one.
bool earlier_form_of(const UlaTiming& saved, const UlaTiming& model_timing) {
    for (const EarlierTiming& earlier : kEarlierTimings) {
        if (earlier.saved == saved && earlier.current == model_timing) return true;
    }
    return false;
}

}  // namespace

void UlaPort::serialize(common::StateWriter& out) const {
    out.u8(border);
    out.boolean(mic);
    out.boolean(ear);
    out.boolean(ear_in);
    out.raw(keyboard);
}

common::Result<UlaPort> UlaPort::deserialize(common::StateReader& in) {
    UlaPort port;
    port.border = in.u8();
    // The `ok()` test keeps a read that has already failed from being reported as a bad colour.
    if (in.ok() && port.border > 7) {
        in.fail("border colour " + std::to_string(port.border) + " is out of range (0 to 7)");
    }
    port.mic = in.boolean();
    port.ear = in.boolean();
    port.ear_in = in.boolean();
    in.raw(port.keyboard);
    // The logs are not in the record, so they restart here, after `border` is read, to begin with
    // the loaded colour.
    port.restart_logs();
    return common::decoded(in, std::move(port));
}

void encode_counter_record(const UlaCounters& c, common::StateWriter& out) {
    out.u16(c.hc);
    out.u16(c.vc);
    out.u32(c.frame);
    out.u16(c.timing.hc_max);
    out.u16(c.timing.vc_max);
    out.u16(c.timing.int_hc);
    out.u16(c.timing.int_vc);
    out.u32(c.timing.active_start_in_line);
    out.u16(c.timing.min_hactive);
    out.boolean(c.frame_complete);
    out.u32(c.last_advance_from);
}

common::Result<UlaCounters> decode_counter_record(common::StateReader& in, const UlaTiming& model_timing) {
    UlaCounters c;
    c.hc = in.u16();
    c.vc = in.u16();
    c.frame = in.u32();
    c.timing.hc_max = in.u16();
    c.timing.vc_max = in.u16();
    c.timing.int_hc = in.u16();
    c.timing.int_vc = in.u16();
    c.timing.active_start_in_line = in.u32();
    c.timing.min_hactive = in.u16();
    // Comes before the comparison, which would otherwise refuse these states. A saved INT column
    // of 116 becomes 122 on the 48K, while hc and vc stay as saved.
    if (earlier_form_of(c.timing, model_timing)) c.timing = model_timing;
    if (in.ok() && c.timing != model_timing) {
        in.fail("ULA timing " + timing_text(c.timing) + " is not this model's " + timing_text(model_timing));
    }
    // By now the timing equals the model's, so its limits are the right bounds for the beam.
    if (in.ok() && (c.hc > c.timing.hc_max || c.vc > c.timing.vc_max)) {
        in.fail("ULA beam position " + std::to_string(c.hc) + "," + std::to_string(c.vc) +
                " lies outside the frame");
    }
    c.frame_complete = in.boolean();
    c.last_advance_from = in.u32();
    return common::decoded(in, c);
}

}  // namespace machines
