// Extraction of downloaded archives made with `zip` and python's zipfile:
// which entries are written, where, and what each failure reports.
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/onboarding/extract.hpp"
#include "frontend/onboarding/onboarding.hpp"
#include "make_zip.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using frontend::onboarding::bare_file_name;
using frontend::onboarding::DownloadItem;
using frontend::onboarding::extract_zip;
using frontend::onboarding::OnboardingProgress;
using frontend::session::SharedState;
using onboarding_test::make_zip;
using onboarding_test::quoted;

// The tests rely on the first download item being the ROM pack, since the skip lines and error
// texts they expect name it.
const DownloadItem& rom_pack() { return frontend::onboarding::download_items()[0]; }

// Looks at one level only and reads the content of each entry, so comparing the map with an
// expected one checks names, bytes and the absence of extra files in one step.
std::map<std::string, std::string> files_in(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto bytes = test_support::read_file(entry.path());
        files[entry.path().filename()] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

// Everything under `root` but inside `skip`.
std::set<std::string> tree(const fs::path& root, const fs::path& skip) {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Stopping the descent and skipping the insert leaves out both the folder and its
        // contents, so files written in it do not change the set.
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        // Paths alone are kept: two trees differ when something was added or removed, not when the
        // content of an existing file changed.
        paths.insert(it->path());
    }
    return paths;
}

// The parentheses let 2>&1 cover each part of an && chain, so the failure message shows the stderr
// of whichever part failed. A failed ASSERT returns from this helper only; the calling test goes
// on.
void shell(const std::string& command) {
    std::string output;
    ASSERT_EQ(test_support::run_command("(" + command + ") 2>&1", &output), 0) << command << "\n" << output;
}

// What counts is where the name ends up: a/../48.rom goes down one level and back, so it still
// gives 48.rom, while a/../../evil.rom ends one level above the start and gives nothing. Absolute
// and empty names, and those ending in . or .., give nothing either.
TEST(BareFileName, KeepsTheLastNormalComponentOfEnclosedNames) {
    struct Case {
        const char* name;
        std::optional<std::string_view> expected;
    } cases[] = {
        {"48.rom", "48.rom"},
        {"roms/48.rom", "48.rom"},
        {"a/../48.rom", "48.rom"},
        {"./a//b/./48.rom", "48.rom"},
        {"../evil.rom", std::nullopt},
        {"a/../../evil.rom", std::nullopt},
        {"/etc/x", std::nullopt},
        {"a/..", std::nullopt},
        {"a/.", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"..\\evil.rom", "..\\evil.rom"},  // one odd but enclosed name on this system
    };
    for (const Case& c : cases) EXPECT_EQ(bare_file_name(c.name), c.expected) << c.name;
}

// What one extraction left behind, gathered after extract_zip returned. The initial success is
// only a placeholder until the real result is assigned.
struct Outcome {
    common::Result<void> result = common::success();
    std::map<std::string, std::string> files;
    OnboardingProgress::View progress;
};

// One archive per case, in its own folder beside the destination.
class ExtractTest : public ::testing::Test {
protected:
    // The table tests call this again before each case and compare the whole destination, so they
    // depend on scratch_dir giving a folder without the previous case's files.
    void SetUp() override {
        root_ = test_support::scratch_dir("extract");
        dest_ = root_ / "dest";
        fs::create_directories(dest_);
        archive_ = root_ / "archive.zip";
    }

    // Besides running the extraction, this checks two rules for every test that uses it: no path
    // appears or vanishes outside the destination, and no .part file is left in it.
    Outcome extract(const frontend::onboarding::FreeSpaceQuery& free_space = frontend::onboarding::free_space) {
        // Taken after the test has built its archive and planted its files, so these count as
        // already present.
        const std::set<std::string> before = tree(root_, dest_);
        const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
        // A function that returns a value cannot use ASSERT, which needs a void return, so a
        // failed open is noted and the run goes on.
        EXPECT_GE(fd, 0);
        OnboardingProgress progress;
        SharedState shared;
        Outcome outcome;
        outcome.result = extract_zip(fd, dest_, rom_pack(), progress, shared, free_space);
        ::close(fd);
        outcome.files = files_in(dest_);
        outcome.progress = progress.view();
        EXPECT_EQ(tree(root_, dest_), before) << "something was written outside the destination";
        for (const auto& [name, content] : outcome.files) EXPECT_FALSE(name.ends_with(".part")) << name;
        return outcome;
    }

    fs::path root_;
    fs::path dest_;
    fs::path archive_;
};

TEST_F(ExtractTest, WritesOnlyTheExpectedFilesUnderTheirBareNames) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        // An empty list together with a null zip_command gives an archive without entries.
        std::vector<std::string> entries;  // make_zip.py entries; none: built with `zip` below
        const char* zip_command;
        Files expected;
        std::vector<std::string> skipped;
    } cases[] = {
        {"folder entry and roms/48.rom, by zip", {}, "mkdir -p src/roms && printf rom48 > src/roms/48.rom && cd src && zip -q -r ../archive.zip roms",
         {{"48.rom", "rom48"}}, {}},
        {"climbing name", {"../evil.rom=evil", "48.rom=good"}, nullptr, {{"48.rom", "good"}}, {"../evil.rom"}},
        {"absolute names", {"/etc/x=evil", "/48.rom=evil"}, nullptr, {}, {"/etc/x", "/48.rom"}},
        {"dot name", {".bashrc=evil", "plus3-0.rom=p0"}, nullptr, {{"plus3-0.rom", "p0"}}, {".bashrc"}},
        {"unexpected name", {"readme.txt=hi", "128-1.rom=r1"}, nullptr, {{"128-1.rom", "r1"}}, {"readme.txt"}},
        {"empty archive", {}, nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.zip_command != nullptr) {
            // The command starts in root_, so its ../archive.zip, written from src, is the same
            // file as archive_.
            shell("cd " + quoted(root_) + " && " + c.zip_command);
        } else {
            make_zip(archive_, c.entries);
        }
        // Made anew for each case and before the extraction, so a skip line from an earlier case
        // cannot satisfy this one.
        test_support::LogCapture log({"frontend::onboarding"});
        const Outcome outcome = extract();
        ASSERT_TRUE(outcome.result.ok()) << c.what << ": " << outcome.result.error().to_string();
        EXPECT_EQ(outcome.files, c.expected) << c.what;
        for (const std::string& name : c.skipped) {
            EXPECT_TRUE(log.has(spdlog::level::info, "onboarding: skipping " + name + " in the ROM pack archive")) << c.what;
        }
        // The progress texts are checked only where a file is expected to be written; cases that
        // write nothing make no claim about them.
        if (!c.expected.empty()) {
            EXPECT_EQ(outcome.progress.status, "Extracting ROM pack…") << c.what;
            EXPECT_EQ(outcome.progress.fraction, 1.0f) << c.what;
        }
    }
    // This path lies outside root_, where the before and after comparison in extract() cannot see
    // it.
    EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST_F(ExtractTest, ReplacesTheFileAndNeverWritesThroughAPlantedPartialLink) {
    const fs::path victim = root_ / "victim";
    test_support::write_text(victim, "keep me");
    test_support::write_text(dest_ / "48.rom", "old");
    // The link sits at the name used for the partial file. A plain open for writing would follow
    // it and overwrite victim, which the path comparison in extract() would miss; hence the
    // content check below.
    fs::create_symlink(victim, dest_ / "48.rom.part");
    make_zip(archive_, {"roms/48.rom=new"});
    const Outcome outcome = extract();
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error().to_string();
    EXPECT_EQ(outcome.files, (std::map<std::string, std::string>{{"48.rom", "new"}}));
    const auto kept = test_support::read_file(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    // symlink_status looks at the link itself, so even a dangling link would count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "48.rom.part")));
}

// A FIFO at the file's name or at its partial name stays: the extraction
// fails naming it, and nothing replaces or removes the FIFO.
TEST_F(ExtractTest, LeavesOtherKindsOfFileAtItsNames) {
    // "File exists" is the system's text for EEXIST, the error an exclusive create gives when the
    // name is taken.
    const struct {
        const char* fifo;
        const char* message;  // after the destination folder
    } cases[] = {
        {"48.rom", "/48.rom: the path is a FIFO; left as it is"},
        {"48.rom.part", "/48.rom.part: File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo);
        SetUp();
        make_zip(archive_, {"roms/48.rom=new"});
        ASSERT_EQ(::mkfifo((dest_ / c.fifo).c_str(), 0600), 0);
        // extract_zip is called directly because extract() would read the destination's files, and
        // opening a FIFO for reading blocks while it has no writer.
        const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        OnboardingProgress progress;
        SharedState shared;
        const auto result = extract_zip(fd, dest_, rom_pack(), progress, shared, frontend::onboarding::free_space);
        ::close(fd);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().to_string().find(dest_.string() + c.message), std::string::npos)
            << result.error().to_string();
        EXPECT_TRUE(fs::is_fifo(dest_ / c.fifo));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dest_)) names.push_back(entry.path().filename());
        // The FIFO must be the only entry: neither a finished 48.rom nor a partial file may stand
        // beside it.
        EXPECT_EQ(names, std::vector<std::string>{c.fifo});
    }
}

TEST_F(ExtractTest, FailuresNameTheirCauseAndLeaveNoPartialFile) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& archive)> make;
        // UINT64_MAX selects a real free-space query; any other value is reported as the space
        // available.
        std::uint64_t free_bytes;
        // The outermost message, compared exactly. Empty means that it is built in the loop,
        // because it contains the destination path.
        std::string message;
        const char* cause_part;
        // Files that remain after the failure. The CRC case keeps 128-0.rom, finished before the
        // bad entry, while the cases refused by the check leave nothing although they hold a good
        // 128-0.rom too.
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"HTML page served as the archive",
         [](const fs::path& archive) { test_support::write_text(archive, "<html><body>Not here</body></html>\n"); },
         UINT64_MAX, "open ROM pack zip", "Not a zip archive", {}},
        {"CRC flipped",
         [](const fs::path& archive) {
             // Stored without compression, the text appears in the archive as it is, so one
             // changed byte alters the CRC and no size.
             make_zip(archive, {"128-0.rom=fine", "48.rom=AAAAAAAAAAAAAAAA"}, true);
             // Local header of the second entry: 30 + 9 + 4 bytes of the first, then 30 + 6.
             shell("printf B | dd of=" + quoted(archive) + " bs=1 seek=" + std::to_string(43 + 36 + 3) +
                   " conv=notrunc status=none");
         },
         UINT64_MAX, "read zip entry", "CRC", {{"128-0.rom", "fine"}}},
        {"more data than declared",
         [](const fs::path& archive) { make_zip(archive, {"48.rom%3=longer than three"}); },
         UINT64_MAX, "read zip entry", "entry 48.rom is larger than its declared 3 bytes", {}},
        {"same name in two folders",
         [](const fs::path& archive) { make_zip(archive, {"128-0.rom=fine", "a/48.rom=first", "b/48.rom=second"}); },
         UINT64_MAX, "check ROM pack zip", "the archive holds 48.rom twice: a/48.rom and b/48.rom", {}},
        {"a ROM larger than its bank",
         [](const fs::path& archive) { make_zip(archive, {"128-0.rom=fine", "48.rom@16385"}); },
         UINT64_MAX, "check ROM pack zip", "entry 48.rom is 16385 bytes; 48.rom has at most 16384", {}},
        {"too little free space",
         [](const fs::path& archive) { make_zip(archive, {"48.rom=12345", "128-0.rom=678", "notes=ignored"}); },
         7, "", "", {}},
    };
    for (Case& c : cases) {
        SetUp();
        c.make(archive_);
        // 48.rom needs 5 bytes and 128-0.rom 3, which makes 8; notes is not an expected name, so
        // its 7 bytes do not count. With 7 free the space is one byte short.
        if (c.message.empty()) c.message = "not enough free space in " + dest_.string() + ": 8 bytes needed, 7 free";
        const std::uint64_t free_bytes = c.free_bytes;
        const Outcome outcome = extract([free_bytes](const fs::path&) -> common::Result<std::uint64_t> {
            return free_bytes == UINT64_MAX ? frontend::onboarding::free_space("/") : common::Result<std::uint64_t>(free_bytes);
        });
        ASSERT_FALSE(outcome.result.ok()) << c.what;
        EXPECT_EQ(outcome.result.error().message(), c.message) << c.what;
        // The cause may sit deeper in the error chain, so it is searched for in the full text
        // rather than in the outer message.
        EXPECT_NE(outcome.result.error().to_string().find(c.cause_part), std::string::npos)
            << c.what << ": " << outcome.result.error().to_string();
        EXPECT_EQ(outcome.files, c.expected) << c.what;
    }
}

}  // namespace
