#pragma once
// The overlay's GUI context: one Dear ImGui context with its own font atlas
// (DejaVu Sans and Sans Mono, rasterised at the current pixels per point),
// the page frame every overlay page is drawn in, and the overlay's own
// keyboard focus.
//
// Focus: ImGui's navigation is off and ImGui receives no key events. Each page
// keeps a focus index over its buttons in drawing order; Up and Down move it
// to the previous or next enabled button (wrapping), Activate activates the
// focused button, which is drawn highlighted and scrolled into view. A button
// drawn with `take_focus` receives the focus; a disabled button never holds it.
//
// GUI thread only. Every call makes this context ImGui's current one.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "overlay/input/input.hpp"

struct ImGuiContext;
struct ImFont;
struct ImFontAtlas;
struct ImDrawData;

namespace overlay {

using namespace input;

enum class TextStyle : std::uint8_t { Body, Heading, Small, Monospace };
enum class Tone : std::uint8_t { Normal, Weak, Warning, Error };

struct ButtonOptions {
    bool enabled = true;
    // Drawn highlighted (a checked item, the current key or button).
    bool selected = false;
    // This button receives the focus (when enabled).
    bool take_focus = false;
    // Spans the page's width; otherwise sized to its label (buttons in a row).
    bool full_width = true;
    // Takes part in the focus; false for buttons that only the page's own
    // cursor drives (the on-screen keyboard).
    bool focusable = true;
};

class Ui {
public:
    Ui();
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // The display's pixels per point (the host's display scale) and the zoom
    // on top of it; the layout runs at their product.
    float native_pixels_per_point() const { return native_ppp_; }
    void set_native_pixels_per_point(float ppp);
    float zoom_factor() const { return zoom_; }
    void set_zoom_factor(float zoom);
    float pixels_per_point() const { return native_ppp_ * zoom_; }

    // Runs one frame on a physical_w × physical_h screen: `ui` draws the
    // pages; the frame's draw data is then ready for the painter. `codes` and
    // `typed` drive the focus (Up, Down, the typed arrows; Activate, Enter).
    void run_frame(int physical_w, int physical_h, std::span<const std::uint8_t> codes,
                   std::span<const std::uint32_t> typed, const std::function<void()>& ui);
    // The last frame's shapes, tessellated at pixels_per_point; none before a frame.
    ImDrawData* draw_data();
    // Counts font atlas rebuilds; the painter uploads the atlas again when it changes.
    std::uint64_t atlas_generation() const { return atlas_generation_; }
    ImFontAtlas& atlas();
    ImFont* font(TextStyle style);
    ImGuiContext* context() { return context_; }

    // A page: a floating area with a fixed identity centred on the screen,
    // content `width` points wide, or the screen's width where that is less;
    // taller than the screen, it scrolls. Everything between begin_page and
    // end_page belongs to the page's focus.
    void begin_page(std::string_view id, float width);
    void end_page();
    // The height in points of a page's area after the last frame; 0 when the
    // page was not drawn.
    float page_height(std::string_view id);
    // Its width and height in points, likewise.
    std::pair<float, float> page_size(std::string_view id);

    void heading(std::string_view text, Tone tone = Tone::Normal);
    void label(std::string_view text, TextStyle style = TextStyle::Body, Tone tone = Tone::Normal);
    void separator();
    // The next widget goes on the same line as the last one.
    void same_line();
    void progress_bar(float fraction);
    // A vertical scroll area filling the rest of the page (at most the screen).
    void begin_scroll(std::string_view id);
    void end_scroll();

    // True when this button is activated: it holds the focus and the frame
    // activates.
    bool button(std::string_view label, const ButtonOptions& options = {});
    // The last button holds the focus.
    bool focused() const { return last_focused_; }

private:
    struct FocusRecord {
        int focus = -1;                   // button index in drawing order, -1 none
        std::vector<bool> enabled;        // the buttons of the last frame
        std::vector<std::size_t> labels;  // their labels' hashes
        bool pending_activate = false;
        std::uint64_t drawn_in = 0;       // the frame that drew the page last
    };

    void make_current();
    void build_fonts();
    static int move_focus(int focus, std::span<const int> moves, const std::vector<bool>& enabled);

    ImGuiContext* context_ = nullptr;
    ImFontAtlas* atlas_ = nullptr;
    ImFont* fonts_[4] = {};
    float native_ppp_ = 1.0f;
    float zoom_ = 1.0f;
    float atlas_ppp_ = 0.0f;
    std::uint64_t atlas_generation_ = 0;
    bool frame_done_ = false;
    std::uint64_t frame_number_ = 0;

    // This frame's focus input.
    std::vector<int> moves_;  // -1 up, +1 down
    bool activate_ = false;

    // The open page.
    std::map<std::string, FocusRecord, std::less<>> records_;
    FocusRecord* page_ = nullptr;
    std::vector<bool> drawn_;
    std::vector<std::size_t> drawn_labels_;
    bool page_activate_ = false;
    int requested_ = -1;
    int base_focus_ = -1;   // the focus before this frame's moves
    bool resolved_ = true;  // the focus reflects this frame's moves
    bool stale_ = false;    // the buttons differ from the last frame's from here on
    bool unsettled_ = false;  // the focused button's label changed
    bool last_focused_ = false;
    float page_width_ = 0.0f;
    std::string label_;
    std::map<std::string, float, std::less<>> scroll_heights_;
    std::string scroll_id_;
};

}  // namespace overlay
