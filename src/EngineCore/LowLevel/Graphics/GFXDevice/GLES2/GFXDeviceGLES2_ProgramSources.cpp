// The hand-written GLSL ES sources of generic keys. The special programs' sources and texts
// are in GFXDeviceGLES2_SpecialPrograms.cpp.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

const char* GFXDeviceGLES2::GetGenericVertexProgramSource(ProgramKey key)
{
    return "";
}

const char* GFXDeviceGLES2::GetGenericFragmentProgramSource(ProgramKey key)
{
    return "";
}
