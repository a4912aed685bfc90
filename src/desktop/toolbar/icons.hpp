#pragma once
// The program's line-art icons: SVG texts drawn in one theme colour.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <wx/bmpbndl.h>

namespace desktop::toolbar {

enum class IconId : std::uint8_t {
    Open = 0,
    Reset = 1,
    Power = 2,  // reserved: shown nowhere
    Screenshot = 3,
    Pause = 4,
    Play = 5,
    Stop = 6,
    Rewind = 7,
    Step = 8,
    StepOver = 9,
    StepBack = 10,
    Breakpoint = 11,
    BreakpointClear = 12,
    Symbols = 13,
    Debugger = 14,
    Scanlines = 15,
    Cpu = 16,
};
inline constexpr std::size_t icon_count = 17;
// A command's toolbar icon when it has none.
inline constexpr std::uint8_t no_icon = 255;

// The icon's SVG text, drawn with stroke="currentColor".
std::string_view icon_svg(IconId icon);

// "#e6e6e6" for a dark appearance, else "#303030".
std::string_view theme_colour(bool dark);
// Whether the system appearance is dark; false when it cannot be asked.
bool system_appearance_is_dark();

// The SVG with every stroke="currentColor" drawn in `colour`.
std::string recolour_svg(std::string_view svg, std::string_view colour);

// The icon in the theme colour as a bundle of size × size pixels; none when
// the toolkit cannot build it.
std::optional<wxBitmapBundle> svg_icon_bundle(IconId icon, int size, bool dark);

}  // namespace desktop::toolbar
