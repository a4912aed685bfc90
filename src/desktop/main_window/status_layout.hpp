#pragma once
// The fields of the main window's status bar for each machine kind.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "machines/machine_kind.hpp"

namespace desktop::main_window {

struct StatusLayout {
    std::vector<int> widths;  // pixels; -1 takes the remaining width
    std::size_t machine_field = 0;
    std::size_t input_field = 1;
    std::size_t tape_field = 2;
    std::optional<std::size_t> disk_field;  // the +3 only
    std::size_t cpu_field = 3;  // the processor picture
    std::size_t speed_field = 4;
    std::optional<std::pair<std::size_t, std::size_t>> sd_fields;  // the Next only: slots 0 and 1

    bool operator==(const StatusLayout&) const = default;
};

StatusLayout status_bar_layout(machines::MachineKind kind);

// The widths the machine and input fields' longest texts take.
struct TextNeeds {
    int machine = 0;
    int input = 0;
};

// `widths` (the layout's, widened where its texts need it) for a bar
// `bar_width` pixels wide: when the fixed fields do not fit, the machine and
// input fields give up width first, so that the fields at the right (speed,
// pictures) stay whole: in proportion down to what their texts need, then
// the input field (wholly, once its text no longer fits), then the machine
// field, whose name goes last.
std::vector<int> fitted_widths(const StatusLayout& layout, std::vector<int> widths, int bar_width,
                               TextNeeds needs = {});

}  // namespace desktop::main_window
