/*
 * Draws the widgets of an overlay page through Dear ImGui and works out the keyboard focus apart
 * from it. A page turns its input into net steps and an activate flag with focus_keys, lets
 * resolve_focus turn the steps into a button index, and passes each button its own focused and
 * activate flags as it draws it. The focus index lives with the caller; the state shared here is
 * the set of fonts in page_fonts, which the text functions read at each call. Widgets belong
 * between begin_page and end_page.
 */
#include "overlay/widgets/widgets.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

namespace overlay::widgets {
namespace {

const ImVec4 kWarningColour{1.0f, 0.74f, 0.26f, 1.0f};
const ImVec4 kErrorColour{1.0f, 0.42f, 0.40f, 1.0f};
// Used both as the distance of the focus outline from the button and as its stroke thickness.
constexpr float kFocusBorder = 2.0f;

// Keeps PushFont and PopFont balanced over a scope; pushed_ remembers whether a null font made the
// constructor skip the push.
class FontScope {
public:
    explicit FontScope(ImFont* font) : pushed_(font != nullptr) {
        if (pushed_) ImGui::PushFont(font);
    }
    ~FontScope() {
        if (pushed_) ImGui::PopFont();
    }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    bool pushed_;
};

void wrapped_text(std::string_view text) {
    // Wrap position 0 wraps at the right edge of the window's content. Passing both ends of the
    // view means the text needs no terminating zero and a "%" in it is plain text.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

// Drawn by hand: the label is shown whole ("##" in a file name is text), and
// the focus layer, not the library, decides what is focused and activated.
bool draw_button(std::string_view text, float width, bool focused, bool activate, bool enabled, bool selected) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A window that skips its items draws nothing, yet the activation is still reported so that
    // the key press is not lost.
    if (window->SkipItems) return enabled && focused && activate;
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const ImVec2 text_size = ImGui::CalcTextSize(begin, end, false);
    const ImVec2 size(width > 0.0f ? width : text_size.x + style.FramePadding.x * 2.0f,
                      text_size.y + style.FramePadding.y * 2.0f);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // ItemSize moves the layout cursor past the button; ItemAdd with id 0 registers the box
    // without an identity. Its result is not used, because a focused button outside the visible
    // part must still reach the scroll call below.
    ImGui::ItemSize(size, style.FramePadding.y);
    ImGui::ItemAdd(box, 0);

    ImGuiCol fill = ImGuiCol_Button;
    // Selection wins over focus for the fill; a button that is both still shows its focus by the
    // outline.
    if (selected) {
        fill = ImGuiCol_ButtonActive;
    } else if (focused && enabled) {
        fill = ImGuiCol_ButtonHovered;
    }
    const float alpha = enabled ? 1.0f : style.DisabledAlpha;
    ImDrawList* draw = window->DrawList;
    draw->AddRectFilled(box.Min, box.Max, ImGui::GetColorU32(fill, alpha), style.FrameRounding);
    if (focused && enabled) {
        draw->AddRect(ImVec2(box.Min.x - kFocusBorder, box.Min.y - kFocusBorder),
                      ImVec2(box.Max.x + kFocusBorder, box.Max.y + kFocusBorder),
                      ImGui::GetColorU32(ImGuiCol_NavHighlight), style.FrameRounding, 0, kFocusBorder);
        // Scrolls only when an edge is cut off, so moving between visible buttons leaves the page
        // still. It refers to the last item laid out, so it has to come after ItemSize.
        if (box.Min.y < window->ClipRect.Min.y || box.Max.y > window->ClipRect.Max.y) ImGui::SetScrollHereY(0.5f);
    }
    // Centres the label, but never closer to the left edge than the padding. With width 260 and
    // padding 8, a label 100 wide starts at 80; one 300 wide starts at 8 and is clipped on the
    // right.
    const float text_x = width > 0.0f ? box.Min.x + std::max(style.FramePadding.x, (size.x - text_size.x) * 0.5f)
                                      : box.Min.x + style.FramePadding.x;
    draw->PushClipRect(box.Min, box.Max, true);
    draw->AddText(ImVec2(text_x, box.Min.y + style.FramePadding.y), ImGui::GetColorU32(ImGuiCol_Text, alpha), begin,
                  end);
    draw->PopClipRect();
    return enabled && focused && activate;
}

template <typename Enabled>
std::optional<std::uint64_t> resolve_focus_over(std::uint64_t count, Enabled enabled, std::uint64_t& focus,
                                                bool& focus_applied, std::uint64_t wanted, std::int32_t moves) {
    if (count == 0) return std::nullopt;
    // While the wanted button is disabled the request stays open, so a later frame can still grant
    // it. A wanted index of 9 among 4 buttons becomes 3.
    if (!focus_applied) {
        const std::uint64_t index = std::min(wanted, count - 1);
        if (enabled(index)) {
            focus = index;
            focus_applied = true;
        }
    }
    bool any_enabled = false;
    // The stepping loop below ends only at an enabled button, so at least one must exist before it
    // starts.
    for (std::uint64_t i = 0; i < count && !any_enabled; ++i) any_enabled = enabled(i);
    if (!any_enabled) return std::nullopt;
    // The stored index can be past the end when the page now has fewer buttons, so the range is
    // tested before the flag.
    const bool holds = focus < count && enabled(focus);
    if (moves == 0) return holds ? std::optional(focus) : std::nullopt;

    // From no focus, Down starts before the first button and Up after the last.
    const auto n = static_cast<std::int64_t>(count);
    std::int64_t at = holds ? static_cast<std::int64_t>(focus) : (moves > 0 ? -1 : n);
    const std::int64_t step = moves > 0 ? 1 : -1;
    // Widened to 64 bits before negating, since the lowest 32-bit value has no positive
    // counterpart.
    for (std::int64_t left = moves > 0 ? moves : -std::int64_t{moves}; left > 0; --left) {
        do {
            // Adding n keeps the remainder from being negative. With 4 buttons, Up from 0 gives
            // -1, then 3; Down from 2 with button 3 disabled passes 3 and stops at 0.
            at = ((at + step) % n + n) % n;
        } while (!enabled(static_cast<std::uint64_t>(at)));
    }
    focus = static_cast<std::uint64_t>(at);
    return focus;
}

}  // namespace

bool has_code(std::span<const std::uint8_t> codes, NavCode code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::int32_t horizontal_direction(std::span<const std::uint8_t> codes) {
    const bool left = has_code(codes, Left);
    const bool right = has_code(codes, Right);
    if (right && !left) return 1;
    if (left && !right) return -1;
    return 0;
}

FocusKeys focus_keys(const FrameInput& input) {
    FocusKeys keys;
    // Opposite steps cancel: two Down and one Up leave +1, whatever their order.
    for (const std::uint8_t code : input.codes) {
        if (code == Up) --keys.moves;
        if (code == Down) ++keys.moves;
        if (code == Activate) keys.activate = true;
    }
    for (const std::uint32_t value : input.typed) {
        if (value == kKeyUp) --keys.moves;
        if (value == kKeyDown) ++keys.moves;
        if (value == kKeyEnter) keys.activate = true;
    }
    return keys;
}

std::optional<std::uint64_t> resolve_focus(std::span<const bool> enabled, std::uint64_t& focus, bool& focus_applied,
                                           std::uint64_t wanted, std::int32_t moves) {
    return resolve_focus_over(enabled.size(), [enabled](std::uint64_t i) { return enabled[i]; }, focus, focus_applied,
                              wanted, moves);
}

std::optional<std::uint64_t> resolve_focus(std::uint64_t count, std::uint64_t& focus, bool& focus_applied,
                                           std::uint64_t wanted, std::int32_t moves) {
    return resolve_focus_over(count, [](std::uint64_t) { return true; }, focus, focus_applied, wanted, moves);
}

PageFonts& page_fonts() {
    // One set for the whole program, returned by reference so that the code building the atlas can
    // fill it in.
    static PageFonts fonts;
    return fonts;
}

void begin_page(const char* id, float width) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // These settings apply to the next window, so they precede Begin. The pivot of one half
    // centres the page at each frame, even as its size changes; the height limit makes a tall page
    // scroll instead of outgrowing the viewport.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowContentSize(ImVec2(width, 0.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, viewport->Size.y));
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollbar);
}

void end_page() {
    // ImGui requires End for each Begin, whatever Begin returned.
    ImGui::End();
}

void heading(std::string_view text, HeadingTone tone) {
    const FontScope font(page_fonts().heading);
    if (tone == HeadingTone::Normal) {
        wrapped_text(text);
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, tone == HeadingTone::Warning ? kWarningColour : kErrorColour);
    wrapped_text(text);
    ImGui::PopStyleColor();
}

void label(std::string_view text) {
    wrapped_text(text);
}

void weak_label(std::string_view text) {
    const FontScope font(page_fonts().small);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    wrapped_text(text);
    ImGui::PopStyleColor();
}

void monospace_label(std::string_view text) {
    const FontScope font(page_fonts().monospace);
    wrapped_text(text);
}

void separator() {
    ImGui::Separator();
}

bool page_button(std::string_view text, bool focused, bool activate, bool enabled, bool selected) {
    return draw_button(text, ImGui::GetContentRegionAvail().x, focused, activate, enabled, selected);
}

bool row_button(std::string_view text, bool focused, bool activate, bool enabled, bool selected) {
    // Width 0 makes draw_button size itself to the label plus padding.
    return draw_button(text, 0.0f, focused, activate, enabled, selected);
}

}  // namespace overlay::widgets
