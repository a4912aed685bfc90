// The Scan / Fix check: no card, a healthy card, and a broken card whose
// reformat is offered only when nothing the emulation holds can be lost.

#include "desktop/sd_health/sd_health.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace desktop::sd_health {
namespace {

using frontend::session::SharedState;
using Path = std::filesystem::path;
using namespace std::chrono_literals;

// Stands in for the frame loop: serves flush requests and lets a test change
// the published card counts as each flush is served.
class FlushServer {
public:
    FlushServer(SharedState& shared, std::function<void(SharedState&, std::uint32_t served)> on_flush)
        : thread_([this, &shared, on_flush] {
              while (!stop_) {
                  {
                      std::lock_guard lock(shared.mutex);
                      for (std::size_t slot = 0; slot < 2; ++slot) {
                          if (!std::exchange(shared.sd_flush_request[slot], false)) continue;
                          on_flush(shared, ++shared.sd_flushes_done[slot]);
                      }
                  }
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~FlushServer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

machines::SdSlotInfo card_info(bool read_only, bool dirty) {
    machines::SdSlotInfo info;
    info.file_name = "card.img";
    info.writes = 7;
    info.read_only = read_only;
    info.dirty = dirty;
    return info;
}

TEST(SdHealth, AnEmptySlotIsReportedWithoutAFlush) {
    SharedState shared;
    const SlotCheck check = check_slot(shared, 1);
    EXPECT_FALSE(check.path);
    EXPECT_FALSE(check.reformat_offered);
    EXPECT_EQ(shared.sd_flush_request, (std::array<bool, 2>{}));
}

TEST(SdHealth, AHealthyCardIsCountedAndNeverOffered) {
    const Path dir = test_support::scratch_dir("sd_health_healthy");
    SharedState shared;
    shared.sd_card_paths[0] = spectrum_next_test::make_sd_image(dir, 40);
    shared.sd_slots[0] = card_info(false, false);
    FlushServer server(shared, [](SharedState&, std::uint32_t) {});

    const SlotCheck check = check_slot(shared, 0);

    EXPECT_EQ(check.card_name, "card.img");
    EXPECT_TRUE(check.volume.healthy);
    EXPECT_EQ(check.volume.files, 0u);
    EXPECT_FALSE(check.reformat_offered);
}

// A partition without a filesystem, in every state of the card.
TEST(SdHealth, ABrokenCardIsOfferedOnlyWhenIdleAndWritable) {
    struct Case {
        const char* name;
        bool read_only;
        bool dirty;
        bool written_during_scan;
        bool served;
        bool offered;
    };
    const Case cases[] = {
        {"idle and writable", false, false, false, true, true},
        {"read-only", true, false, false, true, false},
        {"unsaved changes", false, true, false, true, false},
        {"written during the scan", false, false, true, true, false},
        {"flush never served", false, false, false, false, false},
    };
    const Path dir = test_support::scratch_dir("sd_health_broken");
    const Path image = spectrum_next_test::make_partitioned_image(dir, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log({"desktop::sd_health"});
        SharedState shared;
        shared.sd_card_paths[1] = image;
        shared.sd_slots[1] = card_info(c.read_only, c.dirty);
        std::optional<FlushServer> server;
        if (c.served) {
            server.emplace(shared, [&](SharedState& s, std::uint32_t served) {
                if (c.written_during_scan && served == 2) ++s.sd_slots[1]->writes;
            });
        }

        // A served flush ends the wait as it comes, however slowly a busy
        // machine runs the server; only the unserved case waits it out.
        const SlotCheck check = check_slot(shared, 1, c.served ? 60s : 200ms);

        EXPECT_FALSE(check.volume.healthy);
        EXPECT_FALSE(check.volume.problems.empty());
        EXPECT_EQ(check.reformat_offered, c.offered);
        EXPECT_EQ(log.matching("did not flush").size(), c.served ? 0u : 1u);
    }
}

TEST(SdHealth, TheCardIsNamedByItsFileNameOrItsWholePath) {
    EXPECT_EQ(card_name("/cards/boot.img"), "boot.img");
    EXPECT_EQ(card_name("/cards/.."), "/cards/..");
    EXPECT_EQ(card_name("/"), "/");
    EXPECT_EQ(card_name(Path("/cards/b\xFF.img")), "b\xEF\xBF\xBD.img");
}

}  // namespace
}  // namespace desktop::sd_health
