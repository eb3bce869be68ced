#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"

class GFXPixelMap;
class GFXRenderMap;
class GFXTexture;
class GFXTextureClip;
class Resource;

// The projector kind of an object: a map tinted by a colour, thrown onto the objects inside a
// perspective or orthographic frustum that follows the object (looking down its -Z axis). The
// renderer reads the flags, the clip mask, the frustum with the box around it, the colour and
// the values it hands the device with each projection.
class ObjectProjectorAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeProjector;
    enum : uint32_t
    {
        kFlagOrthographic     = 0x1,
        kFlagParentOnly       = 0x2,   // projects only onto its object's parent
        kFlagBelowParent      = 0x4,   // projects only onto objects below its object's parent
        kFlagProjectsNothing  = 0x8,   // onto no object
        kFlagProjectsNoBox    = 0x10,  // onto no box (terrain)
    };
    static constexpr uint16_t kDefaultClipMask   = 1;
    static constexpr uint32_t kDefaultColor      = 0x7F7F7F7Fu;  // 0xRRGGBBAA, the low byte the opacity
    static constexpr float    kDefaultFieldOfView = 0.5235988f;  // half-angle, 30 degrees
    static constexpr float    kMinFieldOfView    = 0.001f;
    static constexpr float    kMaxFieldOfView    = 6.2831855f;
    static constexpr float    kMinClipDistance   = 0.001f;

    ObjectProjectorAttributes();
    ~ObjectProjectorAttributes() override;

    // Records of version 37 and older hold no block: nothing is read.
    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    // Every setting, the projection and the frustum; the map through the setter of its type.
    bool CopyFrom(const Object& source) override;
    // The map (of map type 1 to 5) for the filter of every kind or of its kind, then what the
    // map itself refers to.
    bool CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel) override;
    // The frustum follows the owner; the projection is kept.
    void OnTransformChanged() override;
    void OnAttached() override;
    // The box of the frustum's eight corners (the origin alone while it was never built).
    bool GetBoundingBox(BoundingBox& box) override;

    // The projection of the kind, clip distances, field of view or size and aspect ratio,
    // then the frustum from the owner's place.
    void UpdateProjection();

    // 0 none, else the GFXMapType of the map held; the projector projects nothing while 0.
    uint8_t   GetMapType() const { return m_mapType; }
    Resource* GetMap() const { return m_map; }
    // One reference on the new map, whose type they set; the present map changes nothing,
    // null leaves no map.
    void      SetMapTexture(GFXTexture* texture);
    void      SetMapTextureClip(GFXTextureClip* clip);
    void      SetMapRenderMap(GFXRenderMap* map);
    void      SetMapMovie(Resource* movie);
    void      SetMapPixelMap(GFXPixelMap* map);
    void      ReleaseMap();
    // The resource kind of a map type: 1 texture, 17 texture clip, 22 render map, 16 movie,
    // 24 pixel map; none (0) for a type outside 1 to 5.
    static uint32_t GetMapResourceKind(uint8_t mapType);

    uint32_t GetFlags() const { return m_flags; }
    // A change of the orthographic bit rebuilds the projection as SetOrthographic does.
    void     SetFlags(uint32_t flags);
    uint16_t GetClipMask() const { return m_clipMask; }
    // Bit n of the 16-bit mask; n from 16 to 31 is lost, 32 and above change nothing.
    void     SetClipMaskBit(uint8_t bit, bool on);
    uint8_t  GetDeviceByte() const { return m_deviceByte; }
    void     SetDeviceByte(uint8_t value) { m_deviceByte = value; }
    uint32_t GetColor() const { return m_color; }
    void     SetColor(uint32_t color) { m_color = color; }

    // Each of these rebuilds the projection and marks the owner's bounds, and its ancestors',
    // out of date. The field of view keeps to [kMinFieldOfView, kMaxFieldOfView] and the near
    // distance to kMinClipDistance and above (NaN: the upper and the lower bound), as a record
    // read does.
    float GetFieldOfView() const { return m_fieldOfView; }
    void  SetFieldOfView(float radians);
    float GetMinClipDistance() const { return m_minClipDistance; }
    void  SetMinClipDistance(float distance);
    float GetMaxClipDistance() const { return m_maxClipDistance; }
    void  SetMaxClipDistance(float distance);
    float GetAspectRatio() const { return m_aspectRatio; }
    void  SetAspectRatio(float ratio);
    float GetOrthographicSize() const { return m_orthographicSize; }
    void  SetOrthographicSize(float size);
    bool  IsOrthographic() const { return (m_flags & kFlagOrthographic) != 0; }
    void  SetOrthographic(bool on);

    const Matrix44& GetProjection() const { return m_projection; }
    // World space; planes right, left, bottom, top, far, near.
    const Frustum&  GetFrustum() const { return m_frustum; }

private:
    static float BoundFieldOfView(float radians);
    static float BoundMinClipDistance(float distance);
    void ProjectionChanged();
    void SetMap(Resource* map, uint8_t mapType);

    uint32_t  m_flags;
    uint16_t  m_clipMask;
    uint8_t   m_deviceByte;
    uint8_t   m_mapType;
    float     m_minClipDistance;
    float     m_maxClipDistance;
    float     m_aspectRatio;
    float     m_fieldOfView;
    float     m_orthographicSize;
    uint32_t  m_color;
    Resource* m_map;
    Matrix44  m_projection;
    Frustum   m_frustum;
};
