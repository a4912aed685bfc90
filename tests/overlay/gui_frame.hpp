#pragma once
// The overlay's GUI for page tests: frames on a fixed screen, not painted.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "overlay/input/input.hpp"
#include "overlay/ui.hpp"

namespace overlay_test {

class GuiFrame {
public:
    // Runs `page(ui, input)` in one frame with these inputs and gives back
    // what it returns.
    template <typename Page>
    auto operator()(std::vector<std::uint8_t> codes, std::vector<std::uint32_t> typed, Page&& page) {
        const overlay::input::FrameInput input{codes, typed};
        using Result = decltype(page(ui, input));
        if constexpr (std::is_void_v<Result>) {
            ui.run_frame(1280, 800, codes, typed, [&] { page(ui, input); });
        } else {
            Result result{};
            ui.run_frame(1280, 800, codes, typed, [&] { result = page(ui, input); });
            return result;
        }
    }

    overlay::Ui ui;
};

}  // namespace overlay_test
