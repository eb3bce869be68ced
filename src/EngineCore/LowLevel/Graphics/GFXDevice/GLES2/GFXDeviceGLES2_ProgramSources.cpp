// The sources of the GLES2 back-end's programs: hand-written GLSL ES sources of special and
// generic keys, and the stored program texts of special keys.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

namespace
{
constexpr uint32_t kSpecialVertexKeys   = 60;
constexpr uint32_t kSpecialFragmentKeys = 93;

// Special vertex program 9: the clip position and nothing else (the device's own full-screen
// drawing).
const char* const kSpecialVertex9 =
    "attribute highp vec4 aPosition;\n"
    "uniform highp vec4 uVPModelViewProjRow0;\n"
    "uniform highp vec4 uVPModelViewProjRow1;\n"
    "uniform highp vec4 uVPModelViewProjRow2;\n"
    "uniform highp vec4 uVPModelViewProjRow3;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = vec4(dot(uVPModelViewProjRow0, aPosition), dot(uVPModelViewProjRow1, aPosition),\n"
    "                       dot(uVPModelViewProjRow2, aPosition), dot(uVPModelViewProjRow3, aPosition));\n"
    "}\n";

// Special fragment program 43: opaque black.
const char* const kSpecialFragment43 =
    "void main()\n"
    "{\n"
    "    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "}\n";

const char* SpecialVertexSource(uint32_t number)
{
    switch (number)
    {
    case 9:  return kSpecialVertex9;
    default: return "";
    }
}

const char* SpecialFragmentSource(uint32_t number)
{
    switch (number)
    {
    case 43: return kSpecialFragment43;
    default: return "";
    }
}
}

const char* GFXDeviceGLES2::GetSpecialVertexProgramSource(ProgramKey key)
{
    if ((key >> 32) != 0 || uint32_t(key) >= kSpecialVertexKeys) return "";
    return SpecialVertexSource(uint32_t(key));
}

const char* GFXDeviceGLES2::GetSpecialVertexProgramText(ProgramKey key)
{
    return "";
}

const char* GFXDeviceGLES2::GetSpecialFragmentProgramSource(ProgramKey key)
{
    if ((key >> 32) != 0 || uint32_t(key) >= kSpecialFragmentKeys) return "";
    return SpecialFragmentSource(uint32_t(key));
}

const char* GFXDeviceGLES2::GetSpecialFragmentProgramText(GFXDevice* device, ProgramKey key)
{
    return "";
}

const char* GFXDeviceGLES2::GetGenericVertexProgramSource(ProgramKey key)
{
    return "";
}

const char* GFXDeviceGLES2::GetGenericFragmentProgramSource(ProgramKey key)
{
    return "";
}
