// The download job against local HTTPS servers: success, failures, cancel,
// planted links, and a page polling the progress from another thread (run
// under ThreadSanitizer too).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "frontend/onboarding/extract.hpp"
#include "frontend/onboarding/onboarding.hpp"
#include "frontend/https/local_https.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using frontend::config::Config;
using frontend::onboarding::OnboardingJob;
using frontend::onboarding::OnboardingProgress;
using frontend::session::OnboardingResult;
using frontend::session::SharedState;
using https_test::LocalHttps;
using https_test::quoted;
using https_test::Server;

// plus3-3.rom has to stay last: the "noplus3" archive and its expected files are made by dropping
// the final element.
const std::vector<std::string> kRomFiles = {"48.rom",      "128-0.rom",   "128-1.rom",  "plus3-0.rom",
                                            "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"};
const std::vector<std::string> kSdFiles = {"dorevu-next-1gb.img", "tbblue_loader.rom"};
constexpr const char* kRomsZip = "downloads/quorlan-classic-roms.zip";
constexpr const char* kSdZip = "downloads/quorlan-next-sd-1gb.zip";

// A failed ASSERT returns from this helper only, so the caller carries on after the failure is
// recorded. The parentheses make the redirection cover every command of an && chain.
void shell(const std::string& command) {
    std::string output;
    ASSERT_EQ(test_support::run_command("(" + command + ") 2>&1", &output), 0) << command << "\n" << output;
}

// An archive of the files, each under a folder, `size` bytes from `source`.
void zip_files(const fs::path& archive, const std::vector<std::string>& names, const std::string& source, int size) {
    // The staging folder sits beside the archive, so the archive's parent must be writable, and
    // two archives in one folder cannot be built at the same time.
    const fs::path stage = archive.parent_path() / "stage";
    fs::remove_all(stage);
    fs::create_directories(stage / "content");
    std::string command = "cd " + quoted(stage);
    for (const std::string& name : names) {
        command += " && head -c " + std::to_string(size) + " " + source + " > content/" + name;
    }
    // zip adds to an archive that already exists. A second call with the same path therefore
    // extends it, which is how notes.bin joins the ROM files below.
    command += " && zip -q -r " + quoted(archive) + " content";
    shell(command);
    fs::remove_all(stage);
}

// Throws if the folder does not exist, so a caller that expects an empty set also proves that the
// folder was created.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::string text_of(const fs::path& path) {
    const auto bytes = test_support::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// The document root and the server are built once for the suite, as they are slow to make, and are
// only read by the tests. Each test gets its own home, temporary and destination folders, and
// TearDown checks after each one that no temporary archive or partial file remains and that the
// planted link was not written through.
class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path root = test_support::scratch_dir("download");
        root_ = new fs::path(root);
        const fs::path docroot = root / "docroot";
        for (const char* variant : {"ok", "romsonly", "empty", "noplus3", "big"}) fs::create_directories(docroot / variant / "downloads");
        // Random bytes hardly compress, so the archive stays about as large as its content and the
        // download takes a predictable number of pieces.
        zip_files(docroot / "ok" / kRomsZip, kRomFiles, "/dev/urandom", 16384);
        // Skipped at extraction; keeps the download long enough to be watched.
        zip_files(docroot / "ok" / kRomsZip, {"notes.bin"}, "/dev/urandom", 4 << 20);
        zip_files(docroot / "ok" / kSdZip, kSdFiles, "/dev/urandom", 16384);
        // Copied without an SD archive beside it, so the first item succeeds and the second one is
        // not found.
        fs::copy_file(docroot / "ok" / kRomsZip, docroot / "romsonly" / kRomsZip);
        // Only a zip end record and no entries: the download itself works, and the check for
        // missing files is what has to fail.
        shell("cd " + quoted(docroot / "empty/downloads") + " && printf 'PK\\005\\006\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0' > quorlan-classic-roms.zip");
        zip_files(docroot / "noplus3" / kRomsZip, {kRomFiles.begin(), kRomFiles.end() - 1}, "/dev/urandom", 1000);
        // 128 MiB of zeros compress to a small archive but still take many chunks to write out,
        // which leaves time to cancel in the middle of the entry.
        zip_files(docroot / "big" / kSdZip, {"dorevu-next-1gb.img"}, "/dev/zero", 128 << 20);
        server_ = new LocalHttps(docroot);
    }
    static void TearDownTestSuite() {
        // The server goes first, while the path of the folder it serves is still held.
        delete server_;
        delete root_;
    }

    void SetUp() override {
        const fs::path case_root = test_support::scratch_dir("download-case");
        home_ = case_root / "home";
        tmp_ = case_root / "tmp";
        // Deliberately not created here, so the job has to make both "data" and the folder inside
        // it.
        dest_ = case_root / "data" / "Quorlan";
        fs::create_directories(home_);
        fs::create_directories(tmp_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        (void)Config::load();  // the defaults, so that "untouched" can be compared
        // HOME already points into the scratch tree, so this is the text of the test's own
        // configuration file.
        config_before_ = text_of(home_ / ".quorlan/config.json");
        // The archive's old predictable name, planted as a link to a file of the user's.
        victim_ = case_root / "victim";
        test_support::write_text(victim_, "keep me");
        // create_symlink throws if the name is taken, so calling SetUp again depends on
        // scratch_dir returning a folder without leftovers.
        fs::create_symlink(victim_, tmp_ / ("quorlan-dl-" + std::to_string(::getpid()) + "-ROM-pack.zip"));
    }

    void TearDown() override {
        EXPECT_EQ(text_of(victim_), "keep me");
        // The one expected name is the planted link; a second would be an archive the job did not
        // remove.
        std::set<std::string> left = names_in(tmp_);
        EXPECT_EQ(left.size(), 1u) << "a temporary archive was left behind";
        if (fs::exists(dest_)) {
            for (const std::string& name : names_in(dest_)) EXPECT_FALSE(name.ends_with(".part")) << name;
        }
    }

    // Takes progress_ and shared_ as they are at the call, so a test that replaces them has to do
    // so first.
    OnboardingJob job(const std::string& prefix, bool want_roms, bool want_sd, Server server = Server::main,
                      std::chrono::seconds low_speed_time = std::chrono::seconds(20)) {
        return OnboardingJob{dest_, want_roms, want_sd, progress_, shared_, server_->client(server, prefix, low_speed_time)};
    }

    // Copies the result out under the mutex, so the caller can look at it without holding the
    // lock.
    std::optional<OnboardingResult> result() {
        std::lock_guard lock(shared_->mutex);
        return shared_->onboarding_result;
    }

    // Waits for a started job to end.
    OnboardingProgress::View wait_for_end() {
        for (int i = 0; i < 6000; ++i) {
            const auto view = progress_->view();
            if (view.done || view.error) return view;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the job did not end";
        return progress_->view();
    }

    static inline fs::path* root_ = nullptr;
    static inline LocalHttps* server_ = nullptr;
    fs::path home_;
    fs::path tmp_;
    fs::path dest_;
    fs::path victim_;
    std::string config_before_;
    std::shared_ptr<OnboardingProgress> progress_ = std::make_shared<OnboardingProgress>();
    std::shared_ptr<SharedState> shared_ = std::make_shared<SharedState>();
};

TEST_F(DownloadTest, BothItemsEndDoneWithTheFilesTheConfigurationAndTheResult) {
    test_support::LogCapture log({"frontend::onboarding"});
    progress_->mark_running();
    // Runs on this thread, so the record, the files and the configuration can be read as soon as
    // it returns.
    frontend::onboarding::run_job(job("/files/ok", true, true));

    const auto view = progress_->view();
    EXPECT_EQ(view.status, "Done.");
    EXPECT_EQ(view.fraction, 1.0f);
    EXPECT_TRUE(view.done);
    // Success does not clear `running`; `done` is what marks the end.
    EXPECT_TRUE(view.running);
    EXPECT_FALSE(view.error);
    std::set<std::string> expected(kRomFiles.begin(), kRomFiles.end());
    expected.insert(kSdFiles.begin(), kSdFiles.end());
    // An exact match, so it also proves that notes.bin from the archive was not extracted.
    EXPECT_EQ(names_in(dest_), expected);
    const Config config = Config::load();
    EXPECT_EQ(config.roms_dir, dest_);
    EXPECT_EQ(config.paths.sd0, dest_ / "dorevu-next-1gb.img");
    const auto handed = result();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->roms_dir, dest_);
    EXPECT_EQ(handed->sd0, dest_ / "dorevu-next-1gb.img");
    EXPECT_TRUE(log.texts(spdlog::level::err).empty());
}

TEST_F(DownloadTest, RomsAloneKeepTheCardTheUserAlreadyHad) {
    // One round has no card configured and one has a path. The path is only compared, so no file
    // needs to exist there.
    for (const std::optional<fs::path>& configured : {std::optional<fs::path>(), std::optional<fs::path>("/cards/mine.img")}) {
        ASSERT_TRUE(frontend::config::update([&](Config& config) { config.paths.sd0 = configured; }).ok());
        // A fresh record keeps the `done` of the first round from passing for the second. shared_
        // is kept, so a result left over from round one would have no sd0 and would fail the
        // comparison in round two.
        progress_ = std::make_shared<OnboardingProgress>();
        frontend::onboarding::run_job(job("/files/ok", true, false));
        ASSERT_TRUE(progress_->view().done);
        EXPECT_EQ(Config::load().paths.sd0, configured);
        EXPECT_EQ(Config::load().roms_dir, dest_);
        ASSERT_TRUE(result());
        EXPECT_EQ(result()->sd0, configured);
        EXPECT_FALSE(fs::exists(dest_ / "dorevu-next-1gb.img"));
    }
}

TEST_F(DownloadTest, FailuresLeaveTheConfigurationAndTheResultUntouched) {
    const std::string address = server_->base(Server::main, "") ;
    // `error` is the text after "Failed: ", and files_left is the exact content of the destination
    // afterwards. Rows that leave out the last member get 20 seconds.
    struct Case {
        const char* what;
        std::string prefix;
        bool want_roms;
        bool want_sd;
        Server server;
        std::string error;
        std::vector<std::string> files_left;
        std::chrono::seconds low_speed_time = std::chrono::seconds(20);
    };
    const std::string roms_path = "/downloads/quorlan-classic-roms.zip";
    // Files of a finished item are not rolled back: when the SD archive is missing, all seven ROM
    // files stay, yet the configuration is unchanged and no result is handed over. Both wrong
    // certificates fail at the GET, before any body is read. The stalled body needs the short 2
    // second limit, or the row would wait for the default 20.
    const Case cases[] = {
        {"nothing chosen", "/files/ok", false, false, Server::main, "nothing selected to download", {}},
        {"404", "/status404", true, false, Server::main, "GET " + address + "/status404" + roms_path, {}},
        {"500", "/status500", true, true, Server::main, "GET " + address + "/status500" + roms_path, {}},
        {"second item fails", "/files/romsonly", true, true, Server::main,
         "GET " + address + "/files/romsonly/downloads/quorlan-next-sd-1gb.zip", kRomFiles},
        {"empty archive", "/files/empty", true, false, Server::main,
         "download incomplete — missing 48.rom, 128-0.rom, 128-1.rom, plus3-0.rom, plus3-1.rom, plus3-2.rom, "
         "plus3-3.rom (the hosted file may be out of date)",
         {}},
        {"archive without plus3-3.rom", "/files/noplus3", true, false, Server::main,
         "download incomplete — missing plus3-3.rom (the hosted file may be out of date)",
         {kRomFiles.begin(), kRomFiles.end() - 1}},
        {"six redirects", "/redirect6", true, false, Server::main, "GET " + address + "/redirect6" + roms_path, {}},
        {"redirect to http", "/tohttp", true, false, Server::main, "GET " + address + "/tohttp" + roms_path, {}},
        {"certificate for another host", "/files/ok", true, false, Server::other_host,
         "GET " + server_->base(Server::other_host, "/files/ok") + roms_path, {}},
        {"certificate of another CA", "/files/ok", true, false, Server::other_ca,
         "GET " + server_->base(Server::other_ca, "/files/ok") + roms_path, {}},
        {"stalled body", "/stall/ok", true, false, Server::main, "read download stream", {},
         std::chrono::seconds(2)},
    };
    for (const Case& c : cases) {
        // Called by hand so that every row starts with clean folders, with the matching TearDown
        // at the end of the loop body. The framework's own pair still runs around the whole test.
        SetUp();
        test_support::LogCapture log({"frontend::onboarding"});
        progress_ = std::make_shared<OnboardingProgress>();
        shared_ = std::make_shared<SharedState>();
        progress_->mark_running();
        frontend::onboarding::run_job(job(c.prefix, c.want_roms, c.want_sd, c.server, c.low_speed_time));

        const auto view = progress_->view();
        EXPECT_EQ(view.error, "Failed: " + c.error) << c.what;
        // The fraction goes back to zero on failure, even in the row where the first item had been
        // completed.
        EXPECT_EQ(view.fraction, 0.0f) << c.what;
        EXPECT_TRUE(view.running) << c.what;
        EXPECT_FALSE(view.done) << c.what;
        const auto logged = log.texts(spdlog::level::err);
        // Has to be an ASSERT, because the next lines index the first element.
        ASSERT_EQ(logged.size(), 1u) << c.what;
        EXPECT_TRUE(logged[0].starts_with("onboarding download failed: " + c.error)) << c.what << ": " << logged[0];
        // The causes beneath the failure are the page's reason line.
        EXPECT_EQ(logged[0], "onboarding download failed: " + c.error + (view.reason.empty() ? "" : ": " + view.reason))
            << c.what;
        EXPECT_EQ(text_of(home_ / ".quorlan/config.json"), config_before_) << c.what;
        EXPECT_FALSE(result()) << c.what;
        // With nothing selected the job stops before it creates the destination. In the other rows
        // the folder must exist, even if it is empty, or names_in would throw.
        if (c.want_roms || c.want_sd) {
            EXPECT_EQ(names_in(dest_), std::set<std::string>(c.files_left.begin(), c.files_left.end())) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(dest_)) << c.what;
        }
        TearDown();
    }
}

TEST_F(DownloadTest, ADestinationThatIsAFileCannotBeCreated) {
    fs::create_directories(dest_.parent_path());
    test_support::write_text(dest_, "a file");
    frontend::onboarding::run_job(job("/files/ok", true, false));
    EXPECT_EQ(progress_->view().error, "Failed: create " + dest_.string());
    EXPECT_EQ(progress_->view().reason, "Not a directory");
    EXPECT_EQ(text_of(dest_), "a file");
    // TearDown lists dest_ if it exists, and listing a regular file would throw, so it is pointed
    // at the parent folder instead.
    dest_ = dest_.parent_path();
}

// A page polling the record: the texts it sees, the fraction within each
// stage, and, once it sees "Done.", the configuration and the result in
// place. It reads the record under the shared mutex, so the job taking the
// two in the other order would show as a lock-order inversion under TSan.
TEST_F(DownloadTest, APollingPageSeesExactTextsAndACumulativeFraction) {
    // The job runs on another thread from here on, while this one plays the page.
    frontend::onboarding::start(dest_, true, true, shared_, progress_, server_->client(Server::main, "/slow/ok"));
    const std::set<std::string> texts = {"",
                                         "Downloading ROM pack…",
                                         "Extracting ROM pack…",
                                         "Downloading Next SD image…",
                                         "Extracting Next SD image…",
                                         "Done."};
    std::map<std::string, float> last_fraction;
    std::vector<std::string> order;
    bool archive_seen = false;
    OnboardingProgress::View view;
    // With 1 ms of sleep in each round this allows at least a minute. If the job has not ended by
    // then, the ASSERT after the loop fails instead of the test hanging.
    for (int i = 0; i < 60000; ++i) {
        bool has_result = false;
        {
            std::lock_guard lock(shared_->mutex);
            view = progress_->view();
            has_result = shared_->onboarding_result.has_value();
        }
        EXPECT_TRUE(texts.count(view.status)) << view.status;
        // Adds a status only when it changes, giving the sequence of stages seen. A short stage
        // can fall between two polls, so only the two ends of the list are checked.
        if (order.empty() || order.back() != view.status) order.push_back(view.status);
        // emplace leaves an existing entry alone, so `at` still holds the previous fraction of
        // this stage. Keeping one value per status lets the fraction start again from zero at the
        // next stage.
        auto [at, fresh] = last_fraction.emplace(view.status, view.fraction);
        if (!fresh) {
            EXPECT_GE(view.fraction, at->second) << view.status;
            at->second = view.fraction;
        }
        for (const auto& entry : fs::directory_iterator(tmp_)) {
            // symlink_status does not follow links, so the planted one is recognised and skipped.
            if (fs::is_symlink(entry.symlink_status())) continue;
            struct stat info {};
            // The job may remove the archive between the listing and this call, so a failing stat
            // is not an error.
            if (::stat(entry.path().c_str(), &info) == 0) {
                EXPECT_EQ(info.st_mode & 07777, 0600u) << entry.path();
                archive_seen = true;
            }
        }
        if (view.done || view.error) {
            // `done` and the result were read under one lock, so a finished job without a result
            // would be caught here.
            EXPECT_TRUE(!view.done || has_result);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(view.done) << view.error.value_or("");
    EXPECT_EQ(Config::load().roms_dir, dest_);
    EXPECT_TRUE(archive_seen);
    EXPECT_EQ(order.front(), "");
    EXPECT_EQ(order.back(), "Done.");
    // Shows that the fraction grows while the body arrives and does not just jump at the end.
    EXPECT_GT(last_fraction["Downloading ROM pack…"], 0.5f);
}

TEST_F(DownloadTest, WithoutAContentLengthTheDownloadFractionStaysZero) {
    frontend::onboarding::start(dest_, true, false, shared_, progress_, server_->client(Server::plain, "/ok"));
    int downloading = 0;
    OnboardingProgress::View view;
    // Polls without sleeping so as not to miss the download stage; the count checked at the end
    // proves that the zero fraction was really observed.
    do {
        view = progress_->view();
        if (view.status == "Downloading ROM pack…") {
            ++downloading;
            EXPECT_EQ(view.fraction, 0.0f);
        }
    } while (!view.done && !view.error);
    EXPECT_TRUE(view.done) << view.error.value_or("");
    EXPECT_EQ(view.fraction, 1.0f);
    EXPECT_GT(downloading, 0);
}

TEST_F(DownloadTest, QuitMidDownloadCancelsAndRemovesTheArchive) {
    frontend::onboarding::start(dest_, true, true, shared_, progress_, server_->client(Server::main, "/slow/ok"));
    OnboardingProgress::View view;
    while ((view = progress_->view()).status != "Downloading ROM pack…") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    // At most one more piece of the body (256 KiB) is taken after `quit`.
    const float limit = view.fraction + 262144.0f / static_cast<float>(fs::file_size(*root_ / "docroot/ok" / kRomsZip));
    // The archive holds seven 16 KiB files and 4 MiB of notes, all random, so it is about 4.3
    // million bytes and one piece is about 0.06 of the fraction.
    while (!view.error) {
        EXPECT_LE(view.fraction, limit);
        view = progress_->view();
    }
    EXPECT_EQ(view.error, "Failed: cancelled");
    // A cancelled job keeps the text of the stage it was in.
    EXPECT_EQ(view.status, "Downloading ROM pack…");
    EXPECT_EQ(text_of(home_ / ".quorlan/config.json"), config_before_);
    EXPECT_FALSE(result());
    EXPECT_TRUE(names_in(dest_).empty());
}

TEST_F(DownloadTest, QuitMidEntryCancelsWithinOneChunk) {
    // extract_zip is called directly here, without the job around it, so the test makes the
    // destination itself.
    fs::create_directories(dest_);
    const fs::path archive = *root_ / "docroot/big" / kSdZip;
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Shared by the two threads, hence atomic. A value of -1 means the page thread never saw the
    // extraction under way.
    std::atomic<float> fraction_at_quit{-1.0f};
    std::atomic<bool> extracting{true};
    std::thread page([&] {
        // The flag ends the thread if the extraction finishes before any progress is seen;
        // otherwise the join would wait forever.
        while (extracting) {
            const auto view = progress_->view();
            if (view.status == "Extracting Next SD image…" && view.fraction > 0.0f) {
                // Stored before `quit` is set, so the limit below is measured from a point no
                // later than the request to stop.
                fraction_at_quit = view.fraction;
                std::lock_guard lock(shared_->mutex);
                shared_->quit = true;
                return;
            }
        }
    });
    // Item 1 is the SD image, whose status text the page thread waits for.
    const auto extracted = frontend::onboarding::extract_zip(fd, dest_, frontend::onboarding::download_items()[1],
                                                             *progress_, *shared_);
    extracting = false;
    page.join();
    ::close(fd);
    ASSERT_FALSE(extracted.ok());
    EXPECT_EQ(extracted.error().to_string(), "cancelled");
    // Neither the image nor a partly written file may remain after the cancel.
    EXPECT_TRUE(names_in(dest_).empty());
    // Without this guard the starting value of -1 would make the comparison below meaningless.
    ASSERT_GT(fraction_at_quit.load(), 0.0f);
    // The image is 128 MiB, so this stands for a chunk of 1 MiB; the 1e-6 added below absorbs
    // float rounding.
    const float one_chunk = 1.0f / 128.0f;
    EXPECT_LE(progress_->view().fraction, fraction_at_quit.load() + one_chunk + 1e-6f);
}

}  // namespace
