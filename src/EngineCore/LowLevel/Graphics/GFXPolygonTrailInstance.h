#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXInstance.h"

class File;
class GFXPolygonTrail;
class ResourceRefList;
class Transform;

// One point of a trail as the trail drawing reads the ring: where the two anchors were in
// world space when it was laid, and how old it is.
struct GFXTrailPoint
{
    uint8_t brk;   // 1: the trail was paused after this point, the ribbon does not go on from it
    float   age;   // seconds
    Vector3 edgeA; // anchor 0 in world space
    Vector3 edgeB; // anchor 1 in world space
};

// One polygon trail of an object: two anchors on the object and a ring of points laid behind
// them. The sfx attributes update it once per frame on the frame thread.
//
// Record inside the sfx attributes' record, one section: u8 version (1), String trail name,
// anchor 0 (3 f32), anchor 1 (3 f32).
class GFXPolygonTrailInstance : public GFXInstance
{
public:
    enum StateFlag : uint32_t
    {
        kStatePaused         = 0x2,
        kStateRestartPending = 0x4,
    };
    static constexpr uint8_t  kRecordVersion       = 1;
    static constexpr uint32_t kBoundingSampleCount = 16;

    GFXPolygonTrailInstance();
    ~GFXPolygonTrailInstance() override;
    GFXPolygonTrailInstance(const GFXPolygonTrailInstance&) = delete;
    GFXPolygonTrailInstance& operator=(const GFXPolygonTrailInstance&) = delete;

    void             SetTrail(GFXPolygonTrail* trail);
    GFXPolygonTrail* GetTrail() const { return m_trail; }
    void             SetTransform(Transform* transform) { m_transform = transform; }

    void Start();
    void Pause();
    void Stop();
    bool IsPaused() const { return (m_state & kStatePaused) != 0; }
    // Removes every point.
    void Reset();

    // Once per frame; true while the trail has points.
    bool Update(float dt);

    bool Save(File& file) const;
    bool Load(File& file);
    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const;

    uint32_t GetStateFlags() const { return m_state; }
    uint16_t GetCapacity() const { return m_capacity; }
    uint16_t GetPointCount() const { return m_pointCount; }
    uint16_t GetFirstPoint() const { return m_firstPoint; }
    float    GetPointTimer() const { return m_pointTimer; }
    // The k-th point in laying order (0 the oldest), k below the point count.
    const GFXTrailPoint& GetPoint(uint32_t k) const { return m_points[(m_firstPoint + k) % m_capacity]; }
    const GFXTrailPoint* GetRing() const { return m_points; }
    const Vector3& GetBoundingMin() const { return m_boxMin; }
    const Vector3& GetBoundingMax() const { return m_boxMax; }

    // The edge points in the object's space, set by the sfx script package.
    Vector3 anchor0;
    Vector3 anchor1;

private:
    void    Allocate();
    void    FreePoints();
    void    LayPoint(float dt);
    void    UpdateBoundingBox(float weight);
    Vector3 ToWorld(const Vector3& p) const;
    GFXTrailPoint& Newest() { return m_points[(m_firstPoint + m_pointCount - 1) % m_capacity]; }

    uint32_t         m_state;
    GFXPolygonTrail* m_trail;
    GFXTrailPoint*   m_points;
    uint16_t         m_capacity;
    uint16_t         m_pointCount;
    uint16_t         m_firstPoint;
    float            m_pointTimer;
    Transform*       m_transform;
    Vector3          m_boxMin;
    Vector3          m_boxMax;
};
