#pragma once
// What every overlay page shares: the frame around a page, its text styles,
// and the focus layer. A page keeps the index of its focused button; Up and
// Down move it over the enabled buttons in drawing order, wrapping; Activate
// or a typed Enter activates the focused button. The GUI library's own
// navigation is off and sees no key events.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct ImFont;

namespace overlay::widgets {

// Navigation codes of the overlay's input.
enum NavCode : std::uint8_t { Up = 0, Down = 1, Left = 2, Right = 3, Activate = 4, Back = 5 };

// Typed input at and above kEditKeyBase is an edit key.
inline constexpr std::uint32_t kEditKeyBase = 0x110000;
inline constexpr std::uint32_t kKeyBackspace = 0x110000;
inline constexpr std::uint32_t kKeyDelete = 0x110001;
inline constexpr std::uint32_t kKeyEnter = 0x110002;
inline constexpr std::uint32_t kKeyEscape = 0x110003;
inline constexpr std::uint32_t kKeyLeft = 0x110004;
inline constexpr std::uint32_t kKeyRight = 0x110005;
inline constexpr std::uint32_t kKeyUp = 0x110006;
inline constexpr std::uint32_t kKeyDown = 0x110007;
inline constexpr std::uint32_t kKeyHome = 0x110008;
inline constexpr std::uint32_t kKeyEnd = 0x110009;

// One frame's input of a page.
struct FrameInput {
    std::span<const std::uint8_t> codes;   // navigation codes, in arrival order
    std::span<const std::uint32_t> typed;  // typed characters and edit keys
};

bool has_code(std::span<const std::uint8_t> codes, NavCode code);

// +1 with Right and no Left, −1 with Left and no Right, else 0.
std::int32_t horizontal_direction(std::span<const std::uint8_t> codes);

// What the focus layer takes from a frame: the net Up/Down steps (the codes
// and the typed arrow keys) and whether the focused button is activated
// (Activate, or a typed Enter).
struct FocusKeys {
    std::int32_t moves = 0;
    bool activate = false;
};
FocusKeys focus_keys(const FrameInput& input);

// A page's focus for one frame, worked out before the page is drawn from the
// enabled flags of its buttons in drawing order. While `focus_applied` is
// clear, the `wanted` button (clamped to the last) takes the focus when it is
// enabled, and the flag is set. Then `moves` steps over the enabled buttons,
// wrapping; from no focus, Down starts at the first enabled button and Up at
// the last. `focus` keeps the index; the result is none when no enabled
// button holds the focus (then `focus` is unchanged).
std::optional<std::uint64_t> resolve_focus(std::span<const bool> enabled, std::uint64_t& focus, bool& focus_applied,
                                           std::uint64_t wanted, std::int32_t moves);
// The same over `count` buttons that are all enabled.
std::optional<std::uint64_t> resolve_focus(std::uint64_t count, std::uint64_t& focus, bool& focus_applied,
                                           std::uint64_t wanted, std::int32_t moves);

// The fonts of the text styles; set by whoever builds the font atlas. A null
// font is the current one.
struct PageFonts {
    ImFont* heading = nullptr;
    ImFont* monospace = nullptr;
    ImFont* small = nullptr;
};
PageFonts& page_fonts();

enum class HeadingTone : std::uint8_t { Normal, Warning, Error };

// Content widths in points.
inline constexpr float kMenuWidth = 260.0f;
inline constexpr float kPageWidth = 420.0f;

// A floating page with a fixed identity, centred on the window, framed, with
// content `width` points wide. end_page closes it.
void begin_page(const char* id, float width);
void end_page();

void heading(std::string_view text, HeadingTone tone = HeadingTone::Normal);
void label(std::string_view text);
void weak_label(std::string_view text);
void monospace_label(std::string_view text);
void separator();

// A full-width button of the focus layer: drawn highlighted when focused (and
// scrolled into view) or `selected`, greyed when disabled. True when it is
// enabled, focused and `activate` is set.
bool page_button(std::string_view text, bool focused, bool activate, bool enabled = true, bool selected = false);
// The same at its natural width, for a row of buttons (SameLine between them).
bool row_button(std::string_view text, bool focused, bool activate, bool enabled = true, bool selected = false);

}  // namespace overlay::widgets
