#include "desktop/main_window/status_layout.hpp"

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

}  // namespace desktop::main_window
