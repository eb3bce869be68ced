/*
 * Maps keys to values in two parallel arrays, sorted by key, so a binary search serves both
 * storing and lookup.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/CameraOcclusionTable.h"

void CameraOcclusionTable::Empty()
{
    m_keys.RemoveAll(true);
    m_values.RemoveAll(true);
}

void CameraOcclusionTable::Clear()
{
    m_keys.RemoveAll(false);
    m_values.RemoveAll(false);
}

uint32_t CameraOcclusionTable::LowerBound(Key key) const
{
    // With keys 2, 5, 9, searching 6 returns 2, the slot where it would be inserted.
    uint32_t lo = 0, hi = m_keys.GetCount();
    while (lo < hi)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (m_keys[mid] < key) lo = mid + 1;
        else                   hi = mid;
    }
    return lo;
}

bool CameraOcclusionTable::Set(Key key, uint32_t value)
{
    const uint32_t at = LowerBound(key);
    if (at < m_keys.GetCount() && m_keys[at] == key)
    {
        m_values[at] = value;
        return true;
    }
    if (!m_keys.InsertAt(at, key)) return false;
    if (!m_values.InsertAt(at, value))
    {
        // Takes the key back out so both arrays keep matching indices.
        m_keys.RemoveAt(at);
        return false;
    }
    return true;
}

const uint32_t* CameraOcclusionTable::Find(Key key) const
{
    const uint32_t at = LowerBound(key);
    // Points into m_values, so a later insertion can invalidate it.
    return at < m_keys.GetCount() && m_keys[at] == key ? &m_values[at] : nullptr;
}
