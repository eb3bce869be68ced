// The device the texture reader targets run against: Mesa through the platform layer, with
// every compression capability switched on and a small largest texture size. The library's
// upload calls are replaced by ones that read every byte they are handed (so that the
// sanitizer sees a read past a block) and count the calls.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace TextureFuzz
{
inline uint32_t& Uploads()
{
    static uint32_t count = 0;
    return count;
}
inline volatile uint32_t& Sink()
{
    static volatile uint32_t sum = 0;
    return sum;
}
inline void Touch(const void* p, size_t size)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint32_t sum = 0;
    for (size_t i = 0; p && i < size; ++i) sum += b[i];
    Sink() = Sink() + sum;
}
inline uint32_t PixelBytes(GLenum format, GLenum type)
{
    if (type == GL_UNSIGNED_SHORT_5_6_5 || type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT) return 2;
    return format == GL_RGB ? 3 : 4;
}
inline void CompressedUpload(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei size, const void* p)
{
    ++Uploads();
    Touch(p, size_t(size));
}
inline void Upload(GLenum, GLint, GLint, GLsizei w, GLsizei h, GLint, GLenum format, GLenum type, const void* p)
{
    ++Uploads();
    Touch(p, size_t(w) * size_t(h) * PixelBytes(format, type));
}

// The device, made once; the path the target writes its input to.
inline GFXDevice* Device()
{
    static GFXDevice* device = [] {
        Log::SetEnabled(false);
        GFXDevice* d = new GFXDevice();
        if (!d->Init(0, 0, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0)) return d;
        GFXDeviceCaps& caps = d->GetCapsForUpdate();
        for (uint32_t cap : {GFXDevice::kCapCompressionS3TC, GFXDevice::kCapCompressionPVRTC,
                             GFXDevice::kCapCompressionETC1, GFXDevice::kCapCompressionATC})
            caps.flags[cap - 1] = 1;
        caps.maxTextureSize = 512;
        // Uploads are read here rather than by the library, which the sanitizer cannot see into.
        g_gles2.CompressedTexImage2D = &CompressedUpload;
        g_gles2.TexImage2D           = &Upload;
        return d;
    }();
    return device;
}

inline std::string InputPath(const char* extension)
{
    return std::string("/tmp/vek_texture_fuzz_") + std::to_string(getpid()) + "." + extension;
}

// Writes the input to a file and hands it to one reader of a fresh texture.
template <typename Reader>
void Run(const uint8_t* data, size_t size, const char* extension, Reader read)
{
    if (!Device()->IsInitialized()) return;
    const std::string path = InputPath(extension);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    GFXTexture* texture = GFXTexture::CreateResource();
    if (!texture) return;
    read(texture, path.c_str());
    texture->Release();
}
}
