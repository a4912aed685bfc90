/*
 * Hands the Ui's finished draw data to Dear ImGui's OpenGL 3 backend. create_overlay_painter
 * starts the backend inside the Ui's own ImGui context, paint draws the latest frame with it, and
 * the destructor shuts it down. The painter keeps a plain pointer to the Ui, so the Ui must
 * outlive it.
 */
#include "overlay/painter.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "common/log.hpp"

namespace overlay {

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("overlay");
    return log;
}

class GlOverlayPainter final : public OverlayPainter {
public:
    explicit GlOverlayPainter(Ui& ui) : ui_(&ui) {}
    ~GlOverlayPainter() override {
        // The backend keeps its state in the current ImGui context, so the Ui's must be selected
        // before the shutdown.
        ImGui::SetCurrentContext(ui_->context());
        ImGui_ImplOpenGL3_Shutdown();
    }

    void paint() override {
        // Null until the first frame has run; otherwise the call also makes the Ui's context
        // current, which the backend calls below rely on.
        ImDrawData* data = ui_->draw_data();
        if (data == nullptr) return;
        ImGui_ImplOpenGL3_NewFrame();
        // build_fonts raises the generation, so a differing number means the texture still holds
        // the previous glyphs.
        if (atlas_generation_ != ui_->atlas_generation()) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            atlas_generation_ = ui_->atlas_generation();
        }
        ImGui_ImplOpenGL3_RenderDrawData(data);
    }

private:
    Ui* ui_;
    std::uint64_t atlas_generation_ = 0;
};

}  // namespace

std::unique_ptr<OverlayPainter> create_overlay_painter(Ui& ui, int gl_version) {
    std::string error;
    if (gl_version < 30) {
        error = fmt::format("the context offers OpenGL {}.{}, the overlay needs 3.0 or later", gl_version / 10,
                            gl_version % 10);
    } else {
        ImGui::SetCurrentContext(ui.context());
        // The renderer picks its shaders from the context's GLSL version.
        if (!ImGui_ImplOpenGL3_Init(gl_version >= 33 ? "#version 330 core" : nullptr)) {
            error = "the OpenGL loader found no entry points";
        }
    }
    if (!error.empty()) {
        logger()->warn("overlay: painter unavailable: {}", error);
        return nullptr;
    }
    return std::make_unique<GlOverlayPainter>(ui);
}

}  // namespace overlay
