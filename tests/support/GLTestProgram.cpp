/*
 * Builds a small program in the constructor and keeps it only if both shaders compile and the link
 * succeeds, so a failure shows as program name 0. Bind hands that name and the sampler and
 * location tables to a device context, and ReadTexture brings drawn bytes back for comparison. GL
 * calls run in the constructor, the destructor and ReadTexture, so a context must be current for
 * each.
 */
#include "support/GLTestProgram.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include <cstddef>

namespace
{
const char* const kVertex =
    "attribute vec3 aPosition;\n"
    "attribute vec2 aTexCoord0;\n"
    "varying vec2 vTexCoord0;\n"
    "void main() { vTexCoord0 = aTexCoord0; gl_Position = vec4(aPosition, 1.0); }\n";
const char* const kFragment =
    "precision mediump float;\n"
    "uniform sampler2D uFPTexture0;\n"
    "varying vec2 vTexCoord0;\n"
    "void main() { gl_FragColor = texture2D(uFPTexture0, vTexCoord0); }\n";

GLuint Compile(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}
}

// Sampler slots start at -1, the location GL ignores; a successful link then fills slot 0 alone.
GLTestProgram::GLTestProgram() : m_program(0), m_samplers{-1, -1, -1, -1, -1, -1, -1, -1}
{
    for (int32_t& location : m_vertexTable) location = -1;
    for (int32_t& location : m_fragmentTable) location = -1;
    GLuint vertex = Compile(GL_VERTEX_SHADER, kVertex), fragment = Compile(GL_FRAGMENT_SHADER, kFragment);
    if (vertex && fragment)
    {
        GLuint program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        // Attribute bindings take effect at the next link, so both must come before glLinkProgram.
        glBindAttribLocation(program, 0, "aPosition");
        glBindAttribLocation(program, 5, "aTexCoord0");
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok)
        {
            m_program     = program;
            m_samplers[0] = glGetUniformLocation(program, "uFPTexture0");
        }
        else
            glDeleteProgram(program);
    }
    // A shader still attached to the program is only marked here and goes away with it. If just
    // one of the two compiled, this frees that one.
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
}

GLTestProgram::~GLTestProgram()
{
    if (m_program) glDeleteProgram(m_program);
}

void GLTestProgram::Bind(GFXDeviceContext* context) const
{
    context->SetBoundProgram(m_program, m_samplers);
    context->SetProgramTables(m_vertexTable, m_fragmentTable);
}

std::vector<uint8_t> GLTestProgram::ReadTexture(GLuint texture, int width, int height)
{
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // The fill value stays in place if the framebuffer is incomplete, so the result has its full
    // size either way: 32 by 32 gives 4096 bytes.
    std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4, 0x5A);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}
