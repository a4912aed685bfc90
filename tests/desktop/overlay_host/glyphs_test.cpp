// Every character the overlay can show has a glyph in each font of its
// atlas: the menu's labels and group names, the settings' texts, the message
// pages, the setup page and the on-screen keyboard's keys.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "common/utf8.hpp"
#include "desktop/overlay_host/message_pages.hpp"
#include "frontend/commands/command.hpp"
#include "frontend/config/config.hpp"
#include "frontend/settings/settings_model.hpp"
#include "overlay/keyboard/keyboard.hpp"
#include "overlay/menu.hpp"
#include "overlay/settings/settings_page.hpp"
#include "overlay/setup_page.hpp"
#include "overlay/ui.hpp"

namespace {

using namespace desktop::overlay_host;

// Gathers the texts the overlay draws and checks them against the fonts it draws them with.
// overlay_texts asks the command list, the settings model, the message page builders, the setup
// page and the keyboard for their strings, so most new texts are covered without a change here.
// The test runs one empty frame, then looks up each code point of each text in the four font
// styles it names.
std::vector<std::string> overlay_texts() {
    // A fixed string is checked only if it stands in this list or comes back from one of the calls
    // below, so new literals have to be added by hand.
    std::vector<std::string> texts{"Quorlan", "Settings", "Setup", "Save as", "Install to", "Use this folder",
                                   "Save here", "Name:  ", "../", "Choose",
                                   "Download what a machine needs to run software.",
                                   "Tick at least one thing to download.", "Done.", "\u2014", "?"};
    for (const frontend::commands::Command& command : frontend::commands::all_commands()) {
        texts.emplace_back(command.label());
    }
    for (std::uint8_t group = 0; group < overlay::kMenuGroupCount; ++group) {
        texts.emplace_back(overlay::menu_group_name(group));
    }
    texts.emplace_back("\u2714 ");
    for (const auto& page : frontend::settings::build_settings_pages(frontend::config::Config{})) {
        texts.push_back(page.title);
        for (const auto& item : page.items) {
            texts.push_back(overlay::settings::item_text(item));
            if (item.help) texts.push_back(*item.help);
            // get_if gives null for settings of another type. For a choice, the options that are
            // not selected are added too, since the user can switch to them.
            if (const auto* choice = std::get_if<frontend::settings::Choice>(&item.value)) {
                texts.insert(texts.end(), choice->options.begin(), choice->options.end());
            }
        }
    }
    texts.push_back(overlay::settings::value_text(frontend::settings::Number{-6, -48, 12, "dB"}));
    const std::vector<std::string> problems{"no MBR boot signature", "no FAT partition"};
    // The three card reports take different branches: a healthy card, a broken one that offers the
    // reformat, and a broken one where the last argument withholds it.
    for (const overlay::MessagePage& page :
         {overlay_about_message(), overlay_exit_message(), overlay_sd_missing_message(1),
          sd_check_report(0, "card.img", true, 3, 2, 1234567, {}),
          sd_check_report(1, "card.img", false, 0, 0, 0, problems),
          sd_check_report(1, "card.img", false, 0, 0, 0, problems, false)}) {
        texts.insert(texts.end(), {page.title, page.heading, page.body});
        texts.insert(texts.end(), page.buttons.begin(), page.buttons.end());
    }
    overlay::SetupPageState setup;
    for (std::uint64_t row = 0; row < overlay::kSetupRows; ++row) texts.push_back(overlay::setup_row_text(setup, row));
    for (const bool shift : {false, true}) {
        for (std::uint64_t row = 0; row < overlay::keyboard::kRows; ++row) {
            // Ten columns are asked for in each row, so a wider keyboard would need a higher bound
            // here.
            for (std::uint64_t column = 0; column < 10; ++column) {
                texts.push_back(overlay::keyboard::key_caption(row, column, shift));
            }
        }
    }
    return texts;
}

TEST(OverlayGlyphs, EveryCharacterShownHasAGlyphInEveryFont) {
    overlay::Ui ui;
    ui.run_frame(640, 480, {}, {}, [] {});
    const std::vector<std::string> texts = overlay_texts();
    // With an empty or nearly empty list the loops below would pass without checking anything.
    ASSERT_GT(texts.size(), 200u);
    for (const overlay::TextStyle style : {overlay::TextStyle::Body, overlay::TextStyle::Heading,
                                           overlay::TextStyle::Small, overlay::TextStyle::Monospace}) {
        ImFont* font = ui.font(style);
        ASSERT_NE(font, nullptr);
        for (const std::string& text : texts) {
            for (const char32_t c : common::utf8_code_points(text)) {
                if (c == U'\n') continue;
                // The lookup without fallback returns null for a missing glyph, where FindGlyph
                // would hand back the substitute and hide the gap. EXPECT lets one run report all
                // the missing characters.
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << "U+" << std::hex << static_cast<std::uint32_t>(c) << " of \"" << text << "\" in font "
                    << static_cast<int>(style);
            }
        }
    }
}

}  // namespace
