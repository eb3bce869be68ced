#pragma once
#include <cstdint>
#include <vector>
#include "Platform/PlatformVideoCapture.h"

// A camera for tests: installed while it lives, it opens when told to, reports a frame size
// and delivers 4-byte frames whose every pixel is the chosen colour (R, G, B, A).
class ScriptedVideoCapture : public PlatformVideoCaptureSource
{
public:
    ScriptedVideoCapture(uint16_t width, uint16_t height) : width(width), height(height)
    {
        PlatformVideoCaptureInstall(this);
    }
    ~ScriptedVideoCapture() override { PlatformVideoCaptureInstall(nullptr); }

    bool Open(uint8_t deviceIndex, uint16_t w, uint16_t h, uint8_t rate) override
    {
        ++opens;
        openedDevice = deviceIndex;
        requestedWidth = w;
        requestedHeight = h;
        requestedRate = rate;
        if (opensSucceed) open = true;
        return opensSucceed;
    }
    void Close() override
    {
        ++closes;
        open = false;
    }
    bool GetFrameSize(uint16_t& w, uint16_t& h) override
    {
        w = width;
        h = height;
        return open;
    }
    bool GetFrame(uint8_t* buffer, bool) override
    {
        if (!open) return false;
        ++frames;
        for (uint32_t i = 0; i < uint32_t(width) * height; ++i)
            for (int b = 0; b < 4; ++b) buffer[i * 4 + b] = colour[b];
        return true;
    }

    uint16_t width, height;
    bool     opensSucceed = true;
    bool     open     = false;
    int      opens = 0, closes = 0, frames = 0;
    uint8_t  openedDevice = 0, requestedRate = 0;
    uint16_t requestedWidth = 0, requestedHeight = 0;
    uint8_t  colour[4] = {10, 20, 30, 255};
};
