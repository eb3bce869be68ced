// Translation of ARB-style program text to GLSL ES.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

// Nothing is translated yet: every text gives the empty result, which the creators treat as
// a failure.
const char* GFXDeviceGLES2::TranslateProgramText(const char* text, ProgramKey key)
{
    return "";
}
