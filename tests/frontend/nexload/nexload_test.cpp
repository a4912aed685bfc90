/*
 * Checks how nexload_load picks a route for a file and what it does on the way, using a fake
 * machine that writes down each operation asked of it. The tests build small header-only files in
 * a scratch folder, run the loader and compare the recorded calls, the error text and the log
 * lines. The fake decides success or failure by file name alone, so many of the paths need no file
 * behind them.
 */
#include "frontend/nexload/nexload.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machines/spectrum48k.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::nexload {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 48K that records the loading operations and answers them as a Next with
// or without a card in slot 0 would.
class LoadingMachine final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    using Base = machines::ClassicMachine<machines::SpectrumBus>;

    // rom_ is static, so it already exists when the base class, which is built before the ordinary
    // members, is given it.
    explicit LoadingMachine(bool card)
        : Base({machines::MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}},
               std::array<machines::RomImage, 1>{rom_}),
          card_(card) {}

    // One entry for each recorded operation, in call order. Tests compare the whole list, so an
    // extra, missing or reordered call fails.
    std::vector<std::string> calls;

    std::pair<std::optional<machines::SdSlotInfo>, std::optional<machines::SdSlotInfo>> sd_slot_info()
        const override {
        // Only the first of the pair, slot 0, can hold a card; the second is empty in both cases.
        if (!card_) return {};
        return {machines::SdSlotInfo{.file_name = "card.img"}, std::nullopt};
    }
    common::Result<std::string> place_files_on_sd(const Path& host_path) override {
        // Recorded before the failure is decided, so a refused file still shows up in the list.
        // The returned path starts with /x/, which no host path here does, so a message that uses
        // it must have taken it from this result.
        calls.push_back("place " + host_path.filename().string());
        if (host_path.filename() == "full.bin") return common::Error("card full");
        return "/x/" + host_path.filename().string();
    }
    machines::Status start_dot_command(const Path& folder, std::string_view command_line) override {
        calls.push_back(fmt::format("dot {} '{}'", folder.string(), command_line));
        return {};
    }
    machines::Status load_snapshot_file(const Path& path) override {
        calls.push_back("load " + path.filename().string());
        // The extension alone selects the failure, and the attempt has already been recorded.
        if (path.extension() == ".bad") return common::Error("unsupported snapshot");
        return {};
    }

private:
    static inline const std::array<std::uint8_t, 16384> rom_{};
    bool card_;
};

// A header (and nothing more) with the two fields the route depends on.
Bytes nex_header(std::uint16_t extra_files, std::uint16_t file_handle) {
    Bytes bytes(512, 0);
    const char signature[] = "NextV1.2";
    // Copies eight characters and leaves out the terminating zero of the literal.
    std::copy_n(signature, 8, bytes.begin());
    // Both fields are stored low byte first: a file_handle of 0x8000 gives 0x00 at 140 and 0x80 at
    // 141.
    bytes[16] = static_cast<std::uint8_t>(extra_files);
    bytes[17] = static_cast<std::uint8_t>(extra_files >> 8);
    bytes[140] = static_cast<std::uint8_t>(file_handle);
    bytes[141] = static_cast<std::uint8_t>(file_handle >> 8);
    return bytes;
}

// Case does not matter and only the last extension counts. A bare ".nex" is a name without an
// extension, as in std::filesystem, and a trailing slash leaves no file name at all.
TEST(Nexload, NexNames) {
    EXPECT_TRUE(is_nex_file("GAME.NEX"));
    EXPECT_TRUE(is_nex_file("/a/b/game.Nex"));
    EXPECT_TRUE(is_nex_file("a.b.nex"));
    EXPECT_FALSE(is_nex_file(".nex"));
    EXPECT_FALSE(is_nex_file("game.nexx"));
    EXPECT_FALSE(is_nex_file("game.ne"));
    EXPECT_FALSE(is_nex_file("dir.nex/"));
    EXPECT_FALSE(is_nex_file("game"));
}

TEST(Nexload, RoutesPlacingAndErrors) {
    const Path dir = test_support::scratch_dir("nexload_routes");
    const Path plain = dir / "plain.nex";     // no extra files, no handle
    const Path handle = dir / "GAME.NEX";     // keeps its file open
    const Path extras = dir / "extras.nex";   // reads further files
    const Path dot_nex = dir / ".nex";        // not a .nex file
    const Path short_nex = dir / "short.nex";
    const Path unsigned_nex = dir / "unsigned.nex";
    const Path missing = dir / "missing.nex";
    test_support::write_file(plain, nex_header(0, 0));
    test_support::write_file(handle, nex_header(0, 0x8000));
    test_support::write_file(extras, nex_header(2, 0));
    // Three bytes could not pass as a header, so the row that loads this file succeeds only if the
    // name keeps its content from being checked.
    test_support::write_file(dot_nex, Bytes(3, 0));
    test_support::write_file(short_nex, Bytes(10, 0));
    // Long enough for a header but all zero, so it gets past the length check and fails on the
    // signature.
    test_support::write_file(unsigned_nex, Bytes(512, 0));
    // These four are never written to disk; the fake machine judges them by name. The path in
    // `missing` has no file either, but there the loader has to read the header and reports the
    // error.
    const Path b = dir / "b.z80";
    const Path bad = dir / "c.bad";
    const Path data = dir / "data.bin";
    const Path full = dir / "full.bin";

    struct Case {
        const char* name;
        Path path;
        std::vector<Path> load_with;
        std::vector<Path> then_load;
        Route route;
        bool card;
        std::vector<std::string> calls;
        std::string error;  // empty for success
    };
    // A handle or extra files send Auto through the card when there is one, and otherwise the file
    // is loaded directly. Work stops at the first failure: after full.bin is refused, data.bin is
    // not placed and no dot command starts. The "nexload then more" row expects no calls, so that
    // conflict must be found before anything is placed.
    const Case cases[] = {
        {"auto, nothing asked of the card", plain, {}, {}, Route::Auto, true, {"load plain.nex"}, ""},
        {"auto, handle, no card", handle, {}, {}, Route::Auto, false, {"load GAME.NEX"}, ""},
        {"nexload, no card", handle, {}, {}, Route::Nexload, false, {},
         "--nex-route nexload needs a card in SD slot 0"},
        {"auto, handle, card", handle, {data}, {}, Route::Auto, true,
         {"place GAME.NEX", "place data.bin", "dot /tmp 'nexload GAME.NEX'"}, ""},
        {"auto, extra files, card", extras, {}, {}, Route::Auto, true,
         {"place extras.nex", "dot /tmp 'nexload extras.nex'"}, ""},
        {"nexload, plain", plain, {}, {}, Route::Nexload, true, {"place plain.nex", "dot /tmp 'nexload plain.nex'"},
         ""},
        {"a .load-with file fails", handle, {full, data}, {}, Route::Auto, true, {"place GAME.NEX", "place full.bin"},
         "card full"},
        {"nexload then more", plain, {}, {b}, Route::Nexload, true, {},
         fmt::format("{} loads through .nexload, which has not loaded it when {} would go in: pass --nex-route inject "
                     "to load it first",
                     plain.string(), b.string())},
        {"inject then more", plain, {}, {b}, Route::Inject, true, {"load plain.nex", "load b.z80"}, ""},
        {"then-load failure", plain, {}, {bad, b}, Route::Inject, true, {"load plain.nex", "load c.bad"},
         fmt::format("--load {}: unsupported snapshot", bad.string())},
        {"inject ignores --load-with", handle, {data}, {}, Route::Inject, true, {"load GAME.NEX"}, ""},
        {"'.nex' is not a .nex", dot_nex, {data}, {}, Route::Nexload, true, {"load .nex"}, ""},
        {"any other file", b, {data}, {}, Route::Nexload, true, {"load b.z80"}, ""},
        {"first load fails", bad, {}, {b}, Route::Auto, true, {"load c.bad"}, "unsupported snapshot"},
        {"unreadable", missing, {}, {}, Route::Auto, true, {}, missing.string() + ": No such file or directory"},
        {"short header", short_nex, {}, {}, Route::Auto, true, {},
         "not a .nex file: 10 bytes, shorter than the 512-byte header"},
        {"no signature", unsigned_nex, {}, {}, Route::Auto, true, {}, "not a .nex file: missing 'Next' signature"},
    };
    for (const Case& c : cases) {
        // A new machine for each row, so that its list of calls starts empty.
        LoadingMachine machine(c.card);
        auto result = nexload_load(machine, c.path, c.load_with, c.then_load, c.route);
        EXPECT_EQ(result ? "" : result.error().to_string(), c.error) << c.name;
        EXPECT_EQ(machine.calls, c.calls) << c.name;
    }
}

TEST(Nexload, LogLines) {
    const Path dir = test_support::scratch_dir("nexload_logs");
    const Path game = dir / "GAME.NEX";
    // One extra file is enough for Auto to choose the card in the first load below.
    test_support::write_file(game, nex_header(1, 0));
    const Path b = dir / "b.z80";
    const Path data = dir / "data.bin";
    test_support::LogCapture log({"frontend::nexload"});

    LoadingMachine with_card(true);
    ASSERT_TRUE(nexload_load(with_card, game, {}, {}, Route::Auto));
    EXPECT_TRUE(log.has(spdlog::level::info, "frontend::nexload",
                        fmt::format("--load: {} loads through .nexload from /x/GAME.NEX", game.string())));

    LoadingMachine injected(true);
    // The same file is given twice, yet one warning is expected: it is logged once for the load,
    // not once for each ignored file.
    const std::vector<Path> load_with{data, data};
    const std::vector<Path> then_load{b};
    ASSERT_TRUE(nexload_load(injected, game, load_with, then_load, Route::Inject));
    EXPECT_EQ(log.matching("--load-with ignored: ").size(), 1u);
    EXPECT_TRUE(log.has(spdlog::level::warn, "frontend::nexload",
                        fmt::format("--load-with ignored: {} is written into RAM, not loaded from the card",
                                    game.string())));
    EXPECT_TRUE(log.has(spdlog::level::info, "frontend::nexload", "--load: then loaded " + b.string()));
}

// The card's .nexload refuses files newer than V1.2: the card route says so.
TEST(Nexload, V13FilesThroughTheCardWarn) {
    const Path dir = test_support::scratch_dir("nexload_v13");
    const std::string warning =
        "is a .nex of format V1.3 or later, which NextZXOS's .nexload (v16) refuses with \"Update .nexload\" unless the "
        "card holds a newer one; --nex-route inject writes the file into RAM";
    // Each version is paired with the number of warnings it should cause. V2.0 shows that the
    // major number counts too, and V1.x that a minor version which is not a digit causes none.
    const std::pair<const char*, std::size_t> versions[] = {{"V1.3", 1}, {"V2.0", 1}, {"V1.2", 0}, {"V1.x", 0}};
    for (const auto& [version, warnings] : versions) {
        Bytes header = nex_header(0, 0);
        // Overwrites bytes 4 to 7 only, so "NextV1.2" becomes "NextV1.3" and the "Next" signature
        // stays valid.
        std::copy_n(version, 4, header.begin() + 4);
        const Path game = dir / "GAME.NEX";
        test_support::write_file(game, header);
        // Created anew in each round, so warnings from the previous version are not counted again.
        test_support::LogCapture log({"frontend::nexload"});
        LoadingMachine machine(true);
        ASSERT_TRUE(nexload_load(machine, game, {}, {}, Route::Nexload));
        EXPECT_EQ(log.matching(game.string() + " " + warning).size(), warnings) << version;
        ASSERT_TRUE(nexload_load(machine, game, {}, {}, Route::Inject));
        // The capture still holds the messages of the card load, so an unchanged count means the
        // inject load added none.
        EXPECT_EQ(log.matching(warning).size(), warnings) << version << ": not when written into RAM";
    }
}

}  // namespace
}  // namespace frontend::nexload
