#pragma once
// Relative motion read straight from the kernel's input event devices: one
// detached reader thread per mouse, adding to the shared accumulators while
// the mouse is captured, until the compositor's motion takes over.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "frontend/session/shared_state.hpp"

struct libevdev;

namespace desktop::raw_mouse {

// One record of a device's event stream.
struct RawEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
};

struct Motion {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};

// The REL_X and REL_Y motion of a batch, each sum wrapping at 32 bits.
Motion sum_motion(std::span<const RawEvent> batch);

// Pointing devices only: BTN_LEFT among the keys, REL_X and REL_Y among the
// relative axes.
bool is_pointing_device(const libevdev& device);

// An opened device as its reader sees it.
class InputDevice {
public:
    virtual ~InputDevice() = default;
    // Blocks for the events the kernel has queued (at least one); the
    // system's error text when the read fails.
    virtual common::Result<std::vector<RawEvent>> next_batch() = 0;
};

// A device the scan opened and queried.
struct OpenedDevice {
    std::string name;  // as the device reports it, possibly empty
    bool pointing = false;
    std::unique_ptr<InputDevice> device;
};

// Where the scan finds the devices: /dev/input through libevdev, or a fake.
class InputDeviceSource {
public:
    virtual ~InputDeviceSource() = default;
    // The "event*" device paths in directory order; none when the folder
    // cannot be listed.
    virtual std::vector<std::string> device_paths() = 0;
    // None when the device cannot be opened or queried.
    virtual std::optional<OpenedDevice> open(const std::string& path) = 0;
};

// /dev/input read through libevdev.
std::unique_ptr<InputDeviceSource> system_device_source();

struct RawMouseReader {
    std::string path;
    std::unique_ptr<InputDevice> device;
    std::shared_ptr<frontend::session::SharedState> shared;
};

// Reads batches until a read fails or motion arrives after the hand-over
// (raw_mouse_active cleared).
void run_raw_mouse_reader(RawMouseReader reader);

// Starts a detached reader for each pointing device of the source; how many
// were started. raw_mouse_active is set before the first reader starts and
// cleared again when none did.
std::size_t scan_raw_mice(InputDeviceSource& source, const std::shared_ptr<frontend::session::SharedState>& shared);

}  // namespace desktop::raw_mouse
