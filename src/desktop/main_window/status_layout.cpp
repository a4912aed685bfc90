/*
 * Chooses the status bar's fields for a machine and shrinks two of them when the bar is too
 * narrow. Both work on the same field numbers, so a width list passed for fitting must follow the
 * layout it comes with.
 */
#include "desktop/main_window/status_layout.hpp"

#include <algorithm>

namespace desktop::main_window {

StatusLayout status_bar_layout(machines::MachineKind kind) {
    using machines::MachineKind;
    StatusLayout layout;
    switch (kind) {
        case MachineKind::SpectrumPlus3:
            layout.widths = {150, 110, -1, 70, 22, 104, 14};
            layout.disk_field = 3;
            layout.cpu_field = 4;
            layout.speed_field = 5;
            break;
        case MachineKind::SpectrumNext:
            layout.widths = {150, 110, -1, 22, 104, 26, 26, 14};
            layout.sd_fields = std::pair{std::size_t{5}, std::size_t{6}};
            break;
        default:
            layout.widths = {150, 110, -1, 22, 104, 14};
            break;
    }
    return layout;
}

std::vector<int> fitted_widths(const StatusLayout& layout, std::vector<int> widths, int bar_width, TextNeeds needs) {
    if (bar_width <= 0 || layout.machine_field >= widths.size() || layout.input_field >= widths.size()) return widths;
    int fixed = 0;
    // The field of width -1 counts as 0, since it takes only what is left over.
    for (const int width : widths) fixed += std::max(width, 0);
    int excess = fixed - bar_width;
    if (excess <= 0) return widths;
    int& machine = widths[layout.machine_field];
    int& input = widths[layout.input_field];
    // Down to the texts' needs, in proportion to what each has to spare.
    const int machine_spare = std::max(machine - needs.machine, 0);
    const int input_spare = std::max(input - needs.input, 0);
    const int spare = machine_spare + input_spare;
    if (spare > 0) {
        const int cut = std::min(excess, spare);
        // With widths 150 and 110, needs 120 and 90 and an excess of 25, the spares are 30 and 20:
        // the machine field loses 15. The input field takes the remainder, so rounding loses no
        // pixel.
        const int machine_cut = cut * machine_spare / spare;
        machine -= machine_cut;
        input -= cut - machine_cut;
        excess -= cut;
    }
    const int input_cut = std::min(excess, input);
    input -= input_cut;
    excess -= input_cut;
    // A stub of the cursor mode ("N.") says nothing: the field goes.
    if (input_cut > 0 && input < needs.input) input = 0;
    // Stops at zero, so a very narrow bar can still be too small for the other fields.
    machine -= std::min(excess, machine);
    return widths;
}

}  // namespace desktop::main_window
