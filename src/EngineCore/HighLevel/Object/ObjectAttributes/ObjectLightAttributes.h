#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

// The light kind of an object: a point or directional light with a colour (0xRRGGBBAA),
// activity and dynamic switches, a clip mask selecting the objects it lights, a range that
// follows the scale of the object and its ancestors, and attenuation values used when static
// lights are baked. The renderer and the lightmap computation read the flags and values; the
// light only keeps them.
//
// Record block (one section; v the object record's version): v > 44: u16 type, u16 clip mask;
// v <= 44: u32 type (low 16 bits kept); then the colour (File::WriteColor, alpha first), u32
// flags, and with flag 0x20 the linear and quadratic attenuation factors and, for v > 51, the
// threshold. The range is not stored.
class ObjectLightAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeLight;
    enum : uint16_t
    {
        kLightTypeNone        = 0,
        kLightTypePoint       = 1,
        kLightTypeDirectional = 2,
    };
    enum : uint32_t
    {
        kFlagDynamic          = 0x1,
        kFlagDynamicOnly      = 0x2,   // kept for dynamic lights only
        kFlagActive           = 0x4,
        kFlagParentOnly       = 0x8,
        kFlagBelowParent      = 0x10,
        kFlagAttenuation      = 0x20,  // kept for static lights only
        kFlagLightsNothing    = 0x40,
        kFlagSquaredFalloff   = 0x200,
    };
    static constexpr uint32_t kDefaultColor = 0xFFFFFFFFu;

    ObjectLightAttributes();
    ~ObjectLightAttributes() override {}

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool CopyFrom(const Object& source) override;
    // A point light's box: its global position plus and minus the scaled range.
    bool GetBoundingBox(BoundingBox& box) override;

    // The range times the mean local scale of the owner and of each of its ancestors.
    float GetScaledRange() const;

    uint16_t GetType() const { return m_type; }
    void     SetType(uint16_t type) { m_type = type; }
    uint16_t GetClipMask() const { return m_clipMask; }
    // Bit n of the 16-bit mask; n from 16 to 31 is lost, 32 and above change nothing.
    void     SetClipMaskBit(uint8_t bit, bool on);
    float    GetRange() const { return m_range; }
    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetColor() const { return m_color; }
    void     SetColor(uint32_t color) { m_color = color; }
    // Each channel through the 16-bit conversion of script values; alpha 255.
    void     SetColor(float r, float g, float b);
    void     GetColor(float& r, float& g, float& b) const;
    bool     IsActive() const { return (m_flags & kFlagActive) != 0; }
    void     SetActive(bool on);
    bool     IsDynamic() const { return (m_flags & kFlagDynamic) != 0; }
    void     SetDynamic(bool on);
    float    GetAttenuationLinear() const { return m_attenuationLinear; }
    float    GetAttenuationQuadratic() const { return m_attenuationQuadratic; }
    float    GetAttenuationThreshold() const { return m_attenuationThreshold; }
    void     SetAttenuation(float linear, float quadratic, float threshold);

private:
    uint16_t m_type;
    uint16_t m_clipMask;
    float    m_range;
    uint32_t m_flags;
    uint32_t m_color;
    float    m_attenuationLinear;
    float    m_attenuationQuadratic;
    float    m_attenuationThreshold;
};
