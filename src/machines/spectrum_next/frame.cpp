#include "machines/spectrum_next/frame.hpp"

#include <tuple>

namespace machines::spectrum_next {

void VideoTiming::take_applied(std::uint8_t machine_timing, bool at_60hz) {
    applied_timing = machine_timing;
    variant = timing_variant(machine_timing);
    hz60 = at_60hz;
}

void VideoTiming::apply_row(std::uint8_t machine_timing, bool at_60hz) {
    take_applied(machine_timing, at_60hz);
    switch (variant) {
    case TimingVariant::T48K:
        hc_max = 447;
        vc_max = hz60 ? 263 : 311;
        int_hc = 116;
        int_vc = 0;
        min_hactive = 128;
        active_start_in_line = 60;
        break;
    case TimingVariant::T128K:
    case TimingVariant::Plus3:
        hc_max = 455;
        vc_max = hz60 ? 263 : 310;
        int_hc = variant == TimingVariant::T128K ? 128 : 126;
        int_vc = hz60 ? 0 : 1;
        min_hactive = 136;
        active_start_in_line = 64;
        break;
    case TimingVariant::Pentagon:
        hc_max = 447;
        vc_max = 319;
        int_hc = 439;
        int_vc = 319;
        min_hactive = 128;
        active_start_in_line = 60;
        break;
    }
}

bool VideoTiming::holds_a_row() const {
    const auto values = [](const VideoTiming& t) {
        return std::tuple(t.hc_max, t.vc_max, t.int_hc, t.int_vc, t.active_start_in_line, t.min_hactive);
    };
    for (const std::uint8_t machine_timing : {0, 2, 3, 4}) {  // one of each variant
        for (const bool at_60hz : {false, true}) {
            VideoTiming row;
            row.apply_row(machine_timing, at_60hz);
            if (values(row) == values(*this)) return true;
        }
    }
    return false;
}

}  // namespace machines::spectrum_next
