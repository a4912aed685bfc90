#include "common/output_file.hpp"

#include "common/file.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {

constexpr std::string_view kTempMarker = ".tmp-";
// The pid in a temporary's name "<name>.tmp-<pid>-<n>", if it is one.
std::optional<pid_t> temporary_owner(std::string_view name) {
    const std::size_t marker = name.rfind(kTempMarker);
    if (marker == std::string_view::npos || marker == 0) return std::nullopt;
    const std::string_view rest = name.substr(marker + kTempMarker.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
    for (const char c : rest.substr(dash + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return pid;
}

// Seconds a process must have started after a temporary's last write for the
// pid to count as reused: room for a file system whose clock differs a little.
constexpr std::int64_t kReuseMarginSeconds = 60;

// The system's start, in seconds since 1970; 0 when unknown.
std::int64_t boot_time() {
    std::ifstream stat("/proc/stat");
    std::string key;
    std::int64_t value = 0;
    while (stat >> key) {
        if (key == "btime" && stat >> value) return value;
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// Whether the process that named a temporary is gone: no process has its pid,
// it has ended and waits to be reaped, or the process now holding the pid
// started after the temporary was last written (so it is another one).
bool writer_gone(pid_t pid, const struct stat& temp) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return false;
    // "pid (name) state …": the name may hold anything, so fields count from its last ')'.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return false;
    std::istringstream fields(line.substr(name_end + 1));
    char state = 0;
    fields >> state;
    if (state == 'Z' || state == 'X') return true;
    std::string skipped;
    for (int field = 4; field < 22 && fields >> skipped; ++field) {}
    std::uint64_t start_ticks = 0;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const std::int64_t booted = boot_time();
    if (!(fields >> start_ticks) || ticks_per_second <= 0 || booted == 0) return false;
    const auto started = booted + static_cast<std::int64_t>(start_ticks / static_cast<std::uint64_t>(ticks_per_second));
    return started > static_cast<std::int64_t>(temp.st_mtim.tv_sec) + kReuseMarginSeconds;
}

Result<Fd> open_in_place(const std::filesystem::path& path) {
    // Non-blocking open: a FIFO without a reader fails at once instead of stalling.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return errno_error();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_error();
    return fd;
}

Result<std::pair<Fd, std::filesystem::path>> create_temporary(const std::filesystem::path& target) {
    // Unique per process and call, so that concurrent writers never share one.
    static std::atomic<std::uint64_t> counter{0};
    remove_stale_temporaries(target.parent_path());
    for (;;) {
        std::filesystem::path temp = target;
        temp += std::string(kTempMarker) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) return std::pair{std::move(fd), std::move(temp)};
        if (errno != EEXIST) return errno_error();
    }
}

// Gives the replacement the replaced file's owner and group where the process
// may, then its permissions (after the owner, which may clear set-id bits).
void keep_owner_and_mode(int fd, const struct stat& replaced) {
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    (void)::fchmod(fd, replaced.st_mode & 07777);
}

}  // namespace

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Existing existing, Sync sync) {
    struct stat info {};
    if (existing == Existing::refuse) {
        if (::lstat(path.c_str(), &info) == 0) return errno_error(EEXIST);
        if (errno != ENOENT) return errno_error();
    }
    // What the links lead to, as the kernel follows them: a pipe or terminal
    // behind /dev/stdout names no file that a temporary could replace.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) return errno_error(EISDIR);
        auto fd = open_in_place(path);
        if (!fd) return fd.take_error();
        return OutputFile(std::move(*fd), path, {}, existing, sync);
    }
    auto target = final_link_target(path);
    if (!target) return target.take_error();
    if (::lstat(target->c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return errno_error(EISDIR);
        if (!S_ISREG(info.st_mode)) {
            auto fd = open_in_place(*target);
            if (!fd) return fd.take_error();
            return OutputFile(std::move(*fd), std::move(*target), {}, existing, sync);
        }
    } else if (errno != ENOENT) {
        return errno_error();
    } else {
        info.st_mode = 0;
    }
    auto temp = create_temporary(*target);
    if (!temp) return temp.take_error();
    if (info.st_mode != 0) keep_owner_and_mode(temp->first.get(), info);
    return OutputFile(std::move(temp->first), std::move(*target), std::move(temp->second), existing, sync);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        target_ = std::move(other.target_);
        temp_ = std::exchange(other.temp_, {});
        existing_ = other.existing_;
        sync_ = other.sync_;
    }
    return *this;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      existing_(other.existing_),
      sync_(other.sync_) {}

OutputFile::~OutputFile() { discard(); }

Result<void> OutputFile::commit() {
    if (temp_.empty()) {
        if (!fd_) return success();
        return fd_.close();
    }
    Result<void> done = needs_sync() && ::fsync(fd_.get()) != 0 ? errno_error() : success();
    if (done) done = fd_.close();
    if (done) done = existing_ == Existing::refuse ? rename_no_replace(temp_, target_) : rename_over_file(temp_, target_);
    if (!done) {
        discard();
        return done;
    }
    temp_.clear();
    return success();
}

bool OutputFile::needs_sync() const {
    if (sync_ == Sync::always) return true;
    struct stat info {};
    return ::lstat(target_.c_str(), &info) == 0 || errno != ENOENT;
}

void OutputFile::discard() {
    fd_ = Fd();
    if (temp_.empty()) return;
    ::unlink(temp_.c_str());
    temp_.clear();
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : folder, error);
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        const auto owner = temporary_owner(path.filename().native());
        if (!owner || *owner == ::getpid()) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && writer_gone(*owner, info)) {
            ::unlink(path.c_str());
        }
    }
}

}  // namespace common
