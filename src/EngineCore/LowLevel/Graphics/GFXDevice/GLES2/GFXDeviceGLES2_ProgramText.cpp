// The generated program texts of generic keys.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

// No generic key has a generated text yet: the creators find the empty text and fail.
const char* GFXDeviceGLES2::BuildGenericVertexProgramText(GFXDevice* device, ProgramKey key)
{
    return "";
}

const char* GFXDeviceGLES2::BuildGenericFragmentProgramText(GFXDevice* device, ProgramKey key)
{
    return "";
}
