/*
 * Checks how words from the configuration become machine kinds and joystick modes. The two parsers
 * differ in strictness and in how they fail: machine words are trimmed and case-folded and give no
 * value when unknown, while joystick words must match exactly and fall back to a default mode.
 * Both tests are tables of words with the expected result.
 */
#include "frontend/config/keywords.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using frontend::config::machine_kind_from_word;
using frontend::config::NextJoystickMode;
using frontend::config::parse_joystick_kind;
using machines::MachineKind;

TEST(Keywords, MachineWordsTrimUnicodeWhiteSpaceAndFoldAsciiCase) {
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\xA8" directly before 48k would swallow the 4 and the 8. The byte 0xFF cannot occur in
    // UTF-8, and a word starting with it is refused rather than trimmed.
    struct Case {
        std::string word;
        std::optional<MachineKind> kind;
    } cases[] = {
        {"16", MachineKind::Spectrum16K},
        {"16K", MachineKind::Spectrum16K},
        {"48", MachineKind::Spectrum48K},
        {"48k", MachineKind::Spectrum48K},
        {"128", MachineKind::Spectrum128K},
        {"128k", MachineKind::Spectrum128K},
        {"2a", MachineKind::SpectrumPlus2A},
        {"+2A", MachineKind::SpectrumPlus2A},
        {"PLUS2A", MachineKind::SpectrumPlus2A},
        {"  PLUS2A \t\n", MachineKind::SpectrumPlus2A},
        {"3", MachineKind::SpectrumPlus3},
        {"+3", MachineKind::SpectrumPlus3},
        {"Plus3", MachineKind::SpectrumPlus3},
        {"NeXt", MachineKind::SpectrumNext},
        // no-break space, ideographic space, line separator, next line
        {"\xC2\xA0next\xE3\x80\x80", MachineKind::SpectrumNext},
        {"\xE2\x80\xA8" "48k\xC2\x85", MachineKind::Spectrum48K},
        // zero-width space is not white space
        {"\xE2\x80\x8Bnext", std::nullopt},
        {"plus 2a", std::nullopt},
        {"zx48k", std::nullopt},
        {"48kb", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        // only ASCII letters fold: a fullwidth N stays itself
        {"\xEF\xBC\xAE" "ext", std::nullopt},
        {"\xFFnext", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(machine_kind_from_word(c.word), c.kind) << "'" << c.word << "'";
}

TEST(Keywords, JoystickWordsAreComparedExactly) {
    // Unknown, wrongly cased, padded and empty words give Sinclair2. The sinclair2 row therefore
    // cannot tell a recognised word from the fallback.
    struct Case {
        std::string word;
        NextJoystickMode mode;
    } cases[] = {
        {"sinclair2", NextJoystickMode::Sinclair2}, {"kempston1", NextJoystickMode::Kempston1},
        {"cursor", NextJoystickMode::Cursor},       {"sinclair1", NextJoystickMode::Sinclair1},
        {"kempston2", NextJoystickMode::Kempston2}, {"md1", NextJoystickMode::MegaDrive1},
        {"md2", NextJoystickMode::MegaDrive2},      {"io", NextJoystickMode::UserIo},
        {"Kempston1", NextJoystickMode::Sinclair2}, {" kempston1", NextJoystickMode::Sinclair2},
        {"kempston", NextJoystickMode::Sinclair2},  {"", NextJoystickMode::Sinclair2},
    };
    for (const Case& c : cases) {
        // Cast to int so that a failure prints the modes as plain numbers.
        EXPECT_EQ(static_cast<int>(parse_joystick_kind(c.word)), static_cast<int>(c.mode)) << "'" << c.word << "'";
    }
}

}  // namespace
