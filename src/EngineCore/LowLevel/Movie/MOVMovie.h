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

    // The texture of the current frame, or null while the movie shows nothing.
    GFXTexture* GetFrame();

    // Starts playback from the start; false while the movie has no decoded stream, which is
    // always so until movie decoding exists.
    bool  Play();
    void  Stop();
    bool  IsPlaying() const { return m_playing != 0; }
    // Fraction played; 1.0 or more once played to its end, 0 when it has not played.
    float GetPlaybackProgress() const { return m_progress; }

private:
    GFXTexture* m_frame;
    uint8_t     m_playing;
    float       m_progress;
};
