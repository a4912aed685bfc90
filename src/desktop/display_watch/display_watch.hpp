#pragma once
// Which display the canvas is on and whether it counts as small (a handheld
// held close to the eye): measured when the window reaches a display, kept
// until it moves to another. GUI thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class wxWindow;

namespace desktop::display_watch {

struct DisplayInfo {
    std::optional<std::string> product;  // the machine's product name
    std::uint32_t height_px = 0;         // 0 when the toolkit reports no positive height
    float ppi = 0.0f;                    // vertical; 0, 96 or negative: no real measurement
};

// Under five inches tall; without a real density, a handheld's product name.
bool is_small_display(const DisplayInfo& info);

// The trimmed contents of the product-name file; none when unreadable or blank.
std::optional<std::string> read_product_name(const std::filesystem::path& path = "/sys/class/dmi/id/product_name");

// What the toolkit says of the displays.
class DisplaySource {
public:
    struct Reading {
        std::string name;
        int height_px = 0;
        double ppi = 0.0;
    };
    virtual ~DisplaySource() = default;
    // The display the window is on; negative when there is none.
    virtual int index() = 0;
    virtual Reading read(int index) = 0;
};

std::unique_ptr<DisplaySource> wx_display_source(wxWindow& window);

class DisplayWatch {
public:
    std::optional<std::string> product_name;  // read once when the window is built

    // Measures the display the window is on when it changed since the last
    // call (logging what it found) and tells whether it is small.
    bool small_display(DisplaySource* source);

private:
    struct Cached {
        int index = -1;
        DisplayInfo info;
    };
    std::optional<Cached> cache_;
};

}  // namespace desktop::display_watch
