/*
 * Holds one animation channel as a packed byte buffer of keys, each a 32-bit frame followed by one
 * to four floats, and samples, edits, thins, saves and loads it. The value type fixes the key
 * size, which is the stride for all access to the buffer, so the type has to be set before keys go
 * in. Lookups are binary searches that rely on ascending frames; insertion keeps that order, while
 * loading takes the stored order as it is. Sampling either interpolates between the two keys
 * around a time or, once the track is marked as sampled, indexes straight to a key. Edits that
 * add, replace or remove keys finish by refreshing the constant flag.
 */
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include <cmath>
#include <cstring>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Math.h"

namespace
{
// Bytes of the frame in front of every key's values (uint32 in memory, uint16 in old records).
const uint32_t kFrameBytes    = 4;
const uint32_t kOldFrameBytes = 2;
// The largest value count of any type; it sizes the stack buffers that hold one key.
const uint32_t kMaxValues     = 4;
// The unwrapping compares Euler angles against these exact float values.
const float kUnwrapPi    = 3.1415927f;
const float kUnwrapTwoPi = 6.2831855f;
// A rotation is normalised on entry only when its squared length is above this.
const float kNormaliseThreshold = 1e-6f;
}

AnimTrack::AnimTrack() : m_flags(0), m_type(kTypeNone), m_keySize(0), m_firstFrame(0), m_lastFrame(0) {}

AnimTrack::~AnimTrack() { m_keys.Destroy(); }

// Delegating first gives the scalar members defined values. The result of CopyFrom is dropped, so
// a copy that could not get its keys shows only as an empty track.
AnimTrack::AnimTrack(const AnimTrack& other) : AnimTrack() { CopyFrom(other); }

AnimTrack& AnimTrack::operator=(const AnimTrack& other)
{
    CopyFrom(other);
    return *this;
}

bool AnimTrack::CopyFrom(const AnimTrack& other)
{
    // Self-assignment ends here, before the buffer would be assigned from itself.
    if (&other == this) return true;
    m_flags      = other.m_flags;
    m_type       = other.m_type;
    m_keySize    = other.m_keySize;
    m_firstFrame = other.m_firstFrame;
    m_lastFrame  = other.m_lastFrame;
    if (m_keys.Assign(other.m_keys)) return true;
    // Without its keys the copy is neither sampled nor constant.
    m_keys.Empty(false);
    // Type and key size stay as copied, so the emptied track still accepts keys of that type.
    m_flags      = 0;
    m_firstFrame = 0;
    m_lastFrame  = 0;
    return false;
}

// Zero means the type holds no values, and other methods test for it before they divide by or step
// with the key size. A translation key takes 4 + 4 * 3 = 16 bytes, a rotation 20 and a scale 8.
uint8_t AnimTrack::GetKeySizeOfType(uint8_t type)
{
    const uint8_t values = GetValueCountOfType(type);
    return values ? uint8_t(kFrameBytes + 4u * values) : 0;
}

uint8_t AnimTrack::GetValueCountOfType(uint8_t type)
{
    switch (type)
    {
    case kTypeTranslation: return 3;
    case kTypeRotation:    return 4;
    case kTypeScale:       return 1;
    case kTypeVector2:     return 2;
    case kTypeVector4:     return 4;
    default:               return 0;
    }
}

// Keys already in the buffer are not converted: their bytes would simply be read with the new
// stride.
void AnimTrack::SetType(uint8_t type)
{
    m_type    = type;
    m_keySize = GetKeySizeOfType(type);
}

bool AnimTrack::Reserve(uint32_t keyCount)
{
    // The product is formed in 64 bits because it can pass the 32-bit size of the buffer:
    // 300,000,000 keys of 16 bytes are 4,800,000,000 bytes, which would wrap to a much smaller
    // reservation.
    const uint64_t bytes = uint64_t(keyCount) * m_keySize;
    if (bytes > 0xFFFFFFFFull) return false;
    return m_keys.Reserve(uint32_t(bytes));
}

// From here on sampling finds a key by its distance from firstFrame and no longer reads the frames
// stored in the keys. The buffer therefore has to hold one key for each frame, starting at
// firstFrame.
void AnimTrack::SetSampled(uint32_t firstFrame, uint32_t lastFrame)
{
    m_flags |= kFlagSampled;
    m_firstFrame = firstFrame;
    m_lastFrame  = lastFrame;
}

uint32_t AnimTrack::GetKeyFrame(uint32_t index) const
{
    uint32_t frame;
    // The buffer is plain bytes, so the frame is copied out instead of being read through a cast
    // pointer. The index is not checked here; callers keep it below the key count.
    std::memcpy(&frame, KeyAt(index), kFrameBytes);
    return frame;
}

// The pointer leads into the key buffer, so it must not be kept across a call that adds, removes
// or reloads keys. How many floats may be read from it depends on the type.
const float* AnimTrack::GetKeyValues(uint32_t index) const
{
    return reinterpret_cast<const float*>(KeyAt(index) + kFrameBytes);
}

// ---------------------------------------------------------------------------------------------
// Search and sampling

bool AnimTrack::FindKeys(float t, int32_t& lower, int32_t& upper) const
{
    // An index left at -1 means there is no key on that side. Callers take the other key's value
    // unchanged in that case, which holds the first and last values outside the keyed range.
    lower = -1;
    upper = -1;
    const uint32_t count = GetKeyCount();
    if (count == 0) return false;
    // At or after the last key first: a single key then answers every later t with itself.
    if (t >= float(GetKeyFrame(count - 1)))
    {
        lower = int32_t(count - 1);
        return true;
    }
    // Written as "not after" so that a NaN time also ends here, with the first key, and never
    // reaches the search with nothing to bracket it.
    if (!(t > float(GetKeyFrame(0))))
    {
        upper = 0;
        return true;
    }
    // Key lo is at or before t, and hi is either after t or one past the end. With frames 0, 10,
    // 20 and t = 12, mid 1 moves lo to 1, then mid 2 moves hi to 2, giving keys 1 and 2. The early
    // returns above guarantee that lo + 1 is a real key.
    uint32_t lo = 0, hi = count;
    while (hi != lo + 1)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (float(GetKeyFrame(mid)) <= t) lo = mid;
        else                              hi = mid;
    }
    lower = int32_t(lo);
    upper = int32_t(lo + 1);
    return true;
}

uint32_t AnimTrack::SampledKeyIndex(float t) const
{
    const uint32_t f = Math::ToUInt32(t);
    // Comparing before subtracting keeps the unsigned difference from wrapping for frames ahead of
    // the range. With a range of 10 to 20, frame 13 gives index 3, frame 4 gives 0 and frame 25
    // gives 10.
    if (f <= m_firstFrame) return 0;
    return (f < m_lastFrame ? f : m_lastFrame) - m_firstFrame;
}

bool AnimTrack::SampleLinear(float t, float* out, uint32_t floats) const
{
    // The check is on size, not on type: a track with more floats per key than asked for passes
    // and yields its leading ones, while a translation track of 16 bytes fails a request for four
    // floats, which needs 20.
    if (m_keySize < kFrameBytes + 4u * floats) return false;
    const uint32_t count = GetKeyCount();
    if (count == 0) return false;
    if (IsSampled())
    {
        uint32_t index = SampledKeyIndex(t);
        // The frame range is set separately from the keys and may span more frames than there are
        // keys, so the index is held to the last one.
        if (index >= count) index = count - 1;
        std::memcpy(out, KeyAt(index) + kFrameBytes, 4u * floats);
        return true;
    }
    int32_t lower, upper;
    if (!FindKeys(t, lower, upper)) return false;
    // Only one side was found, so there is nothing to interpolate and that key's value is the
    // answer.
    if (lower < 0 || upper < 0)
    {
        std::memcpy(out, KeyAt(uint32_t(lower < 0 ? upper : lower)) + kFrameBytes, 4u * floats);
        return true;
    }
    float l[kMaxValues], u[kMaxValues];
    std::memcpy(l, KeyAt(uint32_t(lower)) + kFrameBytes, 4u * floats);
    std::memcpy(u, KeyAt(uint32_t(upper)) + kFrameBytes, 4u * floats);
    const float fL = float(GetKeyFrame(uint32_t(lower)));
    const float fU = float(GetKeyFrame(uint32_t(upper)));
    const float r  = Math::SafeReciprocal(fU - fL);
    // With keys 2 at frame 10 and 6 at frame 20, t = 15 gives r = 0.1 and 2 + 0.1 * (5 * 4) = 4.
    for (uint32_t c = 0; c < floats; ++c) out[c] = l[c] + r * ((t - fL) * (u[c] - l[c]));
    return true;
}

bool AnimTrack::SampleVector3(float t, Vector3& out) const
{
    float v[3];
    if (!SampleLinear(t, v, 3)) return false;
    out = Vector3(v[0], v[1], v[2]);
    return true;
}

bool AnimTrack::SampleScalar(float t, float& out) const { return SampleLinear(t, &out, 1); }

bool AnimTrack::SampleVector2(float t, Vector2& out) const
{
    float v[2];
    if (!SampleLinear(t, v, 2)) return false;
    out = Vector2(v[0], v[1]);
    return true;
}

bool AnimTrack::SampleVector4(float t, Vector4& out) const
{
    float v[4];
    if (!SampleLinear(t, v, 4)) return false;
    out = Vector4(v[0], v[1], v[2], v[3]);
    return true;
}

// Rotations go along the arc between the two keys instead of through SampleLinear, whose
// componentwise blend would shorten the quaternion and turn at an uneven rate. Sampled tracks and
// times outside the keys return the stored quaternion as it is.
bool AnimTrack::SampleQuaternion(float t, Quaternion& out) const
{
    if (m_keySize < kFrameBytes + 16u) return false;
    const uint32_t count = GetKeyCount();
    if (count == 0) return false;
    float l[4], u[4];
    if (IsSampled())
    {
        uint32_t index = SampledKeyIndex(t);
        if (index >= count) index = count - 1;
        std::memcpy(l, KeyAt(index) + kFrameBytes, sizeof(l));
        out = Quaternion(l[0], l[1], l[2], l[3]);
        return true;
    }
    int32_t lower, upper;
    if (!FindKeys(t, lower, upper)) return false;
    if (lower < 0 || upper < 0)
    {
        std::memcpy(l, KeyAt(uint32_t(lower < 0 ? upper : lower)) + kFrameBytes, sizeof(l));
        out = Quaternion(l[0], l[1], l[2], l[3]);
        return true;
    }
    std::memcpy(l, KeyAt(uint32_t(lower)) + kFrameBytes, sizeof(l));
    std::memcpy(u, KeyAt(uint32_t(upper)) + kFrameBytes, sizeof(u));
    const float fL = float(GetKeyFrame(uint32_t(lower)));
    const float fU = float(GetKeyFrame(uint32_t(upper)));
    const float s  = (t - fL) * Math::SafeReciprocal(fU - fL);
    // For unit quaternions the dot product is the cosine of the angle between them in quaternion
    // space, which is half the angle of the turn from one to the other.
    float d = l[0] * u[0] + l[1] * u[1] + l[2] * u[2] + l[3] * u[3];
    if (d < 0.0f)
    {
        // The shorter way round: q and -q are the same orientation.
        d = -d;
        for (float& c : u) c = -c;
    }
    float wL, wU;
    // Nearly equal keys use plain linear weights, because sinA would be close to zero as a
    // divisor. This also keeps a dot product that rounding has pushed above 1 away from acos,
    // which would return NaN.
    if (1.0f - d > 1e-6f)
    {
        const float a     = std::acos(d);
        const float sinA  = std::sin(a);
        // At d = 0.5 the angle is 60 degrees, and halfway both weights are sin 30 / sin 60, about
        // 0.577. They add up to more than 1, which is what keeps the result at unit length.
        wL = std::sin((1.0f - s) * a) / sinA;
        wU = std::sin(s * a) / sinA;
    }
    else
    {
        wL = 1.0f - s;
        wU = s;
    }
    out = Quaternion(wL * l[0] + wU * u[0], wL * l[1] + wU * u[1], wL * l[2] + wU * u[2], wL * l[3] + wU * u[3]);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Constant flag and optimisation

bool AnimTrack::KeysEqual(uint32_t a, uint32_t b) const
{
    const uint32_t values = GetValueCountOfType(m_type);
    const uint32_t count  = GetKeyCount();
    // A type without values and an index past the end both count as not equal, so such keys are
    // never dropped as redundant.
    if (values == 0 || a >= count || b >= count) return false;
    float va[kMaxValues], vb[kMaxValues];
    std::memcpy(va, KeyAt(a) + kFrameBytes, 4u * values);
    std::memcpy(vb, KeyAt(b) + kFrameBytes, 4u * values);
    // The comparison is negated so that a NaN component makes the keys differ.
    for (uint32_t c = 0; c < values; ++c)
        if (!(std::fabs(va[c] - vb[c]) < kEqualityTolerance)) return false;
    return true;
}

void AnimTrack::UpdateConstantFlag()
{
    const uint32_t count    = GetKeyCount();
    // Three or more equal keys do not count as constant until Optimize has reduced them to two. An
    // empty track is not constant either.
    const bool     constant = m_keySize != 0 && (count == 1 || (count == 2 && KeysEqual(0, 1)));
    if (constant) m_flags |= kFlagConstant;
    else          m_flags &= uint16_t(~kFlagConstant);
}

// Values 5, 5, 5, 7 become 5, 5, 7: the second key goes, but the third stays because it marks
// where the change begins. A run of equal keys shrinks to its first and last, which the constant
// flag then recognises.
bool AnimTrack::Optimize()
{
    const uint32_t count = GetKeyCount();
    if (m_keySize != 0 && count > 2)
    {
        // One pass: a middle key equal to the last key kept and to the key after it adds
        // nothing; every other key moves down behind the last one kept. Removing keys one at a
        // time would move the whole tail for each.
        uint32_t kept = 1;
        // kept never exceeds k, so the keys at k and k + 1 are still unmoved when they are
        // compared. The loop stops short of the last key, which is always retained below.
        for (uint32_t k = 1; k + 1 < count; ++k)
        {
            if (KeysEqual(k, kept - 1) && KeysEqual(k + 1, k)) continue;
            if (kept != k) std::memmove(KeyAt(kept), KeyAt(k), m_keySize);
            ++kept;
        }
        // When nothing was dropped, source and destination are the same place, which memmove
        // permits.
        std::memmove(KeyAt(kept), KeyAt(count - 1), m_keySize);
        m_keys.SetSize((kept + 1) * m_keySize);
    }
    UpdateConstantFlag();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Editing

void AnimTrack::RemoveKey(uint32_t index)
{
    if (index >= GetKeyCount()) return;
    m_keys.ShiftTail(index * m_keySize, (index + 1) * m_keySize);
    // Removing a key can leave one key, or two equal ones, and so turn the track constant.
    UpdateConstantFlag();
}

void AnimTrack::ClearKeys()
{
    m_keys.Empty(false);
    // Only the constant flag goes: the type, the sampled flag and the frame range survive, unlike
    // in Load.
    m_flags &= uint16_t(~kFlagConstant);
}

// Finds the first key whose frame is not below the one asked for, then tests it for equality. That
// position may be one past the last key, hence the bound check before the frame is read. Returns
// -1 when no key has the frame.
int32_t AnimTrack::FindExactKey(uint32_t frame) const
{
    // Integer search: floats cannot tell frames above 2^24 apart.
    uint32_t lo = 0, hi = GetKeyCount();
    while (lo < hi)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (GetKeyFrame(mid) < frame) lo = mid + 1;
        else                          hi = mid;
    }
    return lo < GetKeyCount() && GetKeyFrame(lo) == frame ? int32_t(lo) : -1;
}

namespace
{
// The floats of a value of typeOfValue as the track stores them: rotations of some length are
// made unit length; a shorter one is kept as given.
void PrepareValues(uint8_t typeOfValue, const float* values, uint32_t count, float* prepared)
{
    std::memcpy(prepared, values, 4u * count);
    if (typeOfValue != AnimTrack::kTypeRotation) return;
    const float squared = prepared[0] * prepared[0] + prepared[1] * prepared[1] + prepared[2] * prepared[2] + prepared[3] * prepared[3];
    // Dividing by a length near zero would blow the values up. Written in the negative, the test
    // also leaves a NaN length alone.
    if (!(squared > kNormaliseThreshold)) return;
    const float length = std::sqrt(squared);
    for (uint32_t c = 0; c < 4; ++c) prepared[c] /= length;
}
}

bool AnimTrack::InsertValues(uint8_t typeOfValue, uint32_t frame, const float* values)
{
    // The value must match the track's type exactly; there is no conversion, and a track without a
    // type takes no keys.
    if (typeOfValue != m_type || m_keySize == 0) return false;
    const uint32_t floats = GetValueCountOfType(m_type);
    uint8_t key[kFrameBytes + 4 * kMaxValues];
    std::memcpy(key, &frame, kFrameBytes);
    PrepareValues(typeOfValue, values, floats, reinterpret_cast<float*>(key + kFrameBytes));

    // The number of keys before the frame; a key already at the frame refuses.
    const uint32_t count = GetKeyCount();
    uint32_t lo = 0, hi = count;
    while (lo < hi)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (GetKeyFrame(mid) < frame) lo = mid + 1;
        else                          hi = mid;
    }
    if (lo < count && GetKeyFrame(lo) == frame) return false;

    // Keys arrive one by one in editors and builders: grow by doubling, not by one key.
    const uint64_t needed = uint64_t(count + 1) * m_keySize;
    if (needed > 0xFFFFFFFFull) return false;
    // A full buffer of ten 16-byte keys needs 176 bytes and asks for 320. If the doubled size does
    // not fit 32 bits or cannot be had, exactly the needed size is tried before giving up.
    if (needed > m_keys.GetCapacity())
    {
        uint64_t grown = uint64_t(m_keys.GetCapacity()) * 2;
        if (grown < needed) grown = needed;
        if (grown > 0xFFFFFFFFull) grown = needed;
        if (!m_keys.Reserve(uint32_t(grown)) && !m_keys.Reserve(uint32_t(needed))) return false;
    }
    // lo counts the keys with smaller frames, so inserting at that byte offset keeps the frames
    // ascending for the searches.
    if (!m_keys.InsertAt(m_keySize, key, lo * m_keySize)) return false;
    UpdateConstantFlag();
    return true;
}

// Replaces the value of an existing key or adds a new one, where InsertValues alone refuses a
// frame that is already taken.
bool AnimTrack::SetValues(uint8_t typeOfValue, uint32_t frame, const float* values)
{
    if (typeOfValue != m_type || m_keySize == 0) return false;
    const int32_t index = FindExactKey(frame);
    if (index < 0) return InsertValues(typeOfValue, frame, values);
    const uint32_t floats = GetValueCountOfType(m_type);
    PrepareValues(typeOfValue, values, floats, reinterpret_cast<float*>(KeyAt(uint32_t(index)) + kFrameBytes));
    // The key count is unchanged here, but two keys may have become equal or stopped being so.
    UpdateConstantFlag();
    return true;
}

// The C++ type of the value picks the track type, so each overload succeeds only on a track of its
// own type.
bool AnimTrack::InsertKey(uint32_t frame, const Vector3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    return InsertValues(kTypeTranslation, frame, v);
}

bool AnimTrack::InsertKey(uint32_t frame, const Quaternion& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    return InsertValues(kTypeRotation, frame, v);
}

bool AnimTrack::InsertKey(uint32_t frame, float value) { return InsertValues(kTypeScale, frame, &value); }

bool AnimTrack::InsertKey(uint32_t frame, const Vector2& value)
{
    const float v[2] = {value.x, value.y};
    return InsertValues(kTypeVector2, frame, v);
}

bool AnimTrack::InsertKey(uint32_t frame, const Vector4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    return InsertValues(kTypeVector4, frame, v);
}

// The SetKey overloads pair value types with track types just as InsertKey does, but overwrite a
// key already at the frame.
bool AnimTrack::SetKey(uint32_t frame, const Vector3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    return SetValues(kTypeTranslation, frame, v);
}

bool AnimTrack::SetKey(uint32_t frame, const Quaternion& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    return SetValues(kTypeRotation, frame, v);
}

bool AnimTrack::SetKey(uint32_t frame, float value) { return SetValues(kTypeScale, frame, &value); }

bool AnimTrack::SetKey(uint32_t frame, const Vector2& value)
{
    const float v[2] = {value.x, value.y};
    return SetValues(kTypeVector2, frame, v);
}

bool AnimTrack::SetKey(uint32_t frame, const Vector4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    return SetValues(kTypeVector4, frame, v);
}

bool AnimTrack::ScaleValues(float factor)
{
    // Scaling a quaternion would change its length and not its angle, so rotation tracks are
    // refused.
    if (m_type == kTypeRotation) return false;
    const uint32_t floats = GetValueCountOfType(m_type);
    if (floats == 0) return false;
    const uint32_t count = GetKeyCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        float v[kMaxValues];
        uint8_t* key = KeyAt(i) + kFrameBytes;
        std::memcpy(v, key, 4u * floats);
        for (uint32_t c = 0; c < floats; ++c) v[c] *= factor;
        std::memcpy(key, v, 4u * floats);
    }
    return true;
}

// Goes from front to back and brings each key's Euler angles within half a turn of those of the
// key before it, then rebuilds the quaternion from them. The constant flag needs no refresh, since
// a track of more than two keys is not constant.
void AnimTrack::UnwrapRotations()
{
    const uint32_t count = GetKeyCount();
    if (m_type != kTypeRotation || count <= 2) return;
    for (uint32_t i = 1; i < count; ++i)
    {
        float p[4], c[4];
        std::memcpy(p, KeyAt(i - 1) + kFrameBytes, sizeof(p));
        std::memcpy(c, KeyAt(i) + kFrameBytes, sizeof(c));
        Vector3 a, b;
        Quaternion(p[0], p[1], p[2], p[3]).ToEulerAngles(a);
        Quaternion(c[0], c[1], c[2], c[3]).ToEulerAngles(b);
        bool changed = false;
        float* angles[3]   = {&b.x, &b.y, &b.z};
        const float prev[3] = {a.x, a.y, a.z};
        for (int k = 0; k < 3; ++k)
        {
            float& v = *angles[k];
            if (v - prev[k] > kUnwrapPi)
            {
                // With 170 degrees before and -170 now, the gap is 340, so the other branch turns
                // -170 into 190, only 20 away. This branch handles the opposite direction.
                v -= kUnwrapTwoPi;
                changed = true;
            }
            else if (prev[k] - v > kUnwrapPi)
            {
                v += kUnwrapTwoPi;
                changed = true;
            }
        }
        // Keys whose angles needed no shift keep their exact stored values and avoid the rounding
        // of a trip through Euler angles.
        if (!changed) continue;
        Quaternion q;
        q.SetFromEulerAngles(b.x, b.y, b.z);
        const float rebuilt[4] = {q.x, q.y, q.z, q.w};
        std::memcpy(KeyAt(i) + kFrameBytes, rebuilt, sizeof(rebuilt));
    }
}

// ---------------------------------------------------------------------------------------------
// Record

bool AnimTrack::Save(File& file) const
{
    file.BeginWriteSection();
    file.WriteUInt8(m_type);
    // The size is in bytes, not keys, and Load reads it that way. Flags and the sampled frame
    // range are not written.
    file.WriteUInt32(m_keys.GetSize());
    if (m_keys.GetSize()) file.WriteBytes(m_keys.GetData(), 1, m_keys.GetSize());
    file.EndWriteSection();
    return true;
}

// The largest 32-bit limit leaves the section's own size as the bound, except where it would run
// past the 32-bit range.
bool AnimTrack::Load(File& file, uint8_t version) { return Load(file, version, 0xFFFFFFFFu); }

bool AnimTrack::Load(File& file, uint8_t version, uint32_t limitEnd)
{
    // A track read from a file is never sampled.
    m_keys.Empty(false);
    m_flags      = 0;
    m_firstFrame = 0;
    m_lastFrame  = 0;
    // A missing section is not an error: the track is simply left without keys.
    if (!file.BeginReadSection()) return true;
    uint64_t end = uint64_t(file.GetPosition()) + file.GetSectionSize();
    // The limit can only shorten the readable range. It also holds end within 32 bits, so the cast
    // in the lambda below loses nothing.
    if (end > limitEnd) end = limitEnd;
    // Measured afresh from the file position on each call, so every read is checked against what
    // remains; it gives 0 once the end is reached.
    const auto left = [&file, end]() -> uint32_t { return end > file.GetPosition() ? uint32_t(end - file.GetPosition()) : 0; };

    uint8_t type = kTypeNone;
    if (left() >= 1) file.ReadUInt8(type);
    // Has to come before the keys, because the key size decides how their bytes are split up.
    SetType(type);
    uint32_t n = 0;
    if (left() >= 4) file.ReadUInt32(n);

    if (n != 0 && version >= kWideFrameVersion)
    {
        // The keys as held in memory; only whole keys that lie inside the section (a type
        // without values keeps its bytes as they are, for writing back).
        uint32_t take = n < left() ? n : left();
        // With 16-byte keys, 50 available bytes are cut to 48. The test also avoids a remainder by
        // zero for types without values.
        if (m_keySize) take -= take % m_keySize;
        if (take && m_keys.Reserve(take))
        {
            // Extends the buffer by take bytes without source data; the read that follows fills
            // them.
            m_keys.Append(take, nullptr);
            file.ReadBytes(m_keys.GetData(), 1, take);
        }
    }
    else if (n != 0 && m_keySize > kOldFrameBytes)
    {
        // uint16 frames: each stored key is two bytes shorter than the key in memory.
        const uint32_t stored = m_keySize - kOldFrameBytes;
        uint32_t       count  = n / stored;
        // The count in the record is trusted only as far as whole keys remain in the section.
        if (count > left() / stored) count = left() / stored;
        if (count && Reserve(count))
        {
            uint8_t key[kFrameBytes + 4 * kMaxValues];
            for (uint32_t i = 0; i < count; ++i)
            {
                uint16_t frame16 = 0;
                file.ReadUInt16(frame16);
                const uint32_t frame = frame16;
                std::memcpy(key, &frame, kFrameBytes);
                // The values have the same layout in both record forms; only the frame in front of
                // them is widened.
                file.ReadBytes(key + kFrameBytes, 1, m_keySize - kFrameBytes);
                m_keys.Append(m_keySize, key);
            }
        }
    }
    file.EndReadSection();
    // The flag is not part of the record, so it is worked out from the keys just read.
    UpdateConstantFlag();
    return true;
}
