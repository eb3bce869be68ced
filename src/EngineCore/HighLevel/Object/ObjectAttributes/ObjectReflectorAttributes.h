#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Plane.h"

class GFXRenderMap;

// The reflector kind of an object: a plane through the object's position, facing along its -Z
// axis, for which the renderer draws a reflection and a refraction view into two render maps
// before the main view. Each pass has its own far distance, clear colour and fog. Colours are
// 0xRRGGBBAA words. The reflector holds one reference on each map it keeps.
class ObjectReflectorAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeReflector;
    enum : uint32_t
    {
        kFlagReflectionHeightFog = 0x1,
        kFlagRefractionHeightFog = 0x2,
        // Bits 2 and 3 (and the others) are kept, copied and stored as they are.
    };
    static constexpr float    kDefaultDistance = 1000.0f;
    static constexpr uint32_t kDefaultColor    = 0x000000FFu;

    ObjectReflectorAttributes();
    // Releases the reflection map, then the refraction map.
    ~ObjectReflectorAttributes() override;

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    // Both maps through their setters, flag bits 0 to 3 and every setting but the owner's.
    bool CopyFrom(const Object& source) override;
    // (render map, name) of each map held, for the filter of every kind or of render maps.
    bool CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel) override;
    // The corners (+-sx, +-sy, 0), sx and sy the owner's local scale, carried to world space by
    // the owner's full transform: the scale counts twice, as it always has for reflectors.
    bool GetBoundingBox(BoundingBox& box) override;

    // The plane with the normal the owner's global -Z axis (zero when it is degenerate) through
    // the owner's global position; the normal points to the front side.
    Plane GetReflectionPlane() const;

    // The map held gains nothing; otherwise the old one is released and the new one (if any)
    // gains one reference.
    void          SetReflectionMap(GFXRenderMap* map);
    void          SetRefractionMap(GFXRenderMap* map);
    GFXRenderMap* GetReflectionMap() const { return m_reflectionMap; }
    GFXRenderMap* GetRefractionMap() const { return m_refractionMap; }

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }
    bool     HasReflectionHeightFog() const { return (m_flags & kFlagReflectionHeightFog) != 0; }
    bool     HasRefractionHeightFog() const { return (m_flags & kFlagRefractionHeightFog) != 0; }

    float GetReflectionMaxViewDistance() const { return m_reflectionMaxViewDistance; }
    void  SetReflectionMaxViewDistance(float d) { m_reflectionMaxViewDistance = d; }
    float GetRefractionMaxViewDistance() const { return m_refractionMaxViewDistance; }
    void  SetRefractionMaxViewDistance(float d) { m_refractionMaxViewDistance = d; }
    // The reflection pass leaves out what lies farther than this in front of the plane; it is
    // not part of the record.
    float GetReflectedObjectsMaxSurfaceDistance() const { return m_reflectedObjectsMaxSurfaceDistance; }
    void  SetReflectedObjectsMaxSurfaceDistance(float d) { m_reflectedObjectsMaxSurfaceDistance = d; }

    uint32_t GetReflectionClearColor() const { return m_reflectionClearColor; }
    void     SetReflectionClearColor(uint32_t c) { m_reflectionClearColor = c; }
    uint32_t GetRefractionClearColor() const { return m_refractionClearColor; }
    void     SetRefractionClearColor(uint32_t c) { m_refractionClearColor = c; }
    uint32_t GetReflectionFogColor() const { return m_reflectionFogColor; }
    void     SetReflectionFogColor(uint32_t c) { m_reflectionFogColor = c; }
    uint32_t GetRefractionFogColor() const { return m_refractionFogColor; }
    void     SetRefractionFogColor(uint32_t c) { m_refractionFogColor = c; }
    float    GetReflectionFogDensity() const { return m_reflectionFogDensity; }
    void     SetReflectionFogDensity(float d) { m_reflectionFogDensity = d; }
    float    GetRefractionFogDensity() const { return m_refractionFogDensity; }
    void     SetRefractionFogDensity(float d) { m_refractionFogDensity = d; }
    float    GetReflectionHeightFogLevel() const { return m_reflectionHeightFogLevel; }
    void     SetReflectionHeightFogLevel(float level) { m_reflectionHeightFogLevel = level; }
    float    GetRefractionHeightFogLevel() const { return m_refractionHeightFogLevel; }
    void     SetRefractionHeightFogLevel(float level) { m_refractionHeightFogLevel = level; }

private:
    static void SetMap(GFXRenderMap*& slot, GFXRenderMap* map);

    uint32_t      m_flags;
    GFXRenderMap* m_reflectionMap;
    GFXRenderMap* m_refractionMap;
    float         m_reflectionMaxViewDistance;
    float         m_refractionMaxViewDistance;
    float         m_reflectedObjectsMaxSurfaceDistance;
    uint32_t      m_reflectionClearColor;
    uint32_t      m_refractionClearColor;
    uint32_t      m_reflectionFogColor;
    uint32_t      m_refractionFogColor;
    float         m_reflectionFogDensity;
    float         m_refractionFogDensity;
    float         m_reflectionHeightFogLevel;
    float         m_refractionHeightFogLevel;
};
