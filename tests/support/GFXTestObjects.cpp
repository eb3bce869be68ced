#include "support/GFXTestObjects.h"
#include <GLES2/gl2.h>
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

std::vector<uint8_t> ReadPixelRGBA(int x, int y)
{
    std::vector<uint8_t> pixel(4, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}

GFXTexture* CreateRenderTexture(uint16_t width, uint16_t height)
{
    GFXTexture* texture = GFXTexture::CreateResource();
    texture->Create(width, height, 1, GFXTexture::kUsageRenderTexture, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1);
    return texture;
}

GFXTexture* CreateDepthBuffer(uint16_t width, uint16_t height)
{
    GFXTexture* texture = GFXTexture::CreateResource();
    texture->CreateImage(GFXTexture::kFormatDepth16, GFXTexture::kUsageRenderBuffer, 0, width, height, 1, nullptr, 0,
                         0, 0);
    return texture;
}
