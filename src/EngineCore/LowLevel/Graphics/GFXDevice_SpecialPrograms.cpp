// Binding of the device's special programs.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Log.h"

// The program caches that create special programs are not part of the device yet: every
// request is refused, with a warning, so callers take their failure path.
bool GFXDevice::BindSpecialProgramPair(uint32_t vertexProgram, uint32_t fragmentProgram)
{
    Log::WarningF(kLogChannelRendering, "Special programs %u and %u are not available", unsigned(vertexProgram),
                  unsigned(fragmentProgram));
    return false;
}
