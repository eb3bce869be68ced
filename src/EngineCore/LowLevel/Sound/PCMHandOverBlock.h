#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"

// A block of 16-bit little-endian PCM (or coded voice bytes) handed from a producer, which
// appends at the tail, to a consumer, which takes from the head; both under the block's mutex.
// The OpenAL back-end takes a whole block into one buffer and sets its size to 0.
class PCMHandOverBlock
{
public:
    PCMHandOverBlock() : m_rate(0), m_channels(0) { m_mutex.Init(); }
    ~PCMHandOverBlock()
    {
        m_buffer.Empty(true);
        m_mutex.Destroy();
    }
    PCMHandOverBlock(const PCMHandOverBlock&) = delete;
    PCMHandOverBlock& operator=(const PCMHandOverBlock&) = delete;

    Buffer&       GetBuffer() { return m_buffer; }
    const Buffer& GetBuffer() const { return m_buffer; }
    uint16_t      GetRate() const { return m_rate; }
    uint8_t       GetChannels() const { return m_channels; }
    void          SetRate(uint16_t rate) { m_rate = rate; }
    void          SetChannels(uint8_t channels) { m_channels = channels; }
    void          Lock() { m_mutex.Lock(); }
    void          Unlock() { m_mutex.Unlock(); }
    bool          TryLock() { return m_mutex.TryLock(); }

    // Keeps at most maxBytes, dropping the oldest from the head (caller holds the mutex). For
    // blocks that nothing may be reading: voice keeps arriving while no output takes it.
    void KeepNewest(uint32_t maxBytes)
    {
        if (m_buffer.GetSize() > maxBytes) m_buffer.RemoveHead((m_buffer.GetSize() - maxBytes) & ~1u);
    }

private:
    Buffer   m_buffer;
    uint16_t m_rate;
    uint8_t  m_channels;
    Mutex    m_mutex;
};
