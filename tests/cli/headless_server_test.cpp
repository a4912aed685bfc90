// The SD image search over folders made here, the card a headless Next takes,
// and the emulation's failures at the thread boundary.

#include "cli/headless_server.hpp"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/emulation.hpp"
#include "frontend/dzrp/host.hpp"
#include "machines/classic_machine.hpp"
#include "machines/spectrum48k.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;
using machines::MachineKind;
using spdlog::level::level_enum;

// A small FAT image made by mkfs.vfat, as a real card is.
void make_card(const fs::path& path) {
    // The -C option creates the file itself, with its size given in 1024-byte blocks, so 1024
    // makes a 1 MiB image. The single quotes keep a path with spaces as one argument. A failing
    // ASSERT returns from this helper only; the calling test carries on with the failure recorded.
    ASSERT_EQ(test_support::run_command("mkfs.vfat -C '" + path.string() + "' 1024 >/dev/null"), 0) << path;
}

TEST(FindSdImage, ChoosesThePreferredElseTheFirstCard) {
    struct Case {
        const char* shows;
        std::vector<const char*> cards;    // images made with mkfs.vfat
        std::vector<const char*> others;   // plain files that are no card
        std::vector<const char*> folders;
        // A case with a link needs at least one entry in `others`, since the link is pointed at
        // others.front().
        std::optional<const char*> link;   // card.img pointing at `others`' first file
        std::optional<const char*> found;
    };
    // In the first case a.MMC sorts ahead of both other names, so only the prefix can make
    // dorevu-next-2gb.img win; the second case drops that file and a.MMC is found. dorevu-next.zip
    // shows that the prefix does not make up for a wrong extension. For ".img", std::filesystem
    // takes the whole name as the stem, so its extension is empty.
    const Case cases[] = {
        {"the preferred prefix beats sort order", {"b.img", "a.MMC", "dorevu-next-2gb.img"}, {}, {}, {},
         "dorevu-next-2gb.img"},
        {"else the first in sort order, any case of extension", {"b.img", "a.MMC"}, {}, {}, {}, "a.MMC"},
        {"other extensions are no card", {}, {"dorevu-next.zip", "card.hdf"}, {}, {}, std::nullopt},
        {"a link to a regular file counts", {}, {"target.bin"}, {}, "card.img", "card.img"},
        {"a folder named like a card does not", {}, {}, {"dir.img"}, {}, std::nullopt},
        {"a dot-first name has no extension", {".img"}, {}, {}, {}, std::nullopt},
        {"the prefix is case-sensitive: sorting first wins", {"z.img", "Dorevu-next-x.img"}, {}, {}, {},
         "Dorevu-next-x.img"},
        {"an extension of four letters is no card", {"card.imgx", "x.mm"}, {}, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        // Every case asks for the same folder name and relies on getting it empty: a
        // dorevu-next-2gb.img left from the first case would win the second.
        const fs::path dir = test_support::scratch_dir("find_sd_image");
        for (const char* name : c.cards) make_card(dir / name);
        for (const char* name : c.others) test_support::write_text(dir / name, "not a card");
        for (const char* name : c.folders) fs::create_directory(dir / name);
        // target.bin has no card extension, so the search can succeed only through the link, and
        // the expected result is the link's own path, not its target.
        if (c.link) fs::create_symlink(dir / c.others.front(), dir / *c.link);
        const std::optional<fs::path> found = find_sd_image(dir);
        if (c.found) {
            EXPECT_EQ(found, dir / *c.found);
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
    // A folder that does not exist gives an empty result, not an exception.
    EXPECT_EQ(find_sd_image(test_support::scratch_dir("find_sd_image") / "missing"), std::nullopt);
    const fs::path dangling = test_support::scratch_dir("find_sd_image");
    // The name fits, but the link's target was never created, so there is no regular file behind
    // it.
    fs::create_symlink(dangling / "gone", dangling / "gone.img");
    EXPECT_EQ(find_sd_image(dangling), std::nullopt);
}

TEST(ChooseHeadlessSdImage, OnlyAHeadlessNextWithoutACardSearches) {
    test_support::LogCapture log{"quorlan"};
    const fs::path dir = test_support::scratch_dir("headless_card");
    make_card(dir / "dorevu-next-1.img");

    frontend::run::Args args;
    args.headless = true;
    args.roms_dir = dir;
    args.machine = MachineKind::Spectrum48K;
    // True means the start may go on, not that a card was chosen: sd0 is still empty here.
    EXPECT_TRUE(choose_headless_sd_image(args));
    EXPECT_EQ(args.sd0, std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << "a 48K searches nothing and says nothing";

    args.machine = MachineKind::SpectrumNext;
    // named.img is never created, yet it is kept: a card that was named is neither checked nor
    // replaced, even with a preferred image in the same folder.
    args.sd0 = dir / "named.img";
    EXPECT_TRUE(choose_headless_sd_image(args));
    EXPECT_EQ(args.sd0, dir / "named.img");
    EXPECT_TRUE(log.lines().empty());

    // The search runs only while sd0 is empty, so it is cleared before each of the two searching
    // steps.
    args.sd0.reset();
    EXPECT_TRUE(choose_headless_sd_image(args));
    EXPECT_EQ(args.sd0, dir / "dorevu-next-1.img");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, level_enum::info);
    EXPECT_EQ(log.lines()[0].text, "headless: using SD image " + (dir / "dorevu-next-1.img").string());

    const fs::path empty = test_support::scratch_dir("headless_no_card");
    args.sd0.reset();
    args.roms_dir = empty;
    EXPECT_FALSE(choose_headless_sd_image(args));
    // The capture keeps its earlier lines, so the error is the second entry, after the info line
    // of the successful search.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].level, level_enum::err);
    EXPECT_EQ(log.lines()[1].text,
              "headless Next needs an SD image — pass --sd <path.img>, or place a dorevu-next-*.img / *.mmc in " +
                  empty.string());
}

// A 48K whose frame throws.
class ThrowingMachine final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    // The ROM is a static member because the base constructor runs before any ordinary member of
    // this class is initialised.
    ThrowingMachine()
        : ClassicMachine({MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}},
                         std::array<machines::RomImage, 1>{rom_}) {}
    void run_frame() override { throw std::runtime_error("bus fault at $8000"); }

private:
    static inline const std::array<std::uint8_t, 16384> rom_{};
};

// The emulation's channel ends, with no server listening.
struct Emulation {
    // Member order matters: `servers` is built from `runtime` and `shared`, so both must be
    // declared before it, and it is destroyed first.
    std::shared_ptr<frontend::session::SharedState> shared = std::make_shared<frontend::session::SharedState>();
    NetworkRuntime runtime{1};
    DebugServers servers = start_debug_servers(runtime, no_servers(), *shared);

    static frontend::run::Args no_servers() {
        frontend::run::Args args;
        args.dzrp_enabled = false;
        args.zqp_enabled = false;
        return args;
    }
    bool quit() {
        std::lock_guard lock(shared->mutex);
        return shared->quit;
    }
};

// The exception must not leave run_emulation: it becomes a false result, two flags in the shared
// state and a single error line carrying the exception's text.
TEST(RunEmulation, AnExceptionFromAFrameStopsTheEmulation) {
    test_support::LogCapture log{"quorlan"};
    Emulation emulation;
    frontend::frame_loop::StartServices services = frontend::frame_loop::StartServices::host();
    // Takes whatever arguments the build step is given and ignores them, so the throwing machine
    // is used whatever the settings say.
    services.build = [](auto&&...) -> common::Result<frontend::run::BuiltMachine> {
        return frontend::run::BuiltMachine{std::nullopt, std::make_unique<ThrowingMachine>(), 44100};
    };
    services.open_gamepads = [] { return nullptr; };
    // Runs the real frame loop, so the exception passes through it on its way out to
    // run_emulation.
    services.run = [](frontend::frame_loop::FrameLoop& loop) { frontend::dzrp::run_frame_loop(loop); };
    frontend::run::Args args;
    args.headless = true;
    args.roms_dir = test_support::scratch_dir("throwing_roms");
    test_support::write_file(args.roms_dir / "48.rom", std::vector<std::uint8_t>(16384, 0));
    args.no_boot_cache = true;

    EXPECT_FALSE(run_emulation(emulation.shared, args, emulation.servers, services));
    EXPECT_TRUE(emulation.quit());
    {
        std::lock_guard lock(emulation.shared->mutex);
        EXPECT_TRUE(emulation.shared->overlay_quit_request) << "a desktop must close too";
    }
    const auto stopped = log.matching("emulation stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].level, level_enum::err);
    EXPECT_EQ(stopped[0].text, "emulation stopped: bus fault at $8000");
}

TEST(RunEmulation, AHeadlessMachineThatCannotBeBuiltGivesUpAtOnce) {
    test_support::LogCapture log{"frontend::frame_loop"};
    Emulation emulation;
    frontend::run::Args args;
    args.headless = true;
    // Only the parent folder is made; "missing" never exists, so the ROMs cannot be found.
    args.roms_dir = test_support::scratch_dir("headless_no_roms") / "missing";
    const auto started = std::chrono::steady_clock::now();
    // No services are passed, so the default ones try to build the machine.
    EXPECT_FALSE(run_emulation(emulation.shared, args, emulation.servers));
    // The bound catches a start that waits or keeps retrying; the steady clock is not moved by
    // changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(log.matching("cannot start — Missing ROMs").size(), 1u);
    // Unlike a throwing frame, a failed build returns false but leaves the quit flag unset.
    EXPECT_FALSE(emulation.quit()) << "a failed start is no exception";
}

}  // namespace
}  // namespace cli
