#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

// A music: an Ogg Vorbis stream that the sound device decodes while it plays.
class SNDMusic : public Resource
{
public:
    SNDMusic() : Resource(kResourceTypeMusic), m_stream(0) {}
    VEK_REFCOUNTED_RELEASE(SNDMusic)

    // The device's stream id (1..16; 0: none).
    uint32_t GetStream() const { return m_stream; }

protected:
    uint32_t m_stream;
};
