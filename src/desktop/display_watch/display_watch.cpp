/*
 * Decides whether the window is on a physically small display. DisplayWatch asks a DisplaySource
 * for the display's index and reads its height and density only when that index differs from the
 * cached one. is_small_display then judges by height in inches, or by the machine's product name
 * where the density is unknown. The source is an interface, so the decision does not depend on
 * wxWidgets.
 */
#include "desktop/display_watch/display_watch.hpp"

#include <fstream>
#include <sstream>
#include <string_view>

#include <wx/display.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "common/log.hpp"
#include "desktop/display_watch/x_density.hpp"

namespace desktop::display_watch {

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::display_watch");
    return log;
}

constexpr float kSmallInches = 5.0f;
constexpr float kNominalPpi = 96.0f;

// Blank text returns early, as the subtraction below needs a character to be found. For "
// Galileo\n" the first is at 1 and the last at 7, so 7 characters are kept.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool real_density(float ppi) { return ppi > 0.0f && ppi != kNominalPpi; }

class WxDisplaySource final : public DisplaySource {
public:
    explicit WxDisplaySource(wxWindow& window) : window_(&window) {}

    // A destroyed window clears the weak reference and gives -1, which small_display takes as no
    // display.
    int index() override { return window_ ? wxDisplay::GetFromWindow(window_) : -1; }
    Reading read(int index) override {
        const wxDisplay display(static_cast<unsigned>(index));
        double ppi = display.GetPPI().GetHeight();
        // GTK gives the nominal density where the X server's RandR knows no
        // size; an X server with a single screen may still know its density.
        if (!real_density(static_cast<float>(ppi)) && wxDisplay::GetCount() == 1) {
            const double x_ppi = x_screen_ppi();
            if (x_ppi > 0.0) ppi = x_ppi;
        }
        return {display.GetName().utf8_string(), display.GetGeometry().GetHeight(), ppi};
    }

private:
    wxWeakRef<wxWindow> window_;
};

}  // namespace

// 800 pixels at 200 ppi are 4 inches, so small; 1080 at 96 ppi is no real density, so the product
// name decides.
bool is_small_display(const DisplayInfo& info) {
    if (real_density(info.ppi)) return static_cast<float>(info.height_px) / info.ppi < kSmallInches;
    if (!info.product) return false;
    const std::string_view product = trim(*info.product);
    return product == "Jupiter" || product == "Galileo";
}

// A file that cannot be opened and one holding only blanks both give no name.
std::optional<std::string> read_product_name(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    const std::string contents = text.str();
    const std::string_view name = trim(contents);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::unique_ptr<DisplaySource> wx_display_source(wxWindow& window) {
    return std::make_unique<WxDisplaySource>(window);
}

bool DisplayWatch::small_display(DisplaySource* source) {
    const int index = source != nullptr ? source->index() : -1;
    if (index < 0) return false;
    if (!cache_ || cache_->index != index) {
        const DisplaySource::Reading reading = source->read(index);
        // A negative height becomes 0 before the cast, which would otherwise wrap it to a huge
        // unsigned number.
        DisplayInfo info{product_name, reading.height_px > 0 ? static_cast<std::uint32_t>(reading.height_px) : 0,
                         static_cast<float>(reading.ppi)};
        if (common::log::enabled(logger(), common::log::Level::info)) {
            const std::string density =
                real_density(info.ppi) ? fmt::format("{:.1f} in", info.height_px / info.ppi) : "nominal density";
            logger()->info("display: {} {}px tall at {} ppi ({}), product {}: {}", reading.name, info.height_px,
                           info.ppi, density, info.product.value_or("unknown"),
                           is_small_display(info) ? "small" : "not small");
        }
        cache_ = Cached{index, std::move(info)};
    }
    return is_small_display(cache_->info);
}

}  // namespace desktop::display_watch
