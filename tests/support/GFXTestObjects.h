#pragma once
#include <cstdint>
#include <vector>

class GFXTexture;

// Small graphics fixtures shared by the device tests: a pixel read back from the current
// framebuffer, a render texture and a depth render buffer of a given size, and the RGBA
// bytes of one level of a texture read through a framebuffer (bottom row first; empty when
// the level cannot be attached).
std::vector<uint8_t> ReadPixelRGBA(int x, int y);
GFXTexture*          CreateRenderTexture(uint16_t width, uint16_t height);
GFXTexture*          CreateDepthBuffer(uint16_t width, uint16_t height);
std::vector<uint8_t> ReadTextureRGBA(const GFXTexture* texture, int level = 0);
