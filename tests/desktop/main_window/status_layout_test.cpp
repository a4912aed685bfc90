/*
 * Checks the status bar's field table for a machine kind, and how that table is squeezed into a
 * bar of a given pixel width. status_bar_layout yields the widths and the index of the fields;
 * fitted_widths takes that layout, its widths and the bar's width, and optionally the room the
 * texts need. In these cases the fields right of the tape field keep their widths, and the machine
 * and input fields absorb the shortage.
 */
#include "desktop/main_window/status_layout.hpp"

#include <gtest/gtest.h>

namespace desktop::main_window {
namespace {

using machines::MachineKind;
using Pair = std::pair<std::size_t, std::size_t>;

TEST(StatusBarLayout, FieldsPerMachineKind) {
    struct Row {
        MachineKind kind;
        std::vector<int> widths;
        std::optional<std::size_t> disk;
        std::size_t cpu;
        std::optional<Pair> sd;
    };
    const std::vector<int> classic = {150, 110, -1, 22, 104, 14};
    const Row rows[] = {
        {MachineKind::Spectrum16K, classic, std::nullopt, 3, std::nullopt},
        {MachineKind::Spectrum48K, classic, std::nullopt, 3, std::nullopt},
        {MachineKind::Spectrum128K, classic, std::nullopt, 3, std::nullopt},
        {MachineKind::SpectrumPlus2A, classic, std::nullopt, 3, std::nullopt},
        {MachineKind::SpectrumPlus3, {150, 110, -1, 70, 22, 104, 14}, 3, 4, std::nullopt},
        {MachineKind::SpectrumNext, {150, 110, -1, 22, 104, 26, 26, 14}, std::nullopt, 3, Pair{5, 6}},
    };
    for (const Row& row : rows) {
        const StatusLayout layout = status_bar_layout(row.kind);
        SCOPED_TRACE(static_cast<int>(row.kind));
        EXPECT_EQ(layout.widths, row.widths);
        EXPECT_EQ(layout.machine_field, 0u);
        EXPECT_EQ(layout.input_field, 1u);
        EXPECT_EQ(layout.tape_field, 2u);
        EXPECT_EQ(layout.widths[layout.tape_field], -1);
        EXPECT_EQ(layout.disk_field, row.disk);
        EXPECT_EQ(layout.cpu_field, row.cpu);
        // The +3's disk field pushes the processor to field 4, so the speed field must move with
        // it, to 5.
        EXPECT_EQ(layout.speed_field, row.cpu + 1);
        EXPECT_EQ(layout.sd_fields, row.sd);
        EXPECT_EQ(layout.widths.back(), 14);
    }
}

}  // namespace
}  // namespace desktop::main_window

namespace desktop::main_window {
namespace {

// The right-hand fields are served first and the other two share the rest in proportion. A 48K at
// 352 has 352 - (22 + 104 + 14) = 212 left for 150 + 110: the input field gets 110 * 212 / 260 =
// 89, rounded down, and the machine field the other 123.
TEST(StatusBarLayout, ANarrowBarShrinksTheMachineAndInputFieldsFirst) {
    struct Row {
        const char* what;
        MachineKind kind;
        int bar_width;
        std::vector<int> widths;
    } const rows[] = {
        {"room to spare", MachineKind::Spectrum48K, 800, {150, 110, -1, 22, 104, 14}},
        {"exactly the fixed fields", MachineKind::Spectrum48K, 400, {150, 110, -1, 22, 104, 14}},
        {"a 48K at 1x", MachineKind::Spectrum48K, 352, {123, 89, -1, 22, 104, 14}},
        {"a Next at 1x", MachineKind::SpectrumNext, 320, {74, 54, -1, 22, 104, 26, 26, 14}},
        {"narrower than the right-hand fields", MachineKind::SpectrumPlus3, 100, {0, 0, -1, 70, 22, 104, 14}},
        {"no width known yet", MachineKind::Spectrum48K, 0, {150, 110, -1, 22, 104, 14}},
    };
    for (const Row& row : rows) {
        const StatusLayout layout = status_bar_layout(row.kind);
        EXPECT_EQ(fitted_widths(layout, layout.widths, row.bar_width), row.widths) << row.what;
    }
}

// With the texts' needs known, the machine's name keeps its width while the
// input field can give way, wholly once its text is cut.
TEST(StatusBarLayout, TheMachineNameIsCutLast) {
    // While both needs fit, the spare pixels are split by each field's slack: 212 - 190 = 22 over
    // slacks of 30 and 40 gives 130 and 82. The +3 leaves 142: the name takes 120, and the last 22
    // cannot hold the input's 70, so that field drops to 0.
    const TextNeeds needs{120, 70};
    struct Row {
        const char* what;
        MachineKind kind;
        int bar_width;
        std::vector<int> widths;
    } const rows[] = {
        {"a 48K at 1x: both texts whole", MachineKind::Spectrum48K, 352, {130, 82, -1, 22, 104, 14}},
        {"a +3 at 1x: the input field gives way", MachineKind::SpectrumPlus3, 352, {120, 0, -1, 70, 22, 104, 14}},
        {"a Next at 1x: the input field first", MachineKind::SpectrumNext, 320, {120, 0, -1, 22, 104, 26, 26, 14}},
        {"narrower still: the name goes last", MachineKind::SpectrumNext, 300, {108, 0, -1, 22, 104, 26, 26, 14}},
    };
    for (const Row& row : rows) {
        const StatusLayout layout = status_bar_layout(row.kind);
        EXPECT_EQ(fitted_widths(layout, layout.widths, row.bar_width, needs), row.widths) << row.what;
    }
}

}  // namespace
}  // namespace desktop::main_window
