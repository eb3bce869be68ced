// Translates arbitrary bytes as program text with a key taken from the input. Nothing may be
// read past the text or written past the translator's buffers; a result is either empty or a
// whole program.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    ProgramKey key;
    std::memcpy(&key, data, sizeof(key));
    std::vector<char> text(data + 8, data + size);
    text.push_back(0);
    const char* out = GFXDeviceGLES2::TranslateProgramText(text.data(), key);
    const size_t length = std::strlen(out);
    if (length >= 65536) std::abort();
    if (length != 0 && (length < 2 || std::strcmp(out + length - 2, "}\n") != 0)) std::abort();
    return 0;
}
