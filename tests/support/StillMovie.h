#pragma once
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

// A movie showing a fixed frame texture, its picture `width` x `height` in the top-left part;
// counts the frames asked of it.
class StillMovie : public MOVMovie
{
public:
    StillMovie(GFXTexture* frame, uint16_t width, uint16_t height) : m_still(frame) { SetFrameSize(width, height); }
    GFXTexture* GetFrame() override
    {
        ++frameRequests;
        return m_still;
    }
    int frameRequests = 0;

private:
    GFXTexture* m_still;
};
