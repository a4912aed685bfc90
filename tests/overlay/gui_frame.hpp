#pragma once
// A GUI context of the overlay's library for page tests: a fixed screen, the
// default font, frames run without painting.

#include <imgui.h>

namespace overlay_test {

class GuiFrame {
public:
    explicit GuiFrame(float width = 1280.0f, float height = 800.0f) : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int atlas_width = 0;
        int atlas_height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
    }
    ~GuiFrame() { ImGui::DestroyContext(context_); }
    GuiFrame(const GuiFrame&) = delete;
    GuiFrame& operator=(const GuiFrame&) = delete;

    // Runs `page` inside one frame and gives back what it returns.
    template <typename Page>
    auto operator()(Page&& page) {
        ImGui::NewFrame();
        if constexpr (std::is_void_v<decltype(page())>) {
            page();
            ImGui::Render();
        } else {
            auto result = page();
            ImGui::Render();
            return result;
        }
    }

private:
    ImGuiContext* context_;
};

}  // namespace overlay_test
