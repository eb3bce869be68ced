/*
 * Holds the settings of a particle emitter and moves them between memory and the versioned
 * resource file. Setters clamp their input where a range applies, and many squeeze a float into
 * one byte, which is also the form the file stores. Load reads the fields in the order in which
 * Save writes them, gates later additions by version, and then lets ApplyVersionRules fill in what
 * old files could not say. Fields that a file lacks are left untouched, so a fresh object keeps
 * the constructor's values for them.
 */
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
const float kPi = 3.14159265358979f;
const float kMinSizeScale    = 0.1f;
const float kMaxSizeScale    = 32.0f;
const float kMaxSoftDistance = 32.0f;

// The shape parameters that files older than version 3 lacked, by shape.
struct ShapeDefaults
{
    float p0, p1;
};
// Indexed by the shape byte, so the rows must stay in the order of the Shape enum.
const ShapeDefaults kOldShapeDefaults[] = {
    {0.0f, 0.0f},             // point
    {kPi / 8.0f, 0.0f},       // cone
    {-kPi / 2.0f, 50.0f},     // disc
    {-kPi / 2.0f, 7.0f},      // ring
    {-1.0f, 10.0f},           // sphere
    {0.0f, 0.0f},             // line
};
}

// The byte fields start in stored form: 85 and 170 put the two keys at 85/255 = 1/3 and 170/255 =
// 2/3 of a particle's life.
GFXParticleSystem::GFXParticleSystem()
    : Resource(kResourceTypeParticle), m_flags(kFlagStartAutomatically), m_texture(nullptr), m_shape(kShapePoint),
      m_shapeParameters{0.0f, 0.0f, 0.0f}, m_maxCount(128), m_initialBurst(128), m_emissionRate(128), m_initialSpeed(128),
      m_initialSpeedRandomness(128), m_lifeTime(128), m_lifeTimeRandomness(128), m_gravity(0), m_gravityRandomness(128),
      m_speedDamping(0), m_firstKey(85), m_secondKey(170), m_colors{0xFFFF22FFu, 0xFF2222FFu, 0x222222FFu, 0x00000000u},
      m_sizes{0.1f, 1.0f, 0.5f, 0.0f}, m_sizeScale(1.0f), m_sizeRandomness(128), m_rotationSpeed(0), m_spinRandomness(0),
      m_initialSpeedScale(1.0f), m_customForceRandomness(128), m_startDelay(0.0f), m_emissionDuration(1.0f),
      m_softDistance(0.5f), m_atlasSpeed(1.0f), m_atlasColumns(1), m_atlasRows(1), m_drawOrder(127), m_spare(0)
{
    AddFlags(kFlagSaveable);
}

GFXParticleSystem::~GFXParticleSystem() { SetTexture(nullptr); }

bool GFXParticleSystem::Create(GFXParticleSystem*& system)
{
    system = VEK_NEW(GFXParticleSystem, kMemoryTagParticles);
    if (!system)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate particle system");
        return false;
    }
    return true;
}

Resource* GFXParticleSystem::CreateResource()
{
    GFXParticleSystem* system = nullptr;
    return Create(system) ? system : nullptr;
}

uint8_t GFXParticleSystem::Fraction(float f)
{
    // The negated comparison also catches NaN, which fails every ordered comparison, and turns it
    // into 0 before the cast. The cast truncates, so 0.5 becomes 127.5 and is stored as 127.
    if (!(f > 0.0f)) return 0;
    if (f > 1.0f) f = 1.0f;
    return uint8_t(f * 255.0f);
}

int8_t GFXParticleSystem::SignedFraction(float f)
{
    // NaN fails this test too and becomes -1. The result spans -127 to 127, and the cast cuts
    // towards zero: 0.5 gives 63 and -0.5 gives -63.
    if (!(f > -1.0f)) f = -1.0f;
    if (f > 1.0f) f = 1.0f;
    return int8_t(f * 127.0f);
}

void GFXParticleSystem::SetFlag(uint32_t flag, bool on)
{
    if (!on)
    {
        m_flags &= ~flag;
        return;
    }
    m_flags |= flag;
    // Exclusion applies only when a bit is set; clearing one leaves the other alone. If a caller
    // passes both bits at once, this branch wins and 0x1 stays.
    if (flag & kFlagAdditive) m_flags &= ~uint32_t(kFlagKept8000);
    else if (flag & kFlagKept8000) m_flags &= ~uint32_t(kFlagAdditive);
}

void GFXParticleSystem::SetShapeParameter(uint32_t index, float value)
{
    if (index < 3) m_shapeParameters[index] = value;
}

void GFXParticleSystem::SetColor(uint32_t index, uint32_t color)
{
    if (index < 4) m_colors[index] = color;
}

void GFXParticleSystem::SetSize(uint32_t index, float size)
{
    if (index < 4) m_sizes[index] = size;
}

void GFXParticleSystem::SetSizeScale(float scale)
{
    // NaN fails the comparison as well and ends at the lower limit, so a stored scale is above
    // zero.
    if (!(scale >= kMinSizeScale)) scale = kMinSizeScale;
    m_sizeScale = scale > kMaxSizeScale ? kMaxSizeScale : scale;
}

void GFXParticleSystem::SetSoftDistance(float distance)
{
    if (!(distance > 0.0f)) distance = 0.0f;
    m_softDistance = distance > kMaxSoftDistance ? kMaxSoftDistance : distance;
}

void GFXParticleSystem::SetTexture(GFXTexture* texture) { GFXTexture::Hold(m_texture, texture); }

bool GFXParticleSystem::Load()
{
    // Each return below has to clear this again, on failure as well as on success.
    SetLoading(true);
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion))
    {
        SetLoading(false);
        return false;
    }
    file.ReadUInt32(m_flags).ReadUInt8(m_shape);
    // These floats sit in the middle of the record, so reading them from an older file would shift
    // every field that follows.
    if (version >= 3) file.ReadFloat(m_shapeParameters[0]).ReadFloat(m_shapeParameters[1]).ReadFloat(m_shapeParameters[2]);
    file.ReadUInt16(m_maxCount).ReadUInt8(m_initialBurst).ReadUInt8(m_emissionRate).ReadUInt8(m_initialSpeed);
    file.ReadUInt8(m_initialSpeedRandomness).ReadUInt8(m_lifeTime).ReadUInt8(m_lifeTimeRandomness);
    file.ReadInt8(m_gravity).ReadUInt8(m_gravityRandomness).ReadInt8(m_speedDamping);
    file.ReadUInt8(m_firstKey).ReadUInt8(m_secondKey);
    for (uint32_t i = 0; i < 4; ++i) file.ReadColor(m_colors[i]);
    for (uint32_t i = 0; i < 4; ++i) file.ReadFloat(m_sizes[i]);
    String textureName;
    file.ReadString(textureName, file.GetRemaining());
    if (version >= 4) file.ReadFloat(m_sizeScale);
    if (version >= 5) file.ReadUInt8(m_spare).ReadUInt8(m_rotationSpeed).ReadUInt8(m_spinRandomness);
    if (version >= 6) file.ReadUInt8(m_drawOrder);
    if (version >= 7) file.ReadUInt8(m_sizeRandomness);
    if (version >= 8) file.ReadFloat(m_softDistance);
    if (version >= 9) file.ReadFloat(m_initialSpeedScale);
    if (version >= 10) file.ReadUInt8(m_atlasRows).ReadUInt8(m_atlasColumns);
    if (version >= 11) file.ReadUInt8(m_customForceRandomness);
    if (version >= 12) file.ReadFloat(m_atlasSpeed).ReadFloat(m_startDelay).ReadFloat(m_emissionDuration);

    // An empty name leaves m_texture as it was; Reload therefore drops the old texture before it
    // calls Load.
    if (!textureName.IsEmpty()) GFXTexture::HoldByName(m_texture, textureName);
    // Has to come after the reads, because it looks up the shape just read and changes the flags
    // just read.
    ApplyVersionRules(version);
    file.Close();
    SetLoading(false);
    return true;
}

void GFXParticleSystem::ApplyVersionRules(uint8_t version)
{
    if (version <= 2)
    {
        const ShapeDefaults none = {0.0f, 0.0f};
        // A version 2 file with shape 2 (disc) gets -pi/2 and 50. A shape beyond the table gets
        // zeros instead of an out-of-range read, and the third parameter is not touched.
        const ShapeDefaults& d   = m_shape < sizeof(kOldShapeDefaults) / sizeof(kOldShapeDefaults[0]) ? kOldShapeDefaults[m_shape] : none;
        m_shapeParameters[0]     = d.p0;
        m_shapeParameters[1]     = d.p1;
    }
    if (version <= 1) m_flags |= kFlagStartAutomatically;
}

bool GFXParticleSystem::Reload()
{
    // The texture is gone even if the load then fails.
    SetTexture(nullptr);
    return Load();
}

bool GFXParticleSystem::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    // No field is conditional here, so an object loaded from an old file is saved in the current
    // format. A change to this order needs the same change in Load.
    file.WriteUInt32(m_flags).WriteUInt8(m_shape);
    file.WriteFloat(m_shapeParameters[0]).WriteFloat(m_shapeParameters[1]).WriteFloat(m_shapeParameters[2]);
    file.WriteUInt16(m_maxCount).WriteUInt8(m_initialBurst).WriteUInt8(m_emissionRate).WriteUInt8(m_initialSpeed);
    file.WriteUInt8(m_initialSpeedRandomness).WriteUInt8(m_lifeTime).WriteUInt8(m_lifeTimeRandomness);
    file.WriteInt8(m_gravity).WriteUInt8(m_gravityRandomness).WriteInt8(m_speedDamping);
    file.WriteUInt8(m_firstKey).WriteUInt8(m_secondKey);
    for (uint32_t i = 0; i < 4; ++i) file.WriteColor(m_colors[i]);
    for (uint32_t i = 0; i < 4; ++i) file.WriteFloat(m_sizes[i]);
    // The name is written even without a texture, so that the fields behind it stay where Load
    // expects them.
    file.WriteString(m_texture ? m_texture->GetName() : String());
    file.WriteFloat(m_sizeScale);
    file.WriteUInt8(m_spare).WriteUInt8(m_rotationSpeed).WriteUInt8(m_spinRandomness);
    file.WriteUInt8(m_drawOrder).WriteUInt8(m_sizeRandomness);
    file.WriteFloat(m_softDistance).WriteFloat(m_initialSpeedScale);
    file.WriteUInt8(m_atlasRows).WriteUInt8(m_atlasColumns).WriteUInt8(m_customForceRandomness);
    file.WriteFloat(m_atlasSpeed).WriteFloat(m_startDelay).WriteFloat(m_emissionDuration);
    return file.Close();
}

bool GFXParticleSystem::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    return GFXTexture::AddDependency(m_texture, kindFilter, list, modifiedOnly);
}
