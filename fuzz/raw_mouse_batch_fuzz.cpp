// The raw mouse reader over arbitrary event streams: kernel input_event
// records, a batch per synchronisation report, summed into the shared motion.
#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "desktop/raw_mouse/raw_mouse.hpp"

namespace {

// Cuts the input into input_event records, groups them into batches that end at a SYN_REPORT, and
// replays them to the reader through a device held in memory. Once its queue is empty the device
// answers ENODEV, as an unplugged one would.
class BytesDevice final : public desktop::raw_mouse::InputDevice {
public:
    explicit BytesDevice(std::deque<std::vector<desktop::raw_mouse::RawEvent>> batches) : batches_(std::move(batches)) {}
    common::Result<std::vector<desktop::raw_mouse::RawEvent>> next_batch() override {
        if (batches_.empty()) return common::errno_error(ENODEV);
        std::vector<desktop::raw_mouse::RawEvent> batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }

private:
    std::deque<std::vector<desktop::raw_mouse::RawEvent>> batches_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Starts with one empty batch so that back() is valid for the first record.
    std::deque<std::vector<desktop::raw_mouse::RawEvent>> batches(1);
    for (std::size_t at = 0; at + sizeof(input_event) <= size; at += sizeof(input_event)) {
        input_event record;
        // Copied out because data + at need not be aligned for input_event.
        std::memcpy(&record, data + at, sizeof record);
        batches.back().push_back({record.type, record.code, record.value});
        if (record.type == EV_SYN && record.code == SYN_REPORT) batches.emplace_back();
    }
    // Outlives each input, so both flags are set again before every run; an even size runs with
    // the mouse captured.
    static const auto shared = std::make_shared<frontend::session::SharedState>();
    shared->raw_mouse_active = true;
    shared->mouse_captured = size % 2 == 0;
    desktop::raw_mouse::run_raw_mouse_reader({"/dev/input/event0", std::make_unique<BytesDevice>(std::move(batches)), shared});
    return 0;
}
