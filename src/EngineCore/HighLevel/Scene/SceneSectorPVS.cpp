/*
 * Manages the bytes behind a sector's set: Allocate swaps the held block for a zeroed one, Free
 * returns it and SetBit edits it in place.
 */
#include "EngineCore/HighLevel/Scene/SceneSectorPVS.h"
#include <cstring>
#include "EngineCore/LowLevel/Core/Memory.h"

bool SceneSectorPVS::Allocate(uint32_t n)
{
    // Reads m_bytes, so Init must have run on the entry before.
    Free();
    if (n < kMinSectorCount) return false;
    // Rounds up: 9 sectors take 2 bytes.
    const uint32_t size = (n + 7) / 8;
    m_bytes = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagNone, __FILE__, __LINE__));
    if (!m_bytes) return false;
    std::memset(m_bytes, 0, size);
    m_size = size;
    return true;
}

void SceneSectorPVS::Free()
{
    if (m_bytes) Memory::Free(m_bytes, m_size);
    Init();
}

void SceneSectorPVS::SetBit(uint32_t i, bool value)
{
    if (!m_bytes || i / 8 >= m_size) return;
    const uint8_t mask = uint8_t(1u << (i & 7));
    if (value) m_bytes[i / 8] |= mask;
    else m_bytes[i / 8] &= uint8_t(~mask);
}
