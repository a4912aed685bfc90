// The focus layer: which button holds the focus after a frame's Up and Down
// moves, and what a frame's codes and typed keys mean to it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/widgets/widgets.hpp"

namespace {

using namespace overlay::widgets;

// Each row gives the state before a frame and what resolve_focus must make of it. The expected
// values cover the returned focus, the applied flag and, when there is a focus, the stored index.
TEST(Focus, MovesOverEnabledButtonsAndWraps) {
    struct Case {
        const char* what;
        std::vector<bool> enabled;
        // May point at a disabled button, which counts as no focus: with {false, true, true} and
        // focus 0, one move down lands on 1, the first enabled button.
        std::uint64_t focus;
        // While false, the wanted button is still to be taken. It stays false when that button is
        // disabled, so a later frame can take it once it is enabled.
        bool applied;
        std::uint64_t wanted;
        // Net moves of the frame, down positive and up negative.
        std::int32_t moves;
        std::optional<std::uint64_t> result;
        bool applied_after;
    } cases[] = {
        {"first frame takes the wanted button", {true, true, true}, 0, false, 2, 0, 2, true},
        {"wanted beyond the end is clamped", {true, true, true}, 0, false, 9, 0, 2, true},
        {"a disabled wanted button takes no focus", {true, false, true}, 0, false, 1, 0, 0, false},
        {"once applied, wanted is ignored", {true, true, true}, 1, true, 2, 0, 1, true},
        {"down twice", {true, true, true, true}, 0, true, 0, 2, 2, true},
        {"down wraps to the first", {true, true, true}, 2, true, 0, 1, 0, true},
        {"up wraps to the last", {true, true, true}, 0, true, 0, -1, 2, true},
        {"disabled buttons are skipped", {true, false, false, true}, 0, true, 0, 1, 3, true},
        {"up skips disabled ones too", {true, false, false, true}, 3, true, 0, -1, 0, true},
        {"down from no focus starts at the first enabled", {false, true, true}, 0, true, 0, 1, 1, true},
        {"up from no focus starts at the last enabled", {true, true, false}, 2, true, 0, -1, 1, true},
        {"nothing enabled holds no focus", {false, false}, 1, true, 0, 1, std::nullopt, true},
        {"no buttons", {}, 0, false, 0, 1, std::nullopt, false},
        {"a focus on a disabled button does not count", {true, false}, 1, true, 0, 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // vector<bool> packs its values and can't be viewed as an array of bool, so the flags are
        // copied into a real one. The extra element keeps it non-empty in the case without
        // buttons.
        std::unique_ptr<bool[]> flags(new bool[c.enabled.size() + 1]);
        for (std::size_t i = 0; i < c.enabled.size(); ++i) flags[i] = c.enabled[i];
        // resolve_focus changes focus and applied in place, so it works on copies of the constant
        // row.
        std::uint64_t focus = c.focus;
        bool applied = c.applied;
        const auto result = resolve_focus({flags.get(), c.enabled.size()}, focus, applied, c.wanted, c.moves);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(applied, c.applied_after) << c.what;
        // Without a result the stored index has no agreed value, so it is not compared.
        if (result) EXPECT_EQ(focus, *result) << c.what;
    }
}

TEST(Focus, ReadsMovesAndActivationFromCodesAndTypedKeys) {
    const std::array<std::uint8_t, 5> codes{Down, Down, Left, Up, Down};
    const std::array<std::uint32_t, 3> typed{'a', kKeyDown, kKeyEnter};
    const FocusKeys keys = focus_keys({codes, typed});
    // Three Down codes and one Up make 2, and the typed kKeyDown makes 3. Left and the letter 'a'
    // add nothing, and kKeyEnter alone sets activate here.
    EXPECT_EQ(keys.moves, 3);
    EXPECT_TRUE(keys.activate);

    const std::array<std::uint8_t, 2> activate{Activate, Activate};
    EXPECT_TRUE(focus_keys({activate, {}}).activate);
    const std::array<std::uint32_t, 1> up{kKeyUp};
    EXPECT_EQ(focus_keys({{}, up}).moves, -1);
    EXPECT_FALSE(focus_keys({{}, up}).activate);
}

// Repeats don't add up: two Rights give 1, not 2. Left and Right in the same frame cancel to 0, as
// does an empty frame.
TEST(Focus, HorizontalDirectionNeedsOneSideOnly) {
    const std::array<std::uint8_t, 2> right{Right, Right};
    const std::array<std::uint8_t, 1> left{Left};
    const std::array<std::uint8_t, 2> both{Left, Right};
    EXPECT_EQ(horizontal_direction(right), 1);
    EXPECT_EQ(horizontal_direction(left), -1);
    EXPECT_EQ(horizontal_direction(both), 0);
    EXPECT_EQ(horizontal_direction({}), 0);
}

}  // namespace
