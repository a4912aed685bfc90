/*
 * Finds the pointing devices under /dev/input and feeds their relative motion into the shared
 * session state. The scan opens each device, keeps the pointing ones and moves each into a
 * detached thread, which sums one batch at a time and adds the result under the shared mutex.
 * raw_mouse_active ties the two together: the scan sets it before any thread starts, and a reader
 * that finds it cleared ends. Each reader owns its device and a share of the state, so it can
 * outlive the scan.
 */
#include "desktop/raw_mouse/raw_mouse.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <pthread.h>
#include <unistd.h>

#include <libevdev/libevdev.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"

namespace desktop::raw_mouse {

using frontend::session::SharedState;

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::raw_mouse");
    return log;
}

// Adds as unsigned because signed overflow is undefined; 2147483647 + 1 gives -2147483648.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// A device opened through libevdev; closes it when dropped.
class EvdevDevice final : public InputDevice {
public:
    // Takes ownership of both the descriptor and the libevdev object.
    EvdevDevice(int fd, libevdev* device) : fd_(fd), device_(device) {}
    ~EvdevDevice() override {
        // libevdev_free leaves the descriptor open, so it is closed separately, after the object
        // that uses it.
        libevdev_free(device_);
        ::close(fd_);
    }
    // A copy would free the object and close the descriptor twice.
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;

    // Gathers events until nothing more is pending. A SYNC status switches to draining libevdev's
    // list of state differences, and -EAGAIN marks the end of that list, after which normal
    // blocking reads resume.
    common::Result<std::vector<RawEvent>> next_batch() override {
        constexpr unsigned normal = LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING;
        std::vector<RawEvent> batch;
        unsigned flags = normal;
        for (;;) {
            input_event event{};
            const int status = libevdev_next_event(device_, flags, &event);
            if (status == LIBEVDEV_READ_STATUS_SYNC) {
                // Events were dropped: the device's state comes as differences.
                flags = LIBEVDEV_READ_FLAG_SYNC;
                // The first SYNC result is the SYN_DROPPED marker itself, which carries no state.
                if (event.type != EV_SYN) batch.push_back({event.type, event.code, event.value});
                continue;
            }
            if (status == LIBEVDEV_READ_STATUS_SUCCESS) {
                batch.push_back({event.type, event.code, event.value});
            } else if (status != -EAGAIN) {
                // libevdev returns negative errno values, so the sign is turned back.
                return common::errno_error(-status);
            }
            flags = normal;
            // The rest of what the kernel has queued belongs to this batch.
            if (!batch.empty() && libevdev_has_event_pending(device_) <= 0) return batch;
        }
    }

private:
    int fd_;
    libevdev* device_;
};

class SystemDeviceSource final : public InputDeviceSource {
public:
    std::vector<std::string> device_paths() override {
        std::vector<std::string> paths;
        DIR* folder = ::opendir("/dev/input");
        if (folder == nullptr) return paths;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (name.starts_with("event")) paths.push_back("/dev/input/" + std::string(name));
        }
        ::closedir(folder);
        return paths;
    }

    std::optional<OpenedDevice> open(const std::string& path) override {
        // Write access is tried first, then read-only for devices that refuse it. O_NONBLOCK is
        // left out because next_batch counts on reads that block.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        libevdev* device = nullptr;
        if (libevdev_new_from_fd(fd, &device) < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // From here the EvdevDevice owns fd and device, so the early returns above must release
        // the descriptor themselves. The raw pointer stays usable below while opened is alive.
        auto opened = std::make_unique<EvdevDevice>(fd, device);
        const char* name = libevdev_get_name(device);
        OpenedDevice result{name != nullptr ? name : "", is_pointing_device(*device), nullptr};
        result.device = std::move(opened);
        return result;
    }
};

}  // namespace

Motion sum_motion(std::span<const RawEvent> batch) {
    Motion motion;
    for (const RawEvent& event : batch) {
        // Codes repeat between event types (REL_X and ABS_X are both 0), so the type has to be
        // checked first.
        if (event.type != EV_REL) continue;
        if (event.code == REL_X) motion.dx = wrapping_add(motion.dx, event.value);
        if (event.code == REL_Y) motion.dy = wrapping_add(motion.dy, event.value);
    }
    return motion;
}

// All three codes are required, so a device with only a wheel or only buttons is left out.
bool is_pointing_device(const libevdev& device) {
    return libevdev_has_event_code(&device, EV_KEY, BTN_LEFT) != 0 && libevdev_has_event_code(&device, EV_REL, REL_X) != 0 &&
           libevdev_has_event_code(&device, EV_REL, REL_Y) != 0;
}

std::unique_ptr<InputDeviceSource> system_device_source() { return std::make_unique<SystemDeviceSource>(); }

// Takes the reader by value, so returning from here also destroys the device and closes it.
void run_raw_mouse_reader(RawMouseReader reader) {
    for (;;) {
        common::Result<std::vector<RawEvent>> batch = reader.device->next_batch();
        if (!batch) {
            logger()->info("mouse: raw reader stopping: {}", batch.error().to_string());
            return;
        }
        const Motion motion = sum_motion(batch.value());
        // Batches of clicks or wheel steps alone never take the shared lock.
        if (motion.dx == 0 && motion.dy == 0) continue;
        SharedState& shared = *reader.shared;
        std::lock_guard lock(shared.mutex);
        // Checked under the same lock as the accumulators, so no motion is added once the flag has
        // been cleared. A reader waiting in next_batch notices the change only with its next
        // motion.
        if (!shared.raw_mouse_active) {
            logger()->info("mouse: compositor motion took over; stopping the device reader");
            return;
        }
        // Motion outside capture is discarded rather than saved up, so these readers leave no
        // backlog to jump by when capture begins.
        if (shared.mouse_captured) {
            shared.mouse_dx = wrapping_add(shared.mouse_dx, motion.dx);
            shared.mouse_dy = wrapping_add(shared.mouse_dy, motion.dy);
        }
    }
}

std::size_t scan_raw_mice(InputDeviceSource& source, const std::shared_ptr<SharedState>& shared) {
    std::size_t started = 0;
    bool marked_active = false;
    for (const std::string& path : source.device_paths()) {
        std::optional<OpenedDevice> opened = source.open(path);
        // A device that is not kept is closed when opened goes out of scope.
        if (!opened || !opened->pointing) continue;
        const std::string name = opened->name.empty() ? "(unnamed)" : opened->name;
        if (!marked_active) {
            // Before the first reader runs, so that no reader takes the scan
            // for a hand-over.
            std::lock_guard lock(shared->mutex);
            shared->raw_mouse_active = true;
            marked_active = true;
        }
        try {
            // pthread names hold 15 bytes.
            std::thread thread([reader = RawMouseReader{path, std::move(opened->device), shared},
                                thread_name = ("raw-mouse " + path).substr(0, 15)]() mutable {
                pthread_setname_np(pthread_self(), thread_name.c_str());
                // The lambda is mutable so that the reader, which holds a unique_ptr and cannot be
                // copied, can be moved out of it.
                run_raw_mouse_reader(std::move(reader));
            });
            thread.detach();
        } catch (const std::system_error& error) {
            logger()->warn("mouse: could not start a reader for {}: {}", path, error.code().message());
            // A failed start is not fatal: the device goes down with the closure and the scan
            // moves on to the next path.
            continue;
        }
        logger()->info("mouse: reading relative motion from {} ({})", path, name);
        ++started;
    }
    // Undoes only this scan's own mark. A scan that met no pointing device leaves the flag as it
    // found it.
    if (marked_active && started == 0) {
        std::lock_guard lock(shared->mutex);
        shared->raw_mouse_active = false;
    }
    return started;
}

}  // namespace desktop::raw_mouse
