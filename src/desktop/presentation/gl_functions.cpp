/*
 * Builds the table of OpenGL calls that the presenter goes through instead of calling the library
 * directly. The entries are lambdas without captures, which convert to plain function pointers and
 * forward their arguments unchanged. The caller must have made a context current first, since both
 * the opening check and the version query ask that context.
 */
#include "desktop/presentation/gl_functions.hpp"

namespace desktop::presentation {

std::shared_ptr<const GlFunctions> load_gl_functions() {
    // epoxy's entry points resolve per context on first use; the table calls
    // through them so that it never holds a stale address.
    if (glGetString(GL_VERSION) == nullptr) return nullptr;
    // The initialisers are matched to the members of GlFunctions by position, so a new entry must
    // go at the same place in both. Some entries share a signature, such as gen_vertex_arrays and
    // gen_textures, and the compiler would accept them swapped. The last value is a number read
    // once here, not a call: OpenGL 3.3 gives 33.
    auto gl = std::make_shared<GlFunctions>(GlFunctions{
        [] { return glCreateProgram(); },
        [](GLenum a) { return glCreateShader(a); },
        [](GLuint a, GLsizei b, const GLchar* const* c, const GLint* d) { glShaderSource(a, b, c, d); },
        [](GLuint a) { glCompileShader(a); },
        [](GLuint a, GLenum b, GLint* c) { glGetShaderiv(a, b, c); },
        [](GLuint a, GLsizei b, GLsizei* c, GLchar* d) { glGetShaderInfoLog(a, b, c, d); },
        [](GLuint a, GLuint b) { glAttachShader(a, b); },
        [](GLuint a) { glLinkProgram(a); },
        [](GLuint a, GLuint b) { glDetachShader(a, b); },
        [](GLuint a) { glDeleteShader(a); },
        [](GLuint a, GLenum b, GLint* c) { glGetProgramiv(a, b, c); },
        [](GLuint a, GLsizei b, GLsizei* c, GLchar* d) { glGetProgramInfoLog(a, b, c, d); },
        [](GLsizei a, GLuint* b) { glGenVertexArrays(a, b); },
        [](GLsizei a, GLuint* b) { glGenTextures(a, b); },
        [](GLenum a, GLuint b) { glBindTexture(a, b); },
        [](GLenum a, GLenum b, GLint c) { glTexParameteri(a, b, c); },
        [](GLenum a) { return glGetString(a); },
        [](GLuint a, const GLchar* b) { return glGetUniformLocation(a, b); },
        [](GLenum a, GLint b) { glPixelStorei(a, b); },
        [](GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h, const void* i) {
            glTexImage2D(a, b, c, d, e, f, g, h, i);
        },
        [](GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h, const void* i) {
            glTexSubImage2D(a, b, c, d, e, f, g, h, i);
        },
        [](GLenum a) { glDisable(a); },
        [](GLint a, GLint b, GLsizei c, GLsizei d) { glViewport(a, b, c, d); },
        [](GLfloat a, GLfloat b, GLfloat c, GLfloat d) { glClearColor(a, b, c, d); },
        [](GLbitfield a) { glClear(a); },
        [](GLuint a) { glUseProgram(a); },
        [](GLint a, GLfloat b) { glUniform1f(a, b); },
        [](GLuint a) { glBindVertexArray(a); },
        [](GLenum a, GLint b, GLsizei c) { glDrawArrays(a, b, c); },
        [](GLsizei a, const GLuint* b) { glDeleteTextures(a, b); },
        [](GLsizei a, const GLuint* b) { glDeleteVertexArrays(a, b); },
        [](GLuint a) { glDeleteProgram(a); },
        epoxy_gl_version(),
    });
    return gl;
}

}  // namespace desktop::presentation
