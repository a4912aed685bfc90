/*
 * Draws pages with Dear ImGui but keeps its own button focus instead of using ImGui's navigation.
 * run_frame turns codes and typed keys into moves and an activation, then calls the page code,
 * which draws between begin_page and end_page. begin_page moves the focus over the buttons
 * recorded last time, button compares each label with that record, and end_page settles the focus
 * again where the buttons differed and stores the new record. Layout is in points, and the fonts
 * are rebuilt when the pixels per point change.
 */
#include "overlay/ui.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <span>

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

namespace overlay {

// DejaVu Sans, then DejaVu Sans Mono.
extern const std::span<const std::uint8_t> dejavu_fonts[2];

namespace {

// Sizes in points of the four text styles.
constexpr float kBodySize = 15.0f;
constexpr float kHeadingSize = 20.0f;
constexpr float kSmallSize = 12.5f;

// Latin-1, the punctuation, arrows, the minus sign, check marks and the
// triangles the pages use.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x2010, 0x2027, 0x2030, 0x203A, 0x2190, 0x2193, 0x2212, 0x2212,
    0x25B2, 0x25BC, 0x2713, 0x2718, 0,
};

ImVec4 tone_colour(Tone tone) {
    switch (tone) {
        case Tone::Weak: return ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];
        case Tone::Warning: return ImVec4(1.0f, 0.76f, 0.28f, 1.0f);
        case Tone::Error: return ImVec4(1.0f, 0.42f, 0.40f, 1.0f);
        case Tone::Normal: break;
    }
    return ImGui::GetStyle().Colors[ImGuiCol_Text];
}

}  // namespace

Ui::Ui() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // The context only borrows this atlas, so the destructor frees it separately, after the
    // context.
    atlas_ = IM_NEW(ImFontAtlas)();
    context_ = ImGui::CreateContext(atlas_);
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags = ImGuiConfigFlags_NoMouseCursorChange;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 8.0f;
    style.WindowPadding = ImVec2(14.0f, 12.0f);
    style.FrameRounding = 4.0f;
    style.FramePadding = ImVec2(10.0f, 6.0f);
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.ButtonTextAlign = ImVec2(0.0f, 0.5f);
    style.WindowBorderSize = 1.0f;
    style.Colors[ImGuiCol_WindowBg].w = 0.94f;
    ImGui::SetCurrentContext(previous);
}

Ui::~Ui() {
    ImGui::DestroyContext(context_);
    IM_DELETE(atlas_);
}

void Ui::make_current() { ImGui::SetCurrentContext(context_); }

// Kept above zero, since frame sizes and the font scale are divided by the pixels per point.
void Ui::set_native_pixels_per_point(float ppp) { native_ppp_ = std::max(ppp, 0.01f); }

void Ui::set_zoom_factor(float zoom) { zoom_ = std::max(zoom, 0.01f); }

ImFontAtlas& Ui::atlas() { return *atlas_; }

ImFont* Ui::font(TextStyle style) { return fonts_[static_cast<int>(style)]; }

// Rasterises each style at its size in pixels and scales the text back to points, which keeps
// glyphs sharp: at 2 pixels per point the body font is built at 30 pixels and drawn at a scale of
// 0.5, so it still measures 15 points. It needs this Ui's context current and must run outside a
// frame, as ImGui locks the atlas during one.
void Ui::build_fonts() {
    const float ppp = pixels_per_point();
    atlas_->Clear();
    ImFontConfig config;
    // The font bytes belong to the program, so the atlas must not free them.
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 2;
    config.OversampleV = 1;
    const auto add = [&](const std::span<const std::uint8_t> data, float points) {
        return atlas_->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()), static_cast<int>(data.size()),
                                            points * ppp, &config, kGlyphRanges);
    };
    fonts_[static_cast<int>(TextStyle::Body)] = add(dejavu_fonts[0], kBodySize);
    fonts_[static_cast<int>(TextStyle::Heading)] = add(dejavu_fonts[0], kHeadingSize);
    fonts_[static_cast<int>(TextStyle::Small)] = add(dejavu_fonts[0], kSmallSize);
    fonts_[static_cast<int>(TextStyle::Monospace)] = add(dejavu_fonts[1], kBodySize);
    atlas_->Build();
    ImGui::GetIO().FontDefault = fonts_[0];
    ImGui::GetIO().FontGlobalScale = 1.0f / ppp;
    atlas_ppp_ = ppp;
    ++atlas_generation_;
}

void Ui::run_frame(int physical_w, int physical_h, std::span<const std::uint8_t> codes,
                   std::span<const std::uint32_t> typed, const std::function<void()>& ui) {
    make_current();
    if (pixels_per_point() != atlas_ppp_) build_fonts();
    const float ppp = pixels_per_point();
    ImGuiIO& io = ImGui::GetIO();
    // A canvas of 1920 by 1080 at 2 pixels per point is laid out as 960 by 540 points; the
    // framebuffer scale turns that back into pixels.
    io.DisplaySize = ImVec2(std::max(physical_w, 0) / ppp, std::max(physical_h, 0) / ppp);
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    io.DeltaTime = 1.0f / 50.0f;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);

    moves_.clear();
    activate_ = false;
    for (const std::uint8_t code : codes) {
        if (code == kNavUp) moves_.push_back(-1);
        if (code == kNavDown) moves_.push_back(1);
        if (code == kNavActivate) activate_ = true;
    }
    for (const std::uint32_t value : typed) {
        if (value == kKeyUp) moves_.push_back(-1);
        if (value == kKeyDown) moves_.push_back(1);
        if (value == kKeyEnter) activate_ = true;
    }

    // Raised before the page code runs, as begin_page compares it with the frame the page was last
    // drawn in.
    ++frame_number_;
    ImGui::NewFrame();
    ui();
    ImGui::Render();
    frame_done_ = true;
}

ImDrawData* Ui::draw_data() {
    if (!frame_done_) return nullptr;
    make_current();
    return ImGui::GetDrawData();
}

// Steps over disabled buttons and wraps at both ends: with buttons enabled, disabled, enabled and
// the focus on 0, a move of 1 lands on 2 and the next one on 0. Without a focus, a move down finds
// the first enabled button and a move up the last. With no moves the focus comes back as it was,
// even on a disabled button.
int Ui::move_focus(int focus, std::span<const int> moves, const std::vector<bool>& enabled) {
    const int count = static_cast<int>(enabled.size());
    // With no enabled button the search loop below would not end.
    if (std::find(enabled.begin(), enabled.end(), true) == enabled.end()) return -1;
    for (const int move : moves) {
        int at = focus;
        if (at < 0 || at >= count) at = move > 0 ? -1 : count;
        do {
            at = (at + move + count) % count;
        } while (!enabled[static_cast<std::size_t>(at)]);
        focus = at;
    }
    return focus;
}

void Ui::begin_page(std::string_view id, float width) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A page larger than the screen is narrowed to it and scrolls down.
    const float fitted = std::max(std::min(width, io.DisplaySize.x - 2.0f * ImGui::GetStyle().WindowPadding.x), 1.0f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), io.DisplaySize);
    ImGui::SetNextWindowContentSize(ImVec2(fitted, 0.0f));
    const std::string name(id);
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + fitted);
    page_width_ = fitted;

    auto found = records_.find(id);
    if (found == records_.end()) found = records_.emplace(name, FocusRecord{}).first;
    page_ = &found->second;
    drawn_.clear();
    drawn_labels_.clear();
    requested_ = -1;
    stale_ = false;
    unsettled_ = false;
    // Also takes up an activation that the page's last frame held back.
    page_activate_ = activate_ || page_->pending_activate;
    page_->pending_activate = false;
    // A page shown again after other pages holds no button it can trust yet.
    if (page_->drawn_in + 1 != frame_number_) page_->labels.clear();
    page_->drawn_in = frame_number_;
    // Moves apply to the buttons the page drew last time. Where this frame's
    // buttons turn out to differ, the focus is settled at the page's end.
    base_focus_ = page_->focus;
    if (!page_->enabled.empty()) page_->focus = move_focus(page_->focus, moves_, page_->enabled);
    // On a page with no recorded buttons the moves cannot be applied yet and wait for end_page.
    resolved_ = moves_.empty() || !page_->enabled.empty();
    last_focused_ = false;
}

void Ui::end_page() {
    if (!resolved_ || stale_ || unsettled_) {
        // Replays the frame's moves over the buttons actually drawn, from the requested button or
        // else from where the focus stood before begin_page moved it.
        page_->focus = move_focus(requested_ >= 0 ? requested_ : base_focus_, moves_, drawn_);
        // An activation no button took waits for the next frame, where the
        // focus is settled.
        page_->pending_activate = page_activate_;
    }
    const int focus = page_->focus;
    // A focus past the last button or on a disabled one is dropped, so the next move starts from
    // an end of the page.
    if (focus < 0 || focus >= static_cast<int>(drawn_.size()) || !drawn_[static_cast<std::size_t>(focus)]) {
        page_->focus = -1;
    }
    page_->enabled = drawn_;
    page_->labels = drawn_labels_;
    page_ = nullptr;
    ImGui::PopTextWrapPos();
    ImGui::End();
}

float Ui::page_height(std::string_view id) { return page_size(id).second; }

// Gives the window's size in points, or zeros when ImGui has no window of that name or does not
// count it as active.
std::pair<float, float> Ui::page_size(std::string_view id) {
    make_current();
    ImGuiWindow* window = ImGui::FindWindowByName(std::string(id).c_str());
    if (window == nullptr || !window->WasActive) return {0.0f, 0.0f};
    return {window->Size.x, window->Size.y};
}

void Ui::heading(std::string_view text, Tone tone) {
    ImGui::PushFont(font(TextStyle::Heading));
    ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(tone));
    // The end pointer is passed because a string_view need not be null-terminated; the text is not
    // read as a format, so a percent sign shows as it is.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void Ui::label(std::string_view text, TextStyle style, Tone tone) {
    ImGui::PushFont(font(style));
    ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(tone));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void Ui::separator() { ImGui::Separator(); }

void Ui::same_line() { ImGui::SameLine(); }

void Ui::progress_bar(float fraction) {
    ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-FLT_MIN, 0.0f), "");
}

void Ui::begin_scroll(std::string_view id) {
    // As tall as its content was last time, at most what the screen leaves.
    const float screen = ImGui::GetIO().DisplaySize.y;
    const float used = ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y;
    const std::string name(id);
    const auto last = scroll_heights_.find(name);
    const float content = last != scroll_heights_.end() ? last->second : screen;
    // On a 600-point screen with 70 used and a padding of 12, room is 540 - 70 - 24 = 446: content
    // of 300 gets 300, content of 900 gets 446 and scrolls. The first showing assumes a full
    // screen of content.
    const float room = std::max(screen * 0.9f - used - ImGui::GetStyle().WindowPadding.y * 2.0f, 60.0f);
    ImGui::BeginChild(name.c_str(), ImVec2(0.0f, std::min(content, room)), false, ImGuiWindowFlags_NoNav);
    // One slot only, so scroll areas cannot be nested.
    scroll_id_ = name;
}

void Ui::end_scroll() {
    // Read before EndChild, while the cursor is still the child's; begin_scroll uses it as the
    // content height next time.
    scroll_heights_[scroll_id_] = ImGui::GetCursorPosY();
    ImGui::EndChild();
}

// Draws a button and reports whether the frame's activation fell on it. Focusable buttons are
// numbered in drawing order, disabled ones included, and each is matched by number with the label
// recorded last time.
bool Ui::button(std::string_view label, const ButtonOptions& options) {
    bool focused = false;
    bool activated = false;
    if (options.focusable && page_ != nullptr) {
        const int index = static_cast<int>(drawn_.size());
        const std::size_t hash = std::hash<std::string_view>{}(label);
        drawn_.push_back(options.enabled);
        drawn_labels_.push_back(hash);
        const auto at = static_cast<std::size_t>(index);
        // A label that differs from the last frame's marks other buttons from
        // here on, except on the button focused then, which may show a new
        // value: holding the focus, it is activated only once its label holds.
        const bool changed = at >= page_->labels.size() || page_->labels[at] != hash;
        if (changed && index != base_focus_) stale_ = true;
        if (options.take_focus && options.enabled) {
            page_->focus = index;
            requested_ = index;
            // The moves then count from the requested button, which is left to end_page, so the
            // button shows no focus in this frame.
            if (!moves_.empty()) resolved_ = false;
        }
        // A focus carried over from the last frame holds only while the
        // buttons are the same ones.
        const bool settled = requested_ == index ? resolved_ : resolved_ && !stale_;
        focused = options.enabled && page_->focus == index && settled;
        // The focused button now reads differently, say "[x]" where it had "[ ]": it keeps the
        // focus, but an activation is held for the next frame.
        const bool tentative = focused && changed && requested_ != index;
        if (tentative) unsettled_ = true;
        if (focused && page_activate_ && !tentative) {
            activated = true;
            page_activate_ = false;
        }
    }
    last_focused_ = focused;

    label_.assign(label);
    // Keeps buttons with the same label apart, as ImGui derives its ids from the label.
    ImGui::PushID(static_cast<int>(drawn_.size()));
    if (!options.enabled) ImGui::BeginDisabled();
    int colours = 0;
    if (options.selected || focused) {
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec4 colour = focused ? style.Colors[ImGuiCol_ButtonActive] : style.Colors[ImGuiCol_HeaderActive];
        ImGui::PushStyleColor(ImGuiCol_Button, colour);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour);
        colours = 2;
    }
    // The result is ignored, as focus and activation were decided above.
    ImGui::Button(label_.c_str(), options.full_width ? ImVec2(-FLT_MIN, 0.0f) : ImVec2(0.0f, 0.0f));
    if (colours != 0) ImGui::PopStyleColor(colours);
    if (!options.enabled) ImGui::EndDisabled();
    ImGui::PopID();
    if (focused) {
        const float rounding = ImGui::GetStyle().FrameRounding;
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin() - ImVec2(2.0f, 2.0f),
                                            ImGui::GetItemRectMax() + ImVec2(2.0f, 2.0f),
                                            ImGui::GetColorU32(ImGuiCol_NavHighlight), rounding, 0, 2.0f);
        // Must follow the button directly: it scrolls to the item just drawn, which keeps the
        // focused button in view.
        ImGui::SetScrollHereY(0.5f);
    }
    return activated;
}

}  // namespace overlay
