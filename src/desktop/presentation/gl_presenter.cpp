/*
 * Draws an RGB frame as a textured picture with one shader program. build compiles and links the
 * shaders and creates the texture and vertex array; draw uploads the frame, clears the canvas to
 * black and fills the picture rectangle, where the fragment shader picks texels and dims scanline
 * gaps. The presenter owns these GL objects and calls OpenGL through the table it was given, so
 * building, drawing and destroying it need the same context current.
 */
#include "desktop/presentation/gl_presenter.hpp"

#include <string>

#include "common/log.hpp"

namespace desktop::presentation {

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::gl_present");
    return log;
}

// One triangle over the viewport from gl_VertexID; v runs top to bottom so
// the frame's first row shows at the top.
constexpr const char* kVertexShader = R"(#version 330 core
out vec2 uv;
void main() {
    float x = float((gl_VertexID & 1) << 2) - 1.0;
    float y = float((gl_VertexID & 2) << 1) - 1.0;
    uv = vec2((x + 1.0) * 0.5, 1.0 - (y + 1.0) * 0.5);
    gl_Position = vec4(x, y, 0.0, 1.0);
}
)";

// Destination pixel (rx, ry) shows source texel (rx·src_w/dst_w,
// ry·src_h/dst_h) in integers, as the software path's maps do; a row that
// repeats the source row above it is a scanline gap.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 uv;
uniform sampler2D frame;
uniform float src_h;
uniform float dst_h;
uniform float dst_w;
uniform float dim;
out vec4 colour;
int source_row(int ry, int rows, int dest) { return min(rows - 1, ry * rows / dest); }
void main() {
    int dest_h = max(int(dst_h), 1);
    int dest_w = max(int(dst_w), 1);
    int rows = int(src_h);
    int cols = textureSize(frame, 0).x;
    int ry = clamp(int(floor(uv.y * dst_h)), 0, dest_h - 1);
    int rx = clamp(int(floor(uv.x * dst_w)), 0, dest_w - 1);
    int sy = source_row(ry, rows, dest_h);
    vec3 rgb = texelFetch(frame, ivec2(min(cols - 1, rx * cols / dest_w), sy), 0).rgb;
    if (dim < 1.0 && ry > 0 && sy == source_row(ry - 1, rows, dest_h)) rgb *= dim;
    colour = vec4(rgb, 1.0);
}
)";

// Asks for the length first, then fetches the text into a buffer of that size. The reported length
// counts the terminating null, so the string is cut to what was written; no log gives an empty
// string.
std::string info_log(const GlFunctions& gl, GLuint name, bool program) {
    GLint length = 0;
    (program ? gl.get_program_iv : gl.get_shader_iv)(name, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    GLsizei written = 0;
    if (length > 0) (program ? gl.get_program_info_log : gl.get_shader_info_log)(name, length, &written, text.data());
    text.resize(static_cast<std::size_t>(written > 0 ? written : 0));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

std::optional<GLint> uniform(const GlFunctions& gl, GLuint program, const char* name) {
    const GLint location = gl.get_uniform_location(program, name);
    // OpenGL answers -1 for a name the linked program does not use. draw() skips such a uniform.
    if (location < 0) return std::nullopt;
    return location;
}

std::string gl_text(const GlFunctions& gl, GLenum name) {
    const GLubyte* text = gl.get_string(name);
    // A null answer must not reach the std::string constructor.
    return text ? reinterpret_cast<const char*>(text) : "?";
}

}  // namespace

std::unique_ptr<GlPresenter> GlPresenter::build(std::shared_ptr<const GlFunctions> functions) {
    // Refers to the table, not to the pointer, so it stays valid when the pointer moves into the
    // presenter below.
    const GlFunctions& gl = *functions;
    // Owns the program from here, so a failed build deletes it.
    std::unique_ptr<GlPresenter> presenter(new GlPresenter(std::move(functions)));
    presenter->program_ = gl.create_program();
    if (presenter->program_ == 0) return nullptr;
    GLuint shaders[2] = {0, 0};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    const char* sources[2] = {kVertexShader, kFragmentShader};
    for (int i = 0; i < 2; ++i) {
        shaders[i] = gl.create_shader(types[i]);
        gl.shader_source(shaders[i], 1, &sources[i], nullptr);
        gl.compile_shader(shaders[i]);
        GLint compiled = GL_FALSE;
        gl.get_shader_iv(shaders[i], GL_COMPILE_STATUS, &compiled);
        if (compiled == GL_FALSE) {
            logger()->warn("gl: shader compile failed: {}", info_log(gl, shaders[i], false));
            // Deletes the shaders made so far, including the failed one. If the second fails, the
            // first is still attached and disappears with the program, which the presenter deletes
            // on return.
            for (int k = 0; k <= i; ++k) gl.delete_shader(shaders[k]);
            return nullptr;
        }
        gl.attach_shader(presenter->program_, shaders[i]);
    }
    gl.link_program(presenter->program_);
    // A linked program no longer needs its shader objects. They go before the status is read, so a
    // failed link frees them too.
    for (GLuint shader : shaders) {
        gl.detach_shader(presenter->program_, shader);
        gl.delete_shader(shader);
    }
    GLint linked = GL_FALSE;
    gl.get_program_iv(presenter->program_, GL_LINK_STATUS, &linked);
    if (linked == GL_FALSE) {
        logger()->warn("gl: program link failed: {}", info_log(gl, presenter->program_, true));
        return nullptr;
    }
    // The vertex shader reads no attributes, but a core profile still refuses to draw without a
    // vertex array bound.
    gl.gen_vertex_arrays(1, &presenter->vertex_array_);
    gl.gen_textures(1, &presenter->texture_);
    gl.bind_texture(GL_TEXTURE_2D, presenter->texture_);
    // The default minifying filter expects mipmaps; this texture has none and would count as
    // incomplete.
    gl.tex_parameter_i(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.tex_parameter_i(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.tex_parameter_i(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.tex_parameter_i(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (common::log::enabled(logger(), common::log::Level::info)) {
        logger()->info("gl: {} — {} ({})", gl_text(gl, GL_VERSION), gl_text(gl, GL_RENDERER), gl_text(gl, GL_VENDOR));
    }
    // Locations exist only after linking. The `frame` sampler is not set: it starts at 0, the
    // texture unit that is active by default.
    presenter->src_h_loc_ = uniform(gl, presenter->program_, "src_h");
    presenter->dst_h_loc_ = uniform(gl, presenter->program_, "dst_h");
    presenter->dst_w_loc_ = uniform(gl, presenter->program_, "dst_w");
    presenter->dim_loc_ = uniform(gl, presenter->program_, "dim");
    return presenter;
}

GlPresenter::~GlPresenter() {
    const GlFunctions& gl = *gl_;
    // Names still 0 were never created, as after a build that stopped early.
    if (texture_ != 0) gl.delete_textures(1, &texture_);
    if (vertex_array_ != 0) gl.delete_vertex_arrays(1, &vertex_array_);
    if (program_ != 0) gl.delete_program(program_);
}

void GlPresenter::clear(int canvas_w, int canvas_h) {
    const GlFunctions& gl = *gl_;
    // A scissor box left enabled would limit the clear to its area; the viewport does not limit
    // it.
    gl.disable(GL_SCISSOR_TEST);
    gl.viewport(0, 0, canvas_w, canvas_h);
    gl.clear_color(0.0f, 0.0f, 0.0f, 1.0f);
    gl.clear(GL_COLOR_BUFFER_BIT);
}

void GlPresenter::draw(const std::uint8_t* frame, std::uint64_t frame_w, std::uint64_t frame_h, int canvas_w,
                       int canvas_h, const PictureRect& rect, float dim) {
    const GlFunctions& gl = *gl_;
    const auto fw = static_cast<GLsizei>(frame_w);
    const auto fh = static_cast<GLsizei>(frame_h);
    gl.bind_texture(GL_TEXTURE_2D, texture_);
    // Rows are packed: 321 pixels are 963 bytes, and the default alignment of 4 would step 964 and
    // skew the picture.
    gl.pixel_store_i(GL_UNPACK_ALIGNMENT, 1);
    // A frame of the same size reuses the texture's storage; another size, or the first frame,
    // allocates it anew.
    if (tex_w_ == frame_w && tex_h_ == frame_h) {
        gl.tex_sub_image_2d(GL_TEXTURE_2D, 0, 0, 0, fw, fh, GL_RGB, GL_UNSIGNED_BYTE, frame);
    } else {
        gl.tex_image_2d(GL_TEXTURE_2D, 0, GL_RGB8, fw, fh, 0, GL_RGB, GL_UNSIGNED_BYTE, frame);
        tex_w_ = frame_w;
        tex_h_ = frame_h;
    }
    // Blackens the bars around the picture. It also sets the viewport to the whole canvas, so the
    // picture's viewport must follow.
    clear(canvas_w, canvas_h);
    const std::uint64_t bottom = rect.y + rect.h;
    // OpenGL counts y from the bottom: canvas height 600, y 10 and h 560 give 600 - 570 = 30. A
    // picture reaching below the canvas gets 0, as the unsigned subtraction would wrap.
    const auto yb = bottom > static_cast<std::uint64_t>(canvas_h) ? 0 : static_cast<GLint>(canvas_h - bottom);
    gl.viewport(static_cast<GLint>(rect.x), yb, static_cast<GLsizei>(rect.w), static_cast<GLsizei>(rect.h));
    // Must precede the uniforms, which are set on the program in use.
    gl.use_program(program_);
    if (src_h_loc_) gl.uniform_1f(*src_h_loc_, static_cast<float>(frame_h));
    if (dst_h_loc_) gl.uniform_1f(*dst_h_loc_, static_cast<float>(rect.h));
    if (dst_w_loc_) gl.uniform_1f(*dst_w_loc_, static_cast<float>(rect.w));
    // With 256 rows shown on 512, rows 100 and 101 both take source row 50, so 101 is the gap that
    // a value below 1 darkens.
    if (dim_loc_) gl.uniform_1f(*dim_loc_, dim);
    gl.bind_vertex_array(vertex_array_);
    // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), a triangle that covers the whole
    // viewport without a seam.
    gl.draw_arrays(GL_TRIANGLES, 0, 3);
}

}  // namespace desktop::presentation
