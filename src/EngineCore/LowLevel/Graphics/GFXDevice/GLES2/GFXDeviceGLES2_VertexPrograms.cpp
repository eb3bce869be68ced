// The vertex stage of the GLES2 back-end's programs: compiling and deleting shaders (of both
// stages) and the vertex uniform name table.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include <cstring>

namespace
{
// Handed to the allocator with the line number when the info-log buffer is taken in CompileShader.
const char* const kSourcePath = "GFXDeviceGLES2_VertexPrograms.cpp";

// Linear scan with an exact, case-sensitive comparison. The result is the table index of the first
// match, or -1, so callers must test for a negative value before using it as an index.
int32_t FindName(const char* const* table, uint32_t count, const char* name)
{
    // strcmp has no defined behaviour on a null pointer, so a null name counts as not found.
    if (!name) return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(table[i], name) == 0) return int32_t(i);
    return -1;
}
}

// 0-3 model-view rows, 4-6 inverse-transpose rows, 7-10 model-view-projection rows, 11 the
// model matrix row, 12-27 texture generation (12 + 4 row + stage), 28-35 texture matrices,
// 36-39 material, 40-63 six lights (40 + 4 light + Dir/Half/Color/Pos), 64-71 custom, 72 skin.
const char* const GFXDeviceGLES2::VertexUniformNames[kVertexUniformCount] = {
    "uVPModelViewRow0", "uVPModelViewRow1", "uVPModelViewRow2", "uVPModelViewRow3",
    "uVPModelViewITRow0", "uVPModelViewITRow1", "uVPModelViewITRow2", "uVPModelViewProjRow0",
    "uVPModelViewProjRow1", "uVPModelViewProjRow2", "uVPModelViewProjRow3", "uVPModelMatrixRow1",
    "uVPTexGen0Row0", "uVPTexGen1Row0", "uVPTexGen2Row0", "uVPTexGen3Row0",
    "uVPTexGen0Row1", "uVPTexGen1Row1", "uVPTexGen2Row1", "uVPTexGen3Row1",
    "uVPTexGen0Row2", "uVPTexGen1Row2", "uVPTexGen2Row2", "uVPTexGen3Row2",
    "uVPTexGen0Row3", "uVPTexGen1Row3", "uVPTexGen2Row3", "uVPTexGen3Row3",
    "uVPTexMod0Row0", "uVPTexMod1Row0", "uVPTexMod2Row0", "uVPTexMod3Row0",
    "uVPTexMod0Row1", "uVPTexMod1Row1", "uVPTexMod2Row1", "uVPTexMod3Row1",
    "uVPHeightFogParams", "uVPEmissive", "uVPShininess", "uVPSpecular",
    "uVPLight0Dir", "uVPLight0Half", "uVPLight0Color", "uVPLight0Pos",
    "uVPLight1Dir", "uVPLight1Half", "uVPLight1Color", "uVPLight1Pos",
    "uVPLight2Dir", "uVPLight2Half", "uVPLight2Color", "uVPLight2Pos",
    "uVPLight3Dir", "uVPLight3Half", "uVPLight3Color", "uVPLight3Pos",
    "uVPLight4Dir", "uVPLight4Half", "uVPLight4Color", "uVPLight4Pos",
    "uVPLight5Dir", "uVPLight5Half", "uVPLight5Color", "uVPLight5Pos",
    "uVPCustom0", "uVPCustom1", "uVPCustom2", "uVPCustom3",
    "uVPCustom4", "uVPCustom5", "uVPCustom6", "uVPCustom7",
    "uVPSkinMatrices",
};

// The index found here is the entry number VertexUniformLocationName takes. A -1 passed on
// unchecked turns into 4294967295 there and yields null.
int32_t GFXDeviceGLES2::FindVertexUniform(const char* name) { return FindName(VertexUniformNames, kVertexUniformCount, name); }

// Maps a table entry to the spelling used to look up its location. The first eleven entries are
// rows of matrix arrays, so they need element syntax: entry 5 is "uVPModelViewITRow1" in the table
// but "uVPModelViewIT[1]" here. Entry 11 onwards keeps its table name, and an entry at or beyond
// kVertexUniformCount gives null.
const char* GFXDeviceGLES2::VertexUniformLocationName(uint32_t entry)
{
    static const char* const kRowElements[11] = {
        "uVPModelView[0]",   "uVPModelView[1]",     "uVPModelView[2]",     "uVPModelView[3]",
        "uVPModelViewIT[0]", "uVPModelViewIT[1]",   "uVPModelViewIT[2]",   "uVPModelViewProj[0]",
        "uVPModelViewProj[1]", "uVPModelViewProj[2]", "uVPModelViewProj[3]",
    };
    if (entry < 11) return kRowElements[entry];
    return entry < kVertexUniformCount ? VertexUniformNames[entry] : nullptr;
}
int32_t GFXDeviceGLES2::FindFragmentUniform(const char* name) { return FindName(FragmentUniformNames, kFragmentUniformCount, name); }
int32_t GFXDeviceGLES2::FindSamplerUniform(const char* name) { return FindName(SamplerUniformNames, kSamplerUniformCount, name); }

// Shared by both stages. Returns a shader name that the caller must delete, or 0 on failure, in
// which case nothing is left allocated. It needs a current GL context.
uint32_t GFXDeviceGLES2::CompileShader(GFXDevice* device, bool fragment, const char* source)
{
    Timer timer;
    timer.Reset();
    const GLuint shader = g_gles2.CreateShader(fragment ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    if (shader == 0) return 0;
    // The null length array tells GL that the single string ends at its terminator. GL copies the
    // text, so the caller may free the source afterwards.
    g_gles2.ShaderSource(shader, 1, &source, nullptr);
    g_gles2.CompileShader(shader);
    // Starts at 0 so that a query that writes nothing is taken as a failed compile.
    GLint compiled = 0;
    g_gles2.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled)
    {
        // The timer is read after the status query, which has to wait for the compile's result, so
        // work the driver deferred is counted too. Failed compiles add nothing to the frame
        // statistics.
        timer.Update();
        device->m_frameStats.compileTime += timer.GetElapsed();
        device->m_frameStats.compiledShaders += 1;
        return shader;
    }
    GLint length = 0;
    g_gles2.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminator, so 1 means an empty log and there is nothing to
    // print.
    if (length > 1)
    {
        char* text = static_cast<char*>(Memory::Alloc(uint32_t(length), kMemoryTagShaders, kSourcePath, __LINE__));
        if (text)
        {
            // Terminated at both ends: the first byte covers a call that writes nothing, the last
            // one bounds the string whatever was written.
            text[0] = 0;
            g_gles2.GetShaderInfoLog(shader, length, nullptr, text);
            text[length - 1] = 0;
            Log::WarningF(kLogChannelRendering, fragment ? "Error compiling fragment shader : %s"
                                                         : "Error compiling vertex shader : %s", text);
            // Free is given the same size that was allocated.
            Memory::Free(text, uint32_t(length));
        }
    }
    // A shader object exists even when its compile failed, so it is deleted before 0 is returned.
    g_gles2.DeleteShader(shader);
    return 0;
}

// The record is written only on success; after a failed compile it keeps its earlier contents.
bool GFXDeviceGLES2::CompileVertexShader(GFXDevice* device, VertexProgramRecord& out, const char* source)
{
    const uint32_t shader = CompileShader(device, false, source);
    if (shader == 0) return false;
    out.shader   = int32_t(shader);
    out.words[0] = 0;
    out.words[1] = 0;
    return true;
}

// 0 names no shader and is refused. GL keeps a shader that is still attached to a program until it
// is detached, so deleting it here leaves linked programs usable.
bool GFXDeviceGLES2::DeleteVertexShader(GFXDevice*, uint32_t shader)
{
    if (shader == 0) return false;
    g_gles2.DeleteShader(shader);
    return true;
}
