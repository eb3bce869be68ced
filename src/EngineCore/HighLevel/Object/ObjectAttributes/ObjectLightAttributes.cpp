/*
 * Keeps a light's settings and carries them between its record block, another light and script
 * colour channels. Loading picks the field layout by record version, while saving writes a single
 * layout and first settles which flags fit a dynamic or a static light. The attenuation flag links
 * the two: it alone decides whether attenuation values follow the fixed fields. The reach of a
 * point light is worked out on demand from the scales up the parent chain, so a change of scale
 * needs no call here.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace
{
constexpr uint8_t kLastOldTypeVersion    = 44; // records up to it store the type in 32 bits
constexpr uint8_t kLastNoAttenuation     = 23; // records up to it never carry attenuation values
constexpr uint8_t kLastAlwaysActive      = 17; // lights of records up to it are active
constexpr uint8_t kFirstThresholdVersion = 52;
constexpr uint32_t kFixedFieldBytes      = 12; // type and mask (or the 32-bit type), colour, flags
} // namespace

// A new light has no type and no flags, so it is inactive, and just bit 0 of its clip mask is set.
ObjectLightAttributes::ObjectLightAttributes()
    : m_type(kLightTypeNone), m_clipMask(1), m_range(1.0f), m_flags(0), m_color(kDefaultColor), m_attenuationLinear(1.0f),
      m_attenuationQuadratic(0.3f), m_attenuationThreshold(0.01f)
{
}

bool ObjectLightAttributes::Load(File& file, uint8_t version)
{
    if (!file.BeginReadSection()) return false;
    // Reads stay inside the block: one too short for the fixed fields (an empty one among
    // them) leaves the light as it is.
    const uint32_t end = file.GetReadEnd();
    if (file.GetSectionSize() < kFixedFieldBytes)
    {
        file.EndReadSection();
        return true;
    }
    if (version > kLastOldTypeVersion)
    {
        file.ReadUInt16(m_type).ReadUInt16(m_clipMask).ReadColor(m_color).ReadUInt32(m_flags);
    }
    else
    {
        // This layout has no clip mask, so the light keeps the one it had.
        uint32_t type = 0;
        file.ReadUInt32(type).ReadColor(m_color).ReadUInt32(m_flags);
        m_type = uint16_t(type);
        if (version <= kLastNoAttenuation)
        {
            // With the flag cleared, the read below is skipped and the attenuation values stay as
            // they were, whatever the stored word says.
            m_flags &= ~kFlagAttenuation;
            if (version <= kLastAlwaysActive) m_flags |= kFlagActive;
        }
    }
    if (m_flags & kFlagAttenuation)
    {
        // The two factors are read together or not at all. A block of 20 bytes (12 fixed, 8 here)
        // fills both and leaves the threshold at its earlier value, 0.01 in a new light.
        if (end - file.GetPosition() >= 8) file.ReadFloat(m_attenuationLinear).ReadFloat(m_attenuationQuadratic);
        if (version >= kFirstThresholdVersion && end - file.GetPosition() >= 4) file.ReadFloat(m_attenuationThreshold);
    }
    file.EndReadSection();
    return true;
}

bool ObjectLightAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    // Attenuation belongs to baked (static) lights, bit 1 to dynamic ones.
    if (m_flags & kFlagDynamic) m_flags &= ~kFlagAttenuation;
    else m_flags &= ~kFlagDynamicOnly;
    // The flags are settled in the member itself, so saving changes the light, and this must come
    // before the word is written because Load sizes the rest by it. Flags 0x25 become 0x05 and the
    // block takes 12 bytes; flags 0x26 become 0x24 and it takes 24.
    file.WriteUInt16(m_type).WriteUInt16(m_clipMask).WriteColor(m_color).WriteUInt32(m_flags);
    if (m_flags & kFlagAttenuation)
        file.WriteFloat(m_attenuationLinear).WriteFloat(m_attenuationQuadratic).WriteFloat(m_attenuationThreshold);
    return file.EndWriteSection();
}

bool ObjectLightAttributes::CopyFrom(const Object& source)
{
    const ObjectLightAttributes* other = source.GetLightAttributes();
    // A source without a light counts as success and changes nothing.
    if (!other || other == this) return true;
    // The range is left out: it has no setter and stays at 1 in every light.
    m_type                 = other->m_type;
    m_clipMask             = other->m_clipMask;
    m_flags                = other->m_flags;
    m_color                = other->m_color;
    m_attenuationLinear    = other->m_attenuationLinear;
    m_attenuationQuadratic = other->m_attenuationQuadratic;
    m_attenuationThreshold = other->m_attenuationThreshold;
    return true;
}

float ObjectLightAttributes::GetScaledRange() const
{
    float range = m_range;
    // The walk starts at the owner itself. With an owner scaled (2, 2, 2) under a parent scaled
    // (1, 1, 4) the range 1 becomes 1 * 2 * 2 = 4; without an owner it is returned unscaled.
    for (const Object* o = GetOwner(); o; o = o->GetParent())
    {
        const Vector3& s = o->GetTransform().GetScale();
        range *= (s.x + s.y + s.z) / 3.0f;
    }
    return range;
}

bool ObjectLightAttributes::GetBoundingBox(BoundingBox& box)
{
    // Other light types have no extent of their own; the box is still written, as zero, beside the
    // false result.
    if (m_type != kLightTypePoint || !GetOwner())
    {
        box.min = box.max = Vector3::Zero();
        return false;
    }
    const float   r = GetScaledRange();
    const Vector3 p = GetOwner()->GetTransform().GetGlobalTranslation();
    box.min         = p - Vector3(r, r, r);
    box.max         = p + Vector3(r, r, r);
    return true;
}

void ObjectLightAttributes::SetClipMaskBit(uint8_t bit, bool on)
{
    // Shifting a 32-bit value by 32 or more is undefined, so such bits stop here.
    if (bit >= 32) return;
    const uint32_t mask = on ? (uint32_t(m_clipMask) | (1u << bit)) : (uint32_t(m_clipMask) & ~(1u << bit));
    m_clipMask          = uint16_t(mask);
}

void ObjectLightAttributes::SetColor(float r, float g, float b)
{
    // Scripts set the colour, so it converts as every script colour does.
    m_color = (uint32_t(AIScriptAPI::ChannelToByteWrapped(r)) << 24) | (uint32_t(AIScriptAPI::ChannelToByteWrapped(g)) << 16) |
              (uint32_t(AIScriptAPI::ChannelToByteWrapped(b)) << 8) | 0xFFu;
}

void ObjectLightAttributes::GetColor(float& r, float& g, float& b) const
{
    // Each cast keeps the low byte after the shift: 0x11223344 yields 0x11, 0x22 and 0x33. Alpha
    // is not handed out.
    r = AIScriptAPI::ByteToChannel(uint8_t(m_color >> 24));
    g = AIScriptAPI::ByteToChannel(uint8_t(m_color >> 16));
    b = AIScriptAPI::ByteToChannel(uint8_t(m_color >> 8));
}

void ObjectLightAttributes::SetActive(bool on) { m_flags = on ? (m_flags | kFlagActive) : (m_flags & ~kFlagActive); }
// An attenuation flag survives the switch to dynamic until the next Save drops it.
void ObjectLightAttributes::SetDynamic(bool on) { m_flags = on ? (m_flags | kFlagDynamic) : (m_flags & ~kFlagDynamic); }

// Stores the values without touching the attenuation flag; Save writes them only when that flag is
// set.
void ObjectLightAttributes::SetAttenuation(float linear, float quadratic, float threshold)
{
    m_attenuationLinear    = linear;
    m_attenuationQuadratic = quadratic;
    m_attenuationThreshold = threshold;
}
