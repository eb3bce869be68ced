#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

// The renderer's per-camera occlusion bookkeeping: 32-bit keys (ascending) to 32-bit values,
// searched by binary search. The camera only makes and empties it.
class CameraOcclusionTable
{
public:
    CameraOcclusionTable() {}
    virtual ~CameraOcclusionTable() {}

    void     Empty();
    bool     Set(uint32_t key, uint32_t value);
    // Null when the key is absent.
    const uint32_t* Find(uint32_t key) const;
    uint32_t GetCount() const { return m_keys.GetCount(); }

private:
    uint32_t LowerBound(uint32_t key) const;

    Array<uint32_t> m_keys;
    Array<uint32_t> m_values;
};
