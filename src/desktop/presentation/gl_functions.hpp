#pragma once
// The OpenGL entry points the presenter calls, as one table per context.
// Loaded through libepoxy for the current context; tests wrap entries to
// count or alter calls.

#include <epoxy/gl.h>

#include <memory>

namespace desktop::presentation {

struct GlFunctions {
    GLuint (*create_program)();
    GLuint (*create_shader)(GLenum type);
    void (*shader_source)(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* lengths);
    void (*compile_shader)(GLuint shader);
    void (*get_shader_iv)(GLuint shader, GLenum name, GLint* value);
    void (*get_shader_info_log)(GLuint shader, GLsizei size, GLsizei* length, GLchar* log);
    void (*attach_shader)(GLuint program, GLuint shader);
    void (*link_program)(GLuint program);
    void (*detach_shader)(GLuint program, GLuint shader);
    void (*delete_shader)(GLuint shader);
    void (*get_program_iv)(GLuint program, GLenum name, GLint* value);
    void (*get_program_info_log)(GLuint program, GLsizei size, GLsizei* length, GLchar* log);
    void (*gen_vertex_arrays)(GLsizei count, GLuint* names);
    void (*gen_textures)(GLsizei count, GLuint* names);
    void (*bind_texture)(GLenum target, GLuint texture);
    void (*tex_parameter_i)(GLenum target, GLenum name, GLint value);
    const GLubyte* (*get_string)(GLenum name);
    GLint (*get_uniform_location)(GLuint program, const GLchar* name);
    void (*pixel_store_i)(GLenum name, GLint value);
    void (*tex_image_2d)(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                         GLint border, GLenum format, GLenum type, const void* pixels);
    void (*tex_sub_image_2d)(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                             GLenum format, GLenum type, const void* pixels);
    void (*disable)(GLenum capability);
    void (*viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
    void (*clear_color)(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
    void (*clear)(GLbitfield mask);
    void (*use_program)(GLuint program);
    void (*uniform_1f)(GLint location, GLfloat value);
    void (*bind_vertex_array)(GLuint array);
    void (*draw_arrays)(GLenum mode, GLint first, GLsizei count);
    void (*delete_textures)(GLsizei count, const GLuint* names);
    void (*delete_vertex_arrays)(GLsizei count, const GLuint* names);
    void (*delete_program)(GLuint program);
    int version = 0;  // major × 10 + minor
};

// The table for the context current on this thread; none when glGetString
// does not answer (no current context).
std::shared_ptr<const GlFunctions> load_gl_functions();

}  // namespace desktop::presentation
