#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

// A sound effect: a buffer of the sound device and its length. A sound whose Ogg Vorbis
// data is still being decoded in the background reports its load as pending
// (IsLoadPending); FinishDeferredLoad takes the decoder's output and creates the buffer.
class SNDSound : public Resource
{
public:
    SNDSound() : Resource(kResourceTypeSound), m_buffer(0), m_duration(0.0f) {}
    VEK_REFCOUNTED_RELEASE(SNDSound)

    // The device's buffer id (0: none).
    uint32_t GetBuffer() const { return m_buffer; }
    // Seconds.
    float    GetDuration() const { return m_duration; }

protected:
    uint32_t m_buffer;
    float    m_duration;
};
