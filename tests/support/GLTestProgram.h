#pragma once
#include <GLES2/gl2.h>
#include <cstdint>
#include <vector>

class GFXDeviceContext;

// A small textured program for drawing tests, linked with the engine's attribute slots
// (aPosition 0, aTexCoord0 5) and sampler uFPTexture0. Positions are drawn as given (clip
// space); each fragment is the texture's colour. Bind puts it on a context with its sampler
// table and stand-in location tables, so the context's draws run.
class GLTestProgram
{
public:
    GLTestProgram();
    ~GLTestProgram();
    GLTestProgram(const GLTestProgram&) = delete;
    GLTestProgram& operator=(const GLTestProgram&) = delete;

    bool   IsValid() const { return m_program != 0; }
    GLuint GetName() const { return m_program; }
    void   Bind(GFXDeviceContext* context) const;

    // RGBA bytes of a texture's level 0, read through a framebuffer (rows bottom first).
    static std::vector<uint8_t> ReadTexture(GLuint texture, int width, int height);

private:
    GLuint  m_program;
    int32_t m_samplers[8];
    // Location tables in which the program uses nothing, as the uniform upload reads them.
    int32_t m_vertexTable[96];
    int32_t m_fragmentTable[192];
};
