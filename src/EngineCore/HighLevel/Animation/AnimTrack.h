#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Vector4.h"

class File;

// The keys of one animated property of one node: a run of fixed-size keys ascending by frame,
// each a uint32 frame followed by the value floats of the track's type, packed without gaps
// in one block, so sampling is a binary search and a blend with no allocation.
//
// Types: 1 translation (3 floats, 16-byte keys), 2 rotation (x, y, z, w, 20), 3 scale (1 float,
// 8), 4 two floats (12), 5 four floats (20); any other type has key size 0 and no keys.
//
// Track record, one file section: type (uint8), data size n (uint32), then the keys. Format
// version 4 and later store the keys as held here; version 3 and earlier store each frame as
// a uint16 (keys of key size - 2 bytes), widened on reading. The writer always writes the
// current form.
//
// A sampled track holds one key for every whole frame from its first to its last frame and
// gives a key by index arithmetic alone. Its flag and range are not stored in files.
//
// A value type, stored by value in its channel's table: it owns its key bytes (copies copy
// them) and holds no pointer into itself, so the table moves it as raw bytes.
// Frame thread only.
class AnimTrack
{
public:
    enum : uint8_t
    {
        kTypeNone        = 0,
        kTypeTranslation = 1,
        kTypeRotation    = 2,
        kTypeScale       = 3,
        kTypeVector2     = 4,
        kTypeVector4     = 5,
    };
    enum : uint16_t
    {
        kFlagConstant = 0x1, // one key, or two keys of equal value
        kFlagSampled  = 0x2, // one key per whole frame from first to last frame
    };
    // The first format version whose keys carry uint32 frames.
    static constexpr uint8_t kWideFrameVersion = 4;
    // Values within this of each other are equal (key comparison, optimisation).
    static constexpr float kEqualityTolerance = 1e-6f;

    AnimTrack();
    ~AnimTrack();
    AnimTrack(const AnimTrack& other);
    AnimTrack& operator=(const AnimTrack& other);
    // Makes this track a copy of other, key bytes included; false, leaving it without keys,
    // when the key bytes cannot be allocated.
    bool CopyFrom(const AnimTrack& other);

    // Bytes per key of a type: 0 for a type without values.
    static uint8_t GetKeySizeOfType(uint8_t type);
    // Value floats per key of a type (0 for a type without values).
    static uint8_t GetValueCountOfType(uint8_t type);

    void     SetType(uint8_t type);
    uint8_t  GetType() const { return m_type; }
    uint8_t  GetKeySize() const { return m_keySize; }
    uint16_t GetFlags() const { return m_flags; }
    uint32_t GetKeyCount() const { return m_keySize ? m_keys.GetSize() / m_keySize : 0; }
    // The key byte count, for memory statistics.
    uint32_t GetDataSize() const { return m_keys.GetSize(); }
    // Room for that many keys, keeping the keys; false when memory runs out.
    bool     Reserve(uint32_t keyCount);
    bool     IsConstant() const { return (m_flags & kFlagConstant) != 0; }
    bool     IsSampled() const { return (m_flags & kFlagSampled) != 0; }
    uint32_t GetFirstFrame() const { return m_firstFrame; }
    uint32_t GetLastFrame() const { return m_lastFrame; }
    // Marks the track as sampled over [firstFrame, lastFrame]; its keys must then be one per
    // frame of that range, key i at firstFrame + i. Only the step that builds sampled tracks
    // calls this.
    void     SetSampled(uint32_t firstFrame, uint32_t lastFrame);

    // The frame of a key and its value floats; index below the key count.
    uint32_t     GetKeyFrame(uint32_t index) const;
    const float* GetKeyValues(uint32_t index) const;
    const Buffer& GetKeyBytes() const { return m_keys; }

    // The keys around frame t: lower the last key not after t (-1 when t is at or before the
    // first key), upper the key after it (-1 when t is at or after the last key). False when
    // there is no key.
    bool FindKeys(float t, int32_t& lower, int32_t& upper) const;

    // The value at frame t. Each sampler reads its own number of floats per key and is meant
    // for tracks of its own type; one whose keys are narrower than it gives false. False, with
    // the output unchanged, when the track has no key.
    bool SampleVector3(float t, Vector3& out) const;
    bool SampleQuaternion(float t, Quaternion& out) const;
    bool SampleScalar(float t, float& out) const;
    bool SampleVector2(float t, Vector2& out) const;
    bool SampleVector4(float t, Vector4& out) const;

    // Whether the values of keys a and b differ by less than the tolerance in every float;
    // frames are not compared. False for a type without values or an index out of range.
    bool KeysEqual(uint32_t a, uint32_t b) const;
    void UpdateConstantFlag();
    // Drops interior keys whose neighbours on both sides hold the same value; the first and
    // last keys stay. Always true.
    bool Optimize();
    // An index at or past the key count changes nothing.
    void RemoveKey(uint32_t index);
    // Removes every key, keeping the memory of the key bytes.
    void ClearKeys();

    // Adds a key at its sorted place; refuses (false) a value of another kind than the track's
    // type, a frame that already has a key, and a failed allocation. A rotation longer than
    // 1e-3 (squared 1e-6) is normalised first.
    bool InsertKey(uint32_t frame, const Vector3& value);
    bool InsertKey(uint32_t frame, const Quaternion& value);
    bool InsertKey(uint32_t frame, float value);
    bool InsertKey(uint32_t frame, const Vector2& value);
    bool InsertKey(uint32_t frame, const Vector4& value);
    // Overwrites the value of the key at that frame, or inserts one; the same refusals.
    bool SetKey(uint32_t frame, const Vector3& value);
    bool SetKey(uint32_t frame, const Quaternion& value);
    bool SetKey(uint32_t frame, float value);
    bool SetKey(uint32_t frame, const Vector2& value);
    bool SetKey(uint32_t frame, const Vector4& value);

    // Multiplies every value float by factor; false, unchanged, for rotations and types
    // without values.
    bool ScaleValues(float factor);
    // Rebuilds rotation keys so that their Euler angles change by at most pi from key to key.
    // Only rotation tracks of more than two keys are changed.
    void UnwrapRotations();

    // Writes the track record. Always true.
    bool Save(File& file) const;
    // Reads a track record of the format version into this track, replacing its keys. Key data
    // is taken only as whole keys inside the record's section; a record without room for its
    // keys (or a key buffer that cannot be allocated) leaves the track without keys. Always
    // true; the section is consumed whatever it holds.
    bool Load(File& file, uint8_t version);
    // The same, reading nothing at or past limitEnd (the end of the enclosing section).
    bool Load(File& file, uint8_t version, uint32_t limitEnd);

private:
    // typeOfValue: the track type whose values the caller holds (its floats in values).
    bool InsertValues(uint8_t typeOfValue, uint32_t frame, const float* values);
    bool SetValues(uint8_t typeOfValue, uint32_t frame, const float* values);
    // The index of the key whose frame is exactly frame, or -1.
    int32_t FindExactKey(uint32_t frame) const;
    bool    SampleLinear(float t, float* out, uint32_t floats) const;
    // The key a sampled track gives for t.
    uint32_t SampledKeyIndex(float t) const;
    uint8_t* KeyAt(uint32_t index) { return m_keys.GetData() + size_t(index) * m_keySize; }
    const uint8_t* KeyAt(uint32_t index) const { return m_keys.GetData() + size_t(index) * m_keySize; }

    uint16_t m_flags;
    uint8_t  m_type;
    uint8_t  m_keySize;
    Buffer   m_keys;
    uint32_t m_firstFrame;
    uint32_t m_lastFrame;
};
