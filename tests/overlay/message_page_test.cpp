// Message pages: the button cursor under kNavLeft, kNavRight, Up and kNavDown, and what
// kNavBack, Activate and a typed Enter choose.

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/gui_frame.hpp"
#include "overlay/message_page.hpp"

namespace {

using namespace overlay;
using namespace overlay::input;

// Steps a page of three buttons through single frames and checks the cursor, the chosen button and
// whether the page is to be drawn. The table calls step_message_page directly, without a GUI; the
// last test takes the same kind of page through run_message_page in an unpainted frame.
MessagePage three_buttons(std::uint64_t default_button) {
    return MessagePage{"t", "h", "b", {"A", "B", "C"}, default_button, MessageKind::Warning};
}

TEST(MessagePage, WithOkHasOneDefaultButton) {
    EXPECT_EQ(MessagePage::with_ok("T", "H", "B"), (MessagePage{"T", "H", "B", {"OK"}, 0, MessageKind::Info}));
}

TEST(MessagePage, NavigationTable) {
    struct Case {
        const char* what;
        std::uint64_t default_button;
        // Empty when the page has just opened, in which case the cursor starts on the default
        // button. A stored 7 is brought back to 2, the last of three.
        std::optional<std::uint64_t> cursor;
        // Left and Right stop at the ends, while Up and Down wrap: from button 2, Right stays and
        // Down goes to 0.
        std::vector<std::uint8_t> codes;
        std::vector<std::uint32_t> typed;
        std::uint64_t cursor_after;
        std::optional<std::uint64_t> chosen;
        // False only in the Back row, where Back overrides the Right and Activate before it: the
        // cursor stays at 2 and the default, 0, is chosen.
        bool draw;
    } cases[] = {
        {"just opened: the default is the cursor", 1, std::nullopt, {}, {}, 1, std::nullopt, true},
        {"right moves on", 0, 0, {kNavRight}, {}, 1, std::nullopt, true},
        {"right stops at the last", 0, 2, {kNavRight, kNavRight}, {}, 2, std::nullopt, true},
        {"left stops at the first", 0, 0, {kNavLeft}, {}, 0, std::nullopt, true},
        {"left and right together move nothing", 0, 1, {kNavLeft, kNavRight}, {}, 1, std::nullopt, true},
        {"a stored cursor beyond the buttons is clamped", 0, 7, {}, {}, 2, std::nullopt, true},
        {"down wraps over the buttons", 0, 2, {kNavDown}, {}, 0, std::nullopt, true},
        {"up wraps too", 0, 0, {kNavUp}, {}, 2, std::nullopt, true},
        {"activate chooses the cursor's button", 0, 1, {kNavActivate}, {}, 1, 1, true},
        {"the move comes before the choice", 0, 0, {kNavRight, kNavActivate}, {}, 1, 1, true},
        {"a typed Enter chooses as well", 0, 2, {}, {kKeyEnter}, 2, 2, true},
        {"Back chooses the default and draws nothing", 0, 2, {kNavRight, kNavActivate, kNavBack}, {}, 2, 0, false},
    };
    for (const Case& c : cases) {
        const MessageStep step = step_message_page(three_buttons(c.default_button), c.cursor, {c.codes, c.typed});
        EXPECT_EQ(step.cursor, c.cursor_after) << c.what;
        EXPECT_EQ(step.chosen, c.chosen) << c.what;
        EXPECT_EQ(step.draw, c.draw) << c.what;
    }
}

TEST(MessagePage, DrawsInAFrame) {
    overlay_test::GuiFrame frame;
    const MessageStep step = frame({kNavLeft, kNavActivate}, {}, [](overlay::Ui& ui, const FrameInput& input) {
        return run_message_page(ui, three_buttons(1), std::nullopt, input);
    });
    // The cursor opens on the default, 1, and Left moves it to 0 before Activate, so a result of 1
    // would mean the move was lost.
    EXPECT_EQ(step.chosen, 0u);
}

}  // namespace
