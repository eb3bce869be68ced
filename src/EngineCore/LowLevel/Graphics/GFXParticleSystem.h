#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

class GFXTexture;

// The shared description of a particle emitter (resource kind 14, "Particles/<name>.par"):
// parameters and one texture. The particles live in the emitter instances, which read these
// parameters every step.
//
// File after the resource header (versions 0 to 12, written as 12), little-endian, no
// sections: u32 flags, u8 shape, [v3+] 3 f32 shape parameters, u16 maximum count, u8 burst,
// rate, speed, speed randomness, life, life randomness, s8 gravity, u8 gravity randomness,
// s8 damping, u8 first and second key, 4 colours (alpha, blue, green, red), 4 f32 sizes,
// String texture name, [v4+] f32 size scale, [v5+] u8 spare, rotation speed, spin randomness,
// [v6+] u8 draw order, [v7+] u8 size randomness, [v8+] f32 soft distance, [v9+] f32 speed
// scale, [v10+] u8 atlas rows, columns, [v11+] u8 force randomness, [v12+] f32 atlas speed,
// start delay, emission duration. Fields a version lacks keep their defaults, except the
// shape parameters of versions up to 2 (set from the shape) and flag 0x4 of versions up to 1.
class GFXParticleSystem : public Resource
{
public:
    static constexpr uint8_t kFileVersion = 12;

    enum Flag : uint32_t
    {
        kFlagAdditive           = 0x0001,
        kFlagObjectSpace        = 0x0002,
        kFlagStartAutomatically = 0x0004,
        kFlagTerrainCollisions  = 0x0008,
        kFlagFixedOrientation   = 0x0010,
        kFlagColliderCollisions = 0x0020,
        kFlagDieOnCollision     = 0x0040,
        kFlagKept0100           = 0x0100,
        kFlagVelocityAligned    = 0x0200,
        kFlagAmbientColors      = 0x0400,
        kFlagBatching           = 0x0800,
        kFlagVelocityStretched  = 0x1000,
        kFlagAtlasTiming        = 0x2000,
        kFlagLimitedEmission    = 0x4000,
        kFlagKept8000           = 0x8000,
    };

    enum Shape : uint8_t
    {
        kShapePoint  = 0,
        kShapeCone   = 1,
        kShapeDisc   = 2,
        kShapeRing   = 3,
        kShapeSphere = 4,
        kShapeLine   = 5,
    };

    static bool      Create(GFXParticleSystem*& system);
    static Resource* CreateResource();

    VEK_REFCOUNTED_RELEASE(GFXParticleSystem)

    GFXParticleSystem();
    ~GFXParticleSystem() override;

    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;
    bool Load() override;
    bool Reload();
    bool Save() override;

    void        SetTexture(GFXTexture* texture);
    GFXTexture* GetTexture() const { return m_texture; }

    // ---- parameters: getters return the stored form, setters apply each one's domain ----
    uint32_t GetFlags() const { return m_flags; }
    bool     HasFlag(uint32_t flag) const { return (m_flags & flag) != 0; }
    // 0x1 and 0x8000 exclude each other: setting one clears the other.
    void     SetFlag(uint32_t flag, bool on);

    uint8_t  GetShape() const { return m_shape; }
    void     SetShape(uint8_t shape) { m_shape = shape; }
    float    GetShapeParameter(uint32_t index) const { return index < 3 ? m_shapeParameters[index] : 0.0f; }
    void     SetShapeParameter(uint32_t index, float value);
    uint16_t GetMaxParticleCount() const { return m_maxCount; }
    void     SetMaxParticleCount(uint16_t count) { m_maxCount = count; }

    uint8_t GetInitialBurst() const { return m_initialBurst; }
    uint8_t GetEmissionRate() const { return m_emissionRate; }
    uint8_t GetInitialSpeed() const { return m_initialSpeed; }
    uint8_t GetInitialSpeedRandomness() const { return m_initialSpeedRandomness; }
    uint8_t GetLifeTime() const { return m_lifeTime; }
    uint8_t GetLifeTimeRandomness() const { return m_lifeTimeRandomness; }
    int8_t  GetGravity() const { return m_gravity; }
    uint8_t GetGravityRandomness() const { return m_gravityRandomness; }
    int8_t  GetSpeedDamping() const { return m_speedDamping; }
    uint8_t GetFirstKey() const { return m_firstKey; }
    uint8_t GetSecondKey() const { return m_secondKey; }
    uint8_t GetSizeRandomness() const { return m_sizeRandomness; }
    uint8_t GetRotationSpeed() const { return m_rotationSpeed; }
    uint8_t GetSpinRandomness() const { return m_spinRandomness; }
    uint8_t GetCustomForceRandomness() const { return m_customForceRandomness; }
    uint8_t GetSpareByte() const { return m_spare; }

    // Fractions 0..1 (clamped), stored as truncated x 255; the life time too (0..255 in 1/8 s).
    void SetInitialBurst(float f) { m_initialBurst = Fraction(f); }
    void SetEmissionRate(float f) { m_emissionRate = Fraction(f); }
    void SetInitialSpeed(float f) { m_initialSpeed = Fraction(f); }
    void SetInitialSpeedRandomness(float f) { m_initialSpeedRandomness = Fraction(f); }
    void SetLifeTime(float f) { m_lifeTime = Fraction(f); }
    void SetLifeTimeRandomness(float f) { m_lifeTimeRandomness = Fraction(f); }
    void SetGravityRandomness(float f) { m_gravityRandomness = Fraction(f); }
    void SetFirstKey(float f) { m_firstKey = Fraction(f); }
    void SetSecondKey(float f) { m_secondKey = Fraction(f); }
    void SetSizeRandomness(float f) { m_sizeRandomness = Fraction(f); }
    void SetRotationSpeed(float f) { m_rotationSpeed = Fraction(f); }
    void SetSpinRandomness(float f) { m_spinRandomness = Fraction(f); }
    void SetCustomForceRandomness(float f) { m_customForceRandomness = Fraction(f); }
    // Signed fractions -1..1 (clamped), stored as truncated x 127.
    void SetGravity(float f) { m_gravity = SignedFraction(f); }
    void SetSpeedDamping(float f) { m_speedDamping = SignedFraction(f); }

    // Colours 0xRRGGBBAA and sizes at birth, first key, second key and death (index 0..3).
    uint32_t GetColor(uint32_t index) const { return index < 4 ? m_colors[index] : 0; }
    void     SetColor(uint32_t index, uint32_t color);
    float    GetSize(uint32_t index) const { return index < 4 ? m_sizes[index] : 0.0f; }
    void     SetSize(uint32_t index, float size);

    float GetSizeScale() const { return m_sizeScale; }
    void  SetSizeScale(float scale);
    float GetInitialSpeedScale() const { return m_initialSpeedScale; }
    void  SetInitialSpeedScale(float scale) { m_initialSpeedScale = scale > 0.0f ? scale : 0.0f; }
    float GetStartDelay() const { return m_startDelay; }
    void  SetStartDelay(float seconds) { m_startDelay = seconds > 0.0f ? seconds : 0.0f; }
    float GetEmissionDuration() const { return m_emissionDuration; }
    void  SetEmissionDuration(float seconds) { m_emissionDuration = seconds > 0.0f ? seconds : 0.0f; }
    float GetSoftDistance() const { return m_softDistance; }
    void  SetSoftDistance(float distance);
    float GetAtlasSpeed() const { return m_atlasSpeed; }
    void  SetAtlasSpeed(float speed) { m_atlasSpeed = speed; }
    uint8_t GetAtlasColumns() const { return m_atlasColumns; }
    void    SetAtlasColumns(uint8_t n) { m_atlasColumns = n; }
    uint8_t GetAtlasRows() const { return m_atlasRows; }
    void    SetAtlasRows(uint8_t n) { m_atlasRows = n; }
    uint8_t GetDrawOrder() const { return m_drawOrder; }
    void    SetDrawOrder(uint8_t order) { m_drawOrder = order; }

private:
    static uint8_t Fraction(float f);
    static int8_t  SignedFraction(float f);
    void           ApplyVersionRules(uint8_t version);

    uint32_t    m_flags;
    GFXTexture* m_texture;
    uint8_t     m_shape;
    float       m_shapeParameters[3];
    uint16_t    m_maxCount;
    uint8_t     m_initialBurst;
    uint8_t     m_emissionRate;
    uint8_t     m_initialSpeed;
    uint8_t     m_initialSpeedRandomness;
    uint8_t     m_lifeTime;
    uint8_t     m_lifeTimeRandomness;
    int8_t      m_gravity;
    uint8_t     m_gravityRandomness;
    int8_t      m_speedDamping;
    uint8_t     m_firstKey;
    uint8_t     m_secondKey;
    uint32_t    m_colors[4];
    float       m_sizes[4];
    float       m_sizeScale;
    uint8_t     m_sizeRandomness;
    uint8_t     m_rotationSpeed;
    uint8_t     m_spinRandomness;
    float       m_initialSpeedScale;
    uint8_t     m_customForceRandomness;
    float       m_startDelay;
    float       m_emissionDuration;
    float       m_softDistance;
    float       m_atlasSpeed;
    uint8_t     m_atlasColumns;
    uint8_t     m_atlasRows;
    uint8_t     m_drawOrder;
    uint8_t     m_spare; // stored and saved only
};
