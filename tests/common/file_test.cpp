/*
 * Tests replace_file and OutputFile on real files in scratch folders: what the target holds
 * afterwards, which mode it has, and which error a failure reports. New content goes to a
 * temporary file beside the target and takes its place only on commit, so many tests list the
 * folder to prove that no temporary is left. Devices, FIFOs and sockets are written in place
 * instead. Syncing can't be seen from the files, so the last test runs OutputFileSyncChild in a
 * traced child process and counts its fsync calls.
 */
#include "common/file.hpp"
#include "common/output_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace {

// The span only points into the text, which must outlive it; the string literals passed here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Sorted because directory_iterator gives no fixed order. Folders and leftover temporaries are
// listed too, so comparing the whole list catches stray files.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, CreatesWithUmaskedModeAndReplacesKeepingTheMode) {
    const auto dir = test_support::scratch_dir("replace-file");
    const auto path = dir / "settings.json";
    // The mask is process-wide, so it is put back before the first assertion that could leave the
    // test. With 027, a default mode of 0666 becomes 0640.
    const mode_t old_mask = ::umask(027);
    auto created = common::replace_file(path, bytes_of("first"));
    ::umask(old_mask);
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    ::chmod(path.c_str(), 0604);
    // 0604 differs from the 0640 of the first write, so finding it afterwards shows that the mode
    // was taken from the old file.
    ASSERT_TRUE(common::replace_file(path, bytes_of("second, longer")).ok());
    auto bytes = test_support::read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second, longer");
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u) << "the replaced file's mode";
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFile, FailureLeavesTheTargetAndNoTemporaryFile) {
    const auto dir = test_support::scratch_dir("replace-file-fail");
    // A non-empty folder in the way: the final rename fails.
    std::filesystem::create_directories(dir / "target" / "inside");
    auto replaced = common::replace_file(dir / "target", bytes_of("text"));
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().message(), "Is a directory");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"target"});

    // A missing parent folder is reported, not created.
    auto no_folder = common::replace_file(dir / "missing" / "file", bytes_of("text"));
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().message(), "No such file or directory");
}

std::string text_of(const std::filesystem::path& path) {
    const auto bytes = test_support::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// The chain mixes both link forms: "second" holds an absolute path to "first", whose relative
// "real/target" is resolved from the folder of the link. Replacing a link itself would leave a
// regular file there and the old text in the target.
TEST(ReplaceFile, FollowsSymbolicLinksToTheirFinalTargetAndKeepsThem) {
    const auto dir = test_support::scratch_dir("replace-file-links");
    std::filesystem::create_directories(dir / "real");
    test_support::write_text(dir / "real" / "target", "old");
    std::filesystem::create_symlink("real/target", dir / "first");
    std::filesystem::create_symlink(dir / "first", dir / "second");
    std::filesystem::create_symlink("real/absent", dir / "dangling");

    ASSERT_TRUE(common::replace_file(dir / "second", bytes_of("new")).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "second"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "first"));
    EXPECT_EQ(text_of(dir / "real" / "target"), "new");

    // The target of a dangling link doesn't exist yet, so the write creates it inside "real". The
    // listing there also shows that no temporary stayed beside the final target.
    ASSERT_TRUE(common::replace_file(dir / "dangling", bytes_of("made")).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
    EXPECT_EQ(text_of(dir / "real" / "absent"), "made");
    EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"absent", "target"}));
}

// A rename over one of these would swap a special file for a regular one, so the test checks the
// kind of file afterwards as well as the error.
TEST(ReplaceFile, WritesDevicesFifosAndSocketsInPlaceWithTheirErrors) {
    const auto dir = test_support::scratch_dir("replace-file-kinds");
    auto full = common::replace_file("/dev/full", bytes_of("x"));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().to_string(), "No space left on device");
    struct stat info {};
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without a reader, a blocking open for writing would wait forever. The expected text is that
    // of ENXIO, which a non-blocking open gives at once.
    auto unread = common::replace_file(fifo, bytes_of("lost"));
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error().to_string(), "No such device or address");
    // O_NONBLOCK lets this open return with no writer present. Once the reader exists, the five
    // bytes wait in the pipe until they are read below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(common::replace_file(fifo, bytes_of("piped")).ok());
    // Zero-filled, so the five bytes read are followed by a terminator and can be taken as a C
    // string.
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 5);
    EXPECT_EQ(std::string(got), "piped");
    ::close(reader);

    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "sock").string();
    // Strictly less, to leave room for a final zero: string::copy adds none, but the address was
    // zeroed above.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding creates the socket file, and it stays in the folder after the listener is closed.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    auto socket = common::replace_file(dir / "sock", bytes_of("x"));
    ::close(listener);
    ASSERT_FALSE(socket.ok());
    EXPECT_EQ(socket.error().to_string(), "No such device or address");

    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"fifo", "sock"}));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

TEST(ReplaceFile, RefusesAFolderTouchingNothing) {
    const auto dir = test_support::scratch_dir("replace-file-folder");
    std::filesystem::create_directories(dir / "empty");
    auto refused = common::replace_file(dir / "empty", bytes_of("text"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "Is a directory");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"empty"});
}

TEST(OutputFile, KeepsTheOldFileUntilCommittedAndRemovesAnAbandonedTemporary) {
    const auto dir = test_support::scratch_dir("output-file");
    test_support::write_text(dir / "video", "old");
    {
        // The block ends without a commit, so the destructor has to remove the temporary. Until
        // then the folder holds two names, the old file and the temporary.
        auto file = common::OutputFile::open(dir / "video");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(common::write_all(file->fd(), bytes_of("half")).ok());
        EXPECT_EQ(text_of(dir / "video"), "old");
        EXPECT_EQ(names_in(dir).size(), 2u);
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"video"});
    EXPECT_EQ(text_of(dir / "video"), "old");

    auto fresh = common::OutputFile::open(dir / "video", common::OutputFile::Existing::refuse);
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(fresh.error().to_string(), "File exists");
    // Existing::refuse holds at both ends: the open above fails because "video" is there, while
    // here the name is free at open and gets taken before the commit, which must then fail without
    // overwriting it.
    auto late = common::OutputFile::open(dir / "new", common::OutputFile::Existing::refuse);
    ASSERT_TRUE(late.ok());
    test_support::write_text(dir / "new", "came first");
    ASSERT_FALSE(late->commit().ok());
    EXPECT_EQ(text_of(dir / "new"), "came first");
    // The object "late" is still alive here, so the failed commit itself has removed the
    // temporary.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"new", "video"}));
}

// A FIFO made at the path while the file was being written (a long
// capture) is not renamed over: the commit fails and the FIFO stays.
TEST(OutputFile, LeavesAnotherKindOfFileThatCameMeanwhile) {
    const auto dir = test_support::scratch_dir("output-file-taken");
    test_support::write_text(dir / "video", "old");
    auto file = common::OutputFile::open(dir / "video");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(common::write_all(file->fd(), bytes_of("new")).ok());
    // mkfifo fails on an existing name, so the old file has to go first.
    std::filesystem::remove(dir / "video");
    ASSERT_EQ(::mkfifo((dir / "video").c_str(), 0600), 0);
    auto committed = file->commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().to_string(), "the path is a FIFO; left as it is");
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "video"));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"video"});
}

TEST(OutputFile, RemovesStaleTemporariesOfProcessesThatAreGone) {
    const auto dir = test_support::scratch_dir("output-file-stale");
    // A child that has ended gives a process number that was real and is now free. It must be
    // waited for, since a zombie still counts as an existing process. _exit keeps the child from
    // running the test program's exit handlers.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child);
    const std::string ours = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    // Only the first two names are stale: a regular file ending in ".tmp-", the number of a
    // process that is gone, "-" and a counter. The others stay because their process still runs
    // (this one and its parent), the counter isn't a number or is absent, or the pattern doesn't
    // match at all.
    const std::vector<std::string> names = {"s.qlsv.tmp-" + gone + "-1", "cfg.json.tmp-" + gone + "-0",
                                            "s.qlsv.tmp-" + ours + "-7", "a.tmp-" + parent + "-0",
                                            "b.tmp-" + gone + "-x", "c.tmp-" + gone, "keep.txt"};
    for (const auto& name : names) test_support::write_text(dir / name, "x");
    // A folder stays even though its name fits the stale pattern.
    std::filesystem::create_directories(dir / ("d.tmp-" + gone + "-2"));

    // Writing "out" sets off the clean-up, which covers temporaries of other targets in the same
    // folder too.
    ASSERT_TRUE(common::replace_file(dir / "out", bytes_of("y")).ok());
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.tmp-" + parent + "-0", "b.tmp-" + gone + "-x",
                                                       "c.tmp-" + gone, "d.tmp-" + gone + "-2", "keep.txt", "out",
                                                       "s.qlsv.tmp-" + ours + "-7"}));
}

// Shared by the tracing test and the child it starts; in an ordinary run the variable is unset and
// the child's test skips itself.
constexpr const char* kSyncChildVariable = "QUORLAN_OUTPUT_FILE_SYNC_CHILD";

// Run only inside the traced child: a new picture, the picture replaced, and
// a new file that is always synced.
TEST(OutputFileSyncChild, WritesThreeFiles) {
    if (std::getenv(kSyncChildVariable) == nullptr) GTEST_SKIP() << "run by OutputFile.SyncsWhatItReplacesOrIsAskedTo";
    using Sync = common::OutputFile::Sync;
    const auto dir = test_support::scratch_dir("output-file-sync");
    // The order matters: the first "picture" is new and isn't synced, the second replaces it and
    // is, and "state" is new but always synced. That makes two fsync calls for three files.
    const std::pair<const char*, Sync> writes[] = {
        {"picture", Sync::when_replacing}, {"picture", Sync::when_replacing}, {"state", Sync::always}};
    for (const auto& [name, sync] : writes) {
        auto file = common::OutputFile::open(dir / name, common::OutputFile::Existing::replace, sync);
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(common::write_all(file->fd(), bytes_of(name)).ok());
        ASSERT_TRUE(file->commit().ok());
    }
}

TEST(OutputFile, SyncsWhatItReplacesOrIsAskedTo) {
    const auto trace = test_support::trace_syscalls("OutputFileSyncChild.*", kSyncChildVariable, "fsync");
    // Where tracing can't be done, the test is skipped with the reason instead of failing.
    if (!trace.skipped.empty()) GTEST_SKIP() << trace.skipped;
    ASSERT_EQ(trace.status, 0);
    const auto syncs = std::count_if(trace.lines.begin(), trace.lines.end(),
                                     [](const std::string& line) { return line.find("fsync(") != std::string::npos; });
    EXPECT_EQ(syncs, 2) << "the replaced picture and the new file that always syncs";
}

}  // namespace
