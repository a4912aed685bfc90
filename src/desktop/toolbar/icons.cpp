/*
 * Turns an icon's embedded SVG bytes into a wxWidgets bitmap bundle by looking up the text,
 * swapping its stroke colour for the theme's and handing it to the toolkit.
 */
#include "desktop/toolbar/icons.hpp"

#include <cstdint>
#include <span>

#include <wx/settings.h>

namespace desktop::toolbar {

extern const std::span<const std::uint8_t> icon_svgs[icon_count];

std::string_view icon_svg(IconId icon) {
    // The view points into the table and carries its own length, so no terminating zero is needed.
    const std::span<const std::uint8_t> bytes = icon_svgs[static_cast<std::size_t>(icon)];
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string_view theme_colour(bool dark) { return dark ? "#e6e6e6" : "#303030"; }

bool system_appearance_is_dark() { return wxSystemSettings::GetAppearance().IsDark(); }

std::string recolour_svg(std::string_view svg, std::string_view colour) {
    constexpr std::string_view current = "stroke=\"currentColor\"";
    std::string replacement = "stroke=\"";
    replacement += colour;
    replacement += '"';
    std::string out;
    out.reserve(svg.size());
    for (std::size_t at = 0;;) {
        const std::size_t found = svg.find(current, at);
        if (found == std::string_view::npos) {
            out.append(svg.substr(at));
            return out;
        }
        out.append(svg.substr(at, found - at));
        out += replacement;
        // The search goes on behind the match in the source text, so inserted colours are never
        // scanned again.
        at = found + current.size();
    }
}

std::optional<wxBitmapBundle> svg_icon_bundle(IconId icon, int size, bool dark) {
    const std::string svg = recolour_svg(icon_svg(icon), theme_colour(dark));
    // FromSVG takes a C string here and would stop at an embedded zero, so such a text is refused.
    if (svg.find('\0') != std::string::npos) return std::nullopt;
    wxBitmapBundle bundle = wxBitmapBundle::FromSVG(svg.c_str(), wxSize(size, size));
    if (!bundle.IsOk()) return std::nullopt;
    return bundle;
}

}  // namespace desktop::toolbar
