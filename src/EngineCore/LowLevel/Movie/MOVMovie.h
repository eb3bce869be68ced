#pragma once
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

class GFXTexture;

// A movie resource (kind 16). Materials hold one as an effect map and draw its current frame.
// Decoding arrives with the playing movies; until then a movie has no frame to show and its
// file does not load.
class MOVMovie : public Resource
{
public:
    // A new empty movie with one reference, or null after the out-of-memory error.
    static MOVMovie* CreateResource();

    VEK_REFCOUNTED_RELEASE(MOVMovie)

    MOVMovie();
    ~MOVMovie() override;

    // The texture of the current frame, or null while the movie shows nothing. The frame
    // fills the top-left part of the texture, frame width by frame height pixels.
    virtual GFXTexture* GetFrame();
    uint16_t GetFrameWidth() const { return m_frameWidth; }
    uint16_t GetFrameHeight() const { return m_frameHeight; }

    // Starts playback from the start; false while the movie has no decoded stream, which is
    // always so until movie decoding exists.
    virtual bool Play();
    // Holds the picture where it is; Play goes on from there.
    virtual void Pause();
    virtual void Stop();
    bool  IsPlaying() const { return m_playing != 0; }
    // Fraction played; 1.0 or more once played to its end, 0 when it has not played.
    float GetPlaybackProgress() const { return m_progress; }

protected:
    void SetFrameSize(uint16_t width, uint16_t height)
    {
        m_frameWidth  = width;
        m_frameHeight = height;
    }

private:
    GFXTexture* m_frame;
    uint16_t    m_frameWidth;
    uint16_t    m_frameHeight;
    uint8_t     m_playing;
    float       m_progress;
};
