#pragma once
// Draws a frame into a rectangle of the current GL context: one triangle, a
// texture sized to the frame, nearest sampling and scanline gaps computed per
// fragment. Built once a context is current; releases its objects when
// dropped (the context must be current then, as it is on the GUI thread).

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/presentation/gl_functions.hpp"
#include "desktop/presentation/picture_rect.hpp"

namespace desktop::presentation {

class GlPresenter {
public:
    // None when a shader does not compile or the program does not link (both
    // logged) or GL gives no program.
    static std::unique_ptr<GlPresenter> build(std::shared_ptr<const GlFunctions> gl);
    ~GlPresenter();
    GlPresenter(const GlPresenter&) = delete;
    GlPresenter& operator=(const GlPresenter&) = delete;

    // Uploads the frame (RGB, packed rows), clears the canvas to black and
    // draws the frame into `rect` (origin top left) of a canvas_w × canvas_h
    // drawable with gap rows at `dim` brightness.
    void draw(const std::uint8_t* frame, std::uint64_t frame_w, std::uint64_t frame_h, int canvas_w, int canvas_h,
              const PictureRect& rect, float dim);

    // Clears the whole canvas_w × canvas_h drawable to black.
    void clear(int canvas_w, int canvas_h);

    // Forgets the GL names without deleting them: their context is gone.
    void abandon() { program_ = vertex_array_ = texture_ = 0; }

    // The context's OpenGL version, major × 10 + minor.
    int gl_version() const { return gl_->version; }
    std::uint64_t tex_w() const { return tex_w_; }
    std::uint64_t tex_h() const { return tex_h_; }

private:
    explicit GlPresenter(std::shared_ptr<const GlFunctions> gl) : gl_(std::move(gl)) {}

    std::optional<GLint> src_h_loc_;
    std::optional<GLint> dst_h_loc_;
    std::optional<GLint> dst_w_loc_;
    std::optional<GLint> dim_loc_;
    std::shared_ptr<const GlFunctions> gl_;
    std::uint64_t tex_w_ = 0;
    std::uint64_t tex_h_ = 0;
    GLuint program_ = 0;
    GLuint vertex_array_ = 0;
    GLuint texture_ = 0;
};

}  // namespace desktop::presentation
