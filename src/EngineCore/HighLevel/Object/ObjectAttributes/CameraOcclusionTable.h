#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

// The renderer's per-camera occlusion bookkeeping: object references (ascending addresses,
// widened to this machine's pointer size) to 32-bit values, searched by binary search. The
// camera only makes and empties it.
class CameraOcclusionTable
{
public:
    typedef uintptr_t Key;

    CameraOcclusionTable() {}
    virtual ~CameraOcclusionTable() {}

    // Releases the storage.
    void     Empty();
    // Count 0, storage kept for the next frame.
    void     Clear();
    bool     Set(Key key, uint32_t value);
    // Null when the key is absent.
    const uint32_t* Find(Key key) const;
    uint32_t GetCount() const { return m_keys.GetCount(); }

private:
    uint32_t LowerBound(Key key) const;

    Array<Key>      m_keys;
    Array<uint32_t> m_values;
};
