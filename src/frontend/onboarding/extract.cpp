/*
 * Unpacks the wanted files of a ZIP archive in two passes. plan() goes through the whole index and
 * checks names, duplicates and declared sizes; extract_zip compares the total with the free space;
 * only then does extract_entry write the files, one at a time, each under a partial name until it
 * is complete. One Stage is passed through all the entries, so the progress counts bytes over the
 * whole archive. Cancelling comes in through the shared quit flag, which is looked at before each
 * chunk.
 */
#include "frontend/onboarding/extract.hpp"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "frontend/onboarding/files.hpp"

namespace frontend::onboarding {
namespace {

constexpr std::size_t kChunk = 1024 * 1024;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::onboarding");
    return instance;
}

// The archive is only read, so it is discarded; zip_close is the call that would write changes
// back.
struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct CloseEntry {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;

common::Error zip_error_from_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to `error`, so the result is built before zip_error_fini releases it.
    common::Error result(zip_error_strerror(&error));
    zip_error_fini(&error);
    return result;
}

struct Entry {
    zip_uint64_t index;
    std::string name;       // as stored in the archive
    std::string file_name;  // where it goes in the destination
    std::uint64_t size;     // declared uncompressed size
};

bool is_directory_entry(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// The entries to write, in index order; every other file entry is logged. An
// expected file that the archive holds twice, or larger than it can be, fails.
common::Result<std::vector<Entry>> plan(zip_t* archive, const DownloadItem& item) {
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
        const std::string_view name = stat.name;
        if (is_directory_entry(name)) continue;
        const auto file_name = bare_file_name(name);
        // Matching goes by the last component, so "roms/48.rom" is written as "48.rom" and its
        // folder is dropped. Names that begin with a dot or climb out of the archive match
        // nothing.
        const auto expected = file_name && !file_name->starts_with('.')
                                  ? std::ranges::find(item.files, *file_name, &ExpectedFile::name)
                                  : item.files.end();
        if (expected == item.files.end()) {
            logger()->info("onboarding: skipping {} in the {} archive", name, item.label);
            continue;
        }
        // An entry without a declared size is planned as 0 bytes, and extract_entry then fails it
        // at the first byte it yields.
        const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        if (size > expected->max_size) {
            return common::Error(fmt::format("entry {} is {} bytes; {} has at most {}", name, size, expected->name,
                                             expected->max_size));
        }
        // file_name holds a value here, since an entry without one was skipped above. Entries in
        // different folders can share a bare name: "a/48.rom" and "b/48.rom" would both be written
        // to "48.rom".
        const auto earlier = std::ranges::find(entries, *file_name, &Entry::file_name);
        if (earlier != entries.end()) {
            return common::Error(fmt::format("the archive holds {} twice: {} and {}", *file_name, earlier->name, name));
        }
        entries.push_back({static_cast<zip_uint64_t>(i), std::string(name), std::string(*file_name), size});
    }
    return entries;
}

// The two references name arguments of extract_zip, so a Stage must not outlive that call.
struct Stage {
    std::string status;
    std::uint64_t extracted = 0;
    std::uint64_t total = 0;
    OnboardingProgress& progress;
    SharedState& shared;
};

// Copies one entry into "<name>.part" and moves it into place.
common::Result<void> extract_entry(zip_t* archive, const Entry& entry, const std::filesystem::path& dest, Stage& stage) {
    std::unique_ptr<zip_file_t, CloseEntry> file(zip_fopen_index(archive, entry.index, 0));
    if (!file) return common::Error(zip_error_strerror(zip_get_error(archive)));

    const std::filesystem::path final_path = dest / entry.file_name;
    const std::filesystem::path part_path = dest / (entry.file_name + ".part");
    // A stale file or a planted link at the partial name goes; the new file
    // must be one this call creates, and any other kind of file stays.
    if (common::is_file_or_link(part_path)) ::unlink(part_path.c_str());
    // O_EXCL makes the open fail when anything is still at the name, so a file the unlink did not
    // remove is not written to. The umask narrows the mode 0666.
    Fd out(::open(part_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) return errno_error().context(fmt::format("write {}", part_path.string()));
    // Taken over only after the open succeeded, so a file that this call did not create is not
    // removed. From here on, each early return deletes the partial file.
    TempFile part(part_path);

    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t written = 0;
    for (;;) {
        if (auto go_on = check_quit(stage.shared); !go_on) return go_on;
        // One byte more than declared is asked for, to catch an entry that
        // holds more than its header says.
        const std::uint64_t remaining = entry.size - written;
        // An entry of 1,500,000 bytes is asked for 1,048,576 first; if they all come, 451,424
        // remain and 451,425 are asked for. The subtraction above cannot wrap, because a read
        // beyond `remaining` is refused before `written` grows.
        const std::uint64_t wanted = remaining >= kChunk ? kChunk : remaining + 1;
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), wanted);
        if (n < 0) return common::Error(zip_error_strerror(zip_file_get_error(file.get()))).context("read zip entry");
        if (n == 0) break;
        const auto count = static_cast<std::uint64_t>(n);
        if (count > remaining) {
            return common::Error(fmt::format("entry {} is larger than its declared {} bytes", entry.name, entry.size))
                .context("read zip entry");
        }
        if (auto wrote = write_all(out.get(), {buffer.data(), static_cast<std::size_t>(count)}); !wrote) {
            return std::move(wrote).context("write extracted file");
        }
        written += count;
        stage.extracted += count;
        stage.progress.set(stage.status, stage.extracted, stage.total);
    }
    // A delayed write error can show up at close, so the result is checked before the file gets
    // its final name.
    if (auto closed = out.close(); !closed) return std::move(closed).context("write extracted file");
    return part.persist(final_path).context(fmt::format("finish {}", final_path.string()));
}

}  // namespace

// Cancelling travels as an ordinary error, so callers pass it up like any failed step and their
// cleanup runs the same way.
common::Result<void> check_quit(SharedState& shared) {
    bool quit = false;
    {
        std::lock_guard lock(shared.mutex);
        quit = shared.quit;
    }
    if (quit) return common::Error("cancelled");
    return common::success();
}

// Walks the components with a depth count: a name adds one, ".." takes one away, and ".." at depth
// 0 climbs out. So "a/../48.rom" gives "48.rom" and "a/../../48.rom" gives none. The result is a
// view into `entry_name` and is valid only as long as that text.
std::optional<std::string_view> bare_file_name(std::string_view entry_name) {
    if (entry_name.empty() || entry_name.front() == '/') return std::nullopt;
    int depth = 0;
    std::string_view last;
    std::size_t start = 0;
    // With <=, a trailing slash gets one more pass: "a/" ends in an empty component and so gives
    // none.
    while (start <= entry_name.size()) {
        const std::size_t slash = std::min(entry_name.find('/', start), entry_name.size());
        const std::string_view component = entry_name.substr(start, slash - start);
        start = slash + 1;
        last = component;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (depth == 0) return std::nullopt;
            --depth;
        } else {
            ++depth;
        }
    }
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

common::Result<std::uint64_t> free_space(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return errno_error();
    // f_bavail counts blocks of f_frsize bytes, so 1000 blocks of 4096 are 4,096,000 bytes. Both
    // are widened first, so the product is computed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

common::Result<void> extract_zip(int archive_fd, const std::filesystem::path& dest, const DownloadItem& item,
                                 OnboardingProgress& progress, SharedState& shared,
                                 const FreeSpaceQuery& query_free_space) {
    // libzip owns and closes the duplicate once it has opened the archive.
    const int fd = ::dup(archive_fd);
    if (fd < 0) return errno_error();
    int code = 0;
    Archive archive(zip_fdopen(fd, 0, &code));
    // When zip_fdopen fails the duplicate is still ours to close; once it succeeds, the archive's
    // deleter takes care of it.
    if (!archive) {
        ::close(fd);
        return zip_error_from_code(code).context(fmt::format("open {} zip", item.label));
    }

    const auto planned = plan(archive.get(), item);
    if (!planned) return planned.error().context(fmt::format("check {} zip", item.label));
    const std::vector<Entry>& entries = *planned;
    Stage stage{fmt::format("Extracting {}…", item.label), 0, 0, progress, shared};
    // The sum stops at UINT64_MAX, as a wrapped total would be small and pass the space check.
    for (const Entry& entry : entries) stage.total = entry.size > UINT64_MAX - stage.total ? UINT64_MAX : stage.total + entry.size;
    // An archive with none of the expected files counts as a success here; noticing that files are
    // missing is left to the caller.
    if (entries.empty()) return common::success();

    auto free = query_free_space(dest);
    if (!free) return std::move(free).take_error().context(fmt::format("check free space in {}", dest.string()));
    // The whole total must be free even when old copies are replaced, since each old file stays
    // until its new one is complete.
    if (*free < stage.total) {
        return common::Error(
            fmt::format("not enough free space in {}: {} bytes needed, {} free", dest.string(), stage.total, *free));
    }
    for (const Entry& entry : entries) {
        if (auto done = extract_entry(archive.get(), entry, dest, stage); !done) return done;
    }
    return common::success();
}

}  // namespace frontend::onboarding
