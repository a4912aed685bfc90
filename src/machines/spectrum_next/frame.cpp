#include "machines/spectrum_next/frame.hpp"

namespace machines::spectrum_next {

void VideoTiming::apply_row(std::uint8_t machine_timing, bool at_60hz) {
    applied_timing = machine_timing;
    variant = timing_variant(machine_timing);
    hz60 = at_60hz;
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

}  // namespace machines::spectrum_next
