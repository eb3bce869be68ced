// Generates the vertex and fragment texts of an arbitrary 64-bit key on a device with 1 to 8
// texture units and 0 to 4,096 vertex uniform vectors, and translates each. Every text must
// be whole (from its header to "END") inside the device's buffer, and nothing may be written
// past a buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

namespace
{
void CheckText(const char* text, const char* header)
{
    const size_t length = std::strlen(text);
    if (length >= GFXDevice::kProgramTextBufferSize) std::abort();
    if (std::strncmp(text, header, std::strlen(header)) != 0) std::abort();
    if (length < 4 || std::strcmp(text + length - 4, "\nEND") != 0) std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GFXDevice* device = new GFXDevice;
    if (size < 11) return 0;
    ProgramKey key;
    std::memcpy(&key, data, sizeof(key));
    device->GetCapsForUpdate().maxTextureUnits   = 1u + data[8] % 8u;
    device->GetCapsForUpdate().maxVertexUniforms = (uint32_t(data[9]) | uint32_t(data[10]) << 8) % 4097u;

    const char* vertex = GFXDeviceGLES2::BuildGenericVertexProgramText(device, key);
    CheckText(vertex, "!!ARBvp1.0\n");
    GFXDeviceGLES2::TranslateProgramText(vertex, key);
    const char* fragment = GFXDeviceGLES2::BuildGenericFragmentProgramText(device, key);
    CheckText(fragment, "!!ARBfp1.0\n");
    GFXDeviceGLES2::TranslateProgramText(fragment, key);
    return 0;
}
