/*
 * Makes small textures and reads pixels back through GL for checks. The reading functions need a
 * current context, and ReadPixelRGBA takes from whichever framebuffer is bound.
 */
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

std::vector<uint8_t> ReadTextureRGBA(const GFXTexture* texture, int level)
{
    // Each level halves the size, never below 1: an 8x2 texture at level 2 shifts to 2x0 and is
    // read as 2x1.
    int w = texture->GetWidth() >> level, h = texture->GetHeight() >> level;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    // Bytes the read leaves untouched stay 0xEE instead of passing for black.
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0xEE);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->GetDeviceImage(), level);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    else
        pixels.clear();
    // Framebuffer 0 is bound on return, whichever one was bound before.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}
