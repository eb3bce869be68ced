#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"

// A music (resource kind 13, "Musics/<name>.mus"): an Ogg Vorbis file played from one of the
// sound device's stream slots, decoded while it plays. On a back-end that opens music from
// memory the whole file is kept as the image the stream reads, so the image is freed only after
// the stream is closed. Frame thread only.
class SNDMusic : public Resource
{
public:
    // The factory's creation function for kind 13: false, after "Not enough memory to allocate
    // music", when the music cannot be allocated.
    static bool      Create(SNDMusic*& music);
    static Resource* CreateResource();

    SNDMusic();
    // Closes the stream, then frees the image.
    ~SNDMusic() override;
    VEK_REFCOUNTED_RELEASE(SNDMusic)

    // The device's stream id (1..16; 0: none).
    uint32_t      GetStream() const { return m_stream; }
    // Seconds.
    float         GetDuration() const { return m_duration; }
    const Buffer& GetImage() const { return m_image; }
    // The stream's position in seconds; 0 without a stream.
    float         GetPlaybackTime() const;

    // The base size plus the bytes of the image.
    uint32_t GetMemorySize() const override;
    bool     Load() override;
    // Closes the stream and loads again.
    bool     Reload();
    // Musics are never written back: nothing, true.
    bool     Save() override { return true; }

protected:
    void CloseStream();

    Buffer   m_image;
    uint32_t m_stream;
    float    m_duration;
};
