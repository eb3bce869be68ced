#pragma once
#include <cstdint>

// The potentially visible set of a sector: one bit per sector of the tree it was made for,
// bit i in byte i / 8 under mask 1 << (i mod 8). No set means that everything is potentially
// visible. Plain data: the owner frees it explicitly (a sector array copies its entries).
class SceneSectorPVS
{
public:
    // Sets are only made for trees of more than this many sectors.
    static constexpr uint32_t kMinSectorCount = 8;

    // Makes it no set, without freeing what it held.
    void Init()
    {
        m_bytes = nullptr;
        m_size  = 0;
    }
    // Frees the old block; then none and false for n below kMinSectorCount or when memory runs
    // out, else a zeroed block of ceil(n / 8) bytes and true.
    bool Allocate(uint32_t n);
    void Free();
    // Nothing when there is no set or the bit lies outside it.
    void SetBit(uint32_t i, bool value);
    bool GetBit(uint32_t i) const { return m_bytes && i / 8 < m_size && (m_bytes[i / 8] & (1u << (i & 7))) != 0; }
    bool           IsPresent() const { return m_bytes != nullptr; }
    const uint8_t* GetBytes() const { return m_bytes; }
    uint8_t*       GetBytes() { return m_bytes; }
    uint32_t       GetByteCount() const { return m_size; }

private:
    uint8_t* m_bytes;
    uint32_t m_size;
};
