// The SD health dialog for cards made by sfdisk and mkfs.fat: its texts,
// and the reformat request that only the offer's Reformat… raises.
#include "desktop/dialogs/sd_health.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/defs.h>

#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/paths.hpp"
#include "support/wx/modal_driver.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::dialogs {
namespace {

namespace fs = std::filesystem;
using frontend::session::SharedState;

// Turns each button into "label=id", so one comparison checks captions, ids and order together.
std::vector<std::string> labels(const MessageDialogContent& content) {
    std::vector<std::string> out;
    for (const MessageButton& button : content.buttons) out.push_back(button.label + "=" + std::to_string(button.id));
    return out;
}

// Opens the card and packs the result as the dialog expects it. Whether a reformat is offered is
// the caller's choice here, not worked out from the card.
sd_health::SlotCheck checked(const fs::path& card, bool offered) {
    return {card, sd_health::card_name(card), sdcard::open_card_volume(card), offered};
}

TEST(SdHealthTexts, NoCardHealthyCardAndProblems) {
    const fs::path dir = test_support::scratch_dir("sd_health_texts");
    // A default SlotCheck stands for an empty slot.
    const MessageDialogContent none = sd_health_content(1, sd_health::SlotCheck{});
    EXPECT_EQ(none.title, "Scan / Fix SD Card");
    EXPECT_EQ(none.heading, "");
    EXPECT_EQ(none.body, "No SD card is attached to slot 1.");
    // A plain OK has the same id, 5100, as Reformat… further down. The id alone therefore can't
    // tell whether the user agreed to a reformat; the offer has to be taken into account too.
    EXPECT_EQ(labels(none), std::vector<std::string>{"OK=5100"});

    const fs::path card = spectrum_next_test::make_sd_image(dir, 40, "empty.img");
    const MessageDialogContent healthy = sd_health_content(0, checked(card, false));
    EXPECT_EQ(healthy.heading, "empty.img looks healthy");
    EXPECT_EQ(healthy.body, "Slot 0 — 0 file(s), 0 folder(s), 0.0 MB in use.");
    EXPECT_EQ(labels(healthy), std::vector<std::string>{"OK=5100"});
    EXPECT_EQ((std::pair{healthy.width, healthy.height}), (std::pair{480, 240}));

    const fs::path blank = dir / "blank.img";
    // 4096 zero bytes lack the 55 AA signature of a boot sector, so no FAT volume can be found.
    test_support::write_text(blank, std::string(4096, '\0'));
    const sd_health::SlotCheck unreadable = checked(blank, true);
    // An ASSERT, because the expected body below reads the first problem and would run off an
    // empty list.
    ASSERT_EQ(unreadable.volume.problems.size(), 1u);
    const MessageDialogContent offer = sd_health_content(1, unreadable);
    EXPECT_EQ(offer.heading, "blank.img: no readable filesystem");
    EXPECT_EQ(offer.body, "Slot 1 has no readable FAT filesystem:\n\n• " + unreadable.volume.problems[0] +
                              "\n\nReformatting ERASES everything on the card and writes a fresh, empty filesystem.");
    EXPECT_EQ(labels(offer), (std::vector<std::string>{"Cancel=5101", "Reformat…=5100"}));
}

TEST(SdHealthTexts, EachProblemIsABulletAndReformatMayBeWithheld) {
    // Built by hand without opening a card: the text depends only on these fields, so two problems
    // can be set up at will.
    sd_health::SlotCheck check{fs::path("/cards/x.img"), "x.img", {}, false};
    check.volume.problems = {"/A: unreadable", "/B: unreadable"};
    const MessageDialogContent withheld = sd_health_content(0, check);
    EXPECT_EQ(withheld.body,
              "Slot 0 has no readable FAT filesystem:\n\n• /A: unreadable\n• /B: unreadable\n\n"
              "Reformat is not offered while the card has unsaved changes or is being written — eject it or let the "
              "guest finish, then scan again.");
    EXPECT_EQ(labels(withheld), std::vector<std::string>{"OK=5100"});
}

// The frame loop's part: serves every flush request at once.
class FlushServer {
public:
    // Polls both slots from a thread of its own until told to stop.
    explicit FlushServer(SharedState& shared) : thread_([this, &shared] {
        while (!stop_) {
            {
                std::lock_guard lock(shared.mutex);
                for (std::size_t slot = 0; slot < 2; ++slot) {
                    // Clears the request and counts it as done under one lock, so another thread
                    // can't see the one without the other. A request is counted once, and an idle
                    // slot's counter stays put.
                    if (std::exchange(shared.sd_flush_request[slot], false)) ++shared.sd_flushes_done[slot];
                }
            }
            // Sleeps with the mutex released, so the dialog gets its turn at the shared state.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~FlushServer() {
        // The flag has to be set before the join, or the loop would never end. The thread notices
        // it after at most one short sleep.
        stop_ = true;
        thread_.join();
    }

private:
    // Must be declared before the thread: members are initialised in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SdHealthDialog, OnlyReformatOnAnIdleWritableCardRaisesTheRequest) {
    QUORLAN_REQUIRE_DISPLAY();
    const fs::path blank = test_support::scratch_dir("sd_health_dialog") / "blank.img";
    test_support::write_text(blank, std::string(4096, '\0'));
    struct Case {
        const char* what;
        bool dirty;
        int button;
        bool requested;
    } cases[] = {
        {"Reformat… on an idle card", false, wxID_OK, true},
        {"Cancel", false, wxID_CANCEL, false},
        {"OK on a card with unsaved changes", true, wxID_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so a request raised by the first can't show up in the next.
        SharedState shared;
        shared.sd_card_paths[1] = blank;
        // The slot needs a value before its dirty field can be set through the arrow.
        shared.sd_slots[1] = machines::SdSlotInfo{};
        shared.sd_slots[1]->dirty = c.dirty;
        // Declared after the state it uses, so it is destroyed first and its thread has ended
        // before the state goes away.
        FlushServer server(shared);
        std::vector<std::string> buttons;
        test_support::drive_modal("Scan / Fix SD Card", [&] { show_sd_health_dialog(nullptr, shared, 1); },
                                  [&](wxDialog& dialog) {
                                      for (wxWindow* child : dialog.GetChildren()) {
                                          // The dialog's children include texts too; the cast
                                          // keeps only the buttons, in their order of creation.
                                          if (auto* button = dynamic_cast<wxButton*>(child)) {
                                              buttons.push_back(test_support::utf8(button->GetLabel()));
                                          }
                                      }
                                      test_support::screenshot(c.dirty ? "sd_health_withheld.png" : "sd_health_offer.png");
                                      test_support::click(*dialog.FindWindow(c.button));
                                  });
        EXPECT_EQ(buttons, (c.dirty ? std::vector<std::string>{"OK"} : std::vector<std::string>{"Cancel", "Reformat…"}));
        // The server thread is still running here, so the results are read under the mutex.
        std::lock_guard lock(shared.mutex);
        EXPECT_EQ(shared.sd_reformat_request, c.requested);
        // Slot 1 was scanned, so a raised request must name slot 1; without a request the field
        // keeps its initial 0.
        EXPECT_EQ(shared.sd_reformat_slot, c.requested ? 1 : 0);
    }
}

}  // namespace
}  // namespace desktop::dialogs
