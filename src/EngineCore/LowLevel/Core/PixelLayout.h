#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/ImageUtils.h"

// Where red, green, blue and alpha sit in one pixel of an uncompressed pixel format (1 to 10),
// so that converters and decoders read and write any of them through red-green-blue-alpha.
struct PixelLayout
{
    uint8_t bytes;
    int8_t  red, green, blue, alpha; // byte positions; alpha -1 when the format has none

    static PixelLayout Of(PixelFormat format)
    {
        switch (format)
        {
        case kPixelFormatRGB: return {3, 0, 1, 2, -1};
        case kPixelFormatBGR: return {3, 2, 1, 0, -1};
        case kPixelFormatRGBA:
        case kPixelFormatRGBA2: return {4, 0, 1, 2, 3};
        case kPixelFormatBGRA:
        case kPixelFormatBGRA2: return {4, 2, 1, 0, 3};
        case kPixelFormatARGB:
        case kPixelFormatARGB2: return {4, 1, 2, 3, 0};
        case kPixelFormatABGR:
        case kPixelFormatABGR2: return {4, 3, 2, 1, 0};
        default: return {0, 0, 0, 0, -1};
        }
    }

    // rgba receives red, green, blue and alpha (255 for formats without alpha).
    void Read(const uint8_t* pixel, uint8_t* rgba) const
    {
        rgba[0] = pixel[red];
        rgba[1] = pixel[green];
        rgba[2] = pixel[blue];
        rgba[3] = alpha < 0 ? 255 : pixel[alpha];
    }

    void Write(const uint8_t* rgba, uint8_t* pixel) const
    {
        pixel[red]   = rgba[0];
        pixel[green] = rgba[1];
        pixel[blue]  = rgba[2];
        if (alpha >= 0) pixel[alpha] = rgba[3];
    }
};
