// Reads arbitrary bytes as a .dds texture file through the texture's own reader, on a
// device with every compression capability on whose uploads are read byte by byte.
#include "TextureFuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TextureFuzz::Run(data, size, "dds", [](GFXTexture* texture, const char* path) { texture->LoadDDS(path); });
    return 0;
}
