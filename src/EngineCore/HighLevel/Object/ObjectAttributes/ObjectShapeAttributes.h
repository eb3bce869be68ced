#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

class GFXCurve;
class GFXMesh;
class GFXMeshInstance;
struct Ray;

// The shape kind of an object: it owns the object's mesh instance (allocated under the
// "Meshes" tag) and a list of curves, stores the instance in the object record, reports the
// shape's box, lists the resources it needs and intersects segments with its mesh.
//
// Record block (one section; v the object record's version): [v > 28] u8 flags (older
// records read as 0x2), then with flag 0x2 the mesh instance's record. An empty section
// leaves the attribute as it is. Curves live at run time only; flag 0x4 read from a file is
// ignored.
//
// Curves are owned through pointers, so the list can grow and shrink; as with a list of
// values, a curve pointer is only to be kept until the next addition or removal.
class ObjectShapeAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeShape;
    enum : uint8_t
    {
        kFlagMeshInstance = 0x2,
        kFlagCurves       = 0x4,
    };
    static constexpr uint8_t kLastUnflaggedVersion = 28;

    ObjectShapeAttributes();
    ~ObjectShapeAttributes() override;

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool CopyFrom(const Object& source) override;
    bool CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel) override;
    // A skinned instance goes back to its rest pose.
    void OnSceneStart() override;
    bool GetBoundingBox(BoundingBox& box) override;

    // Replaces the instance whole by a new one of the mesh (null: an empty instance). False,
    // with no instance and flag 0x2 clear, when it cannot be allocated.
    bool SetMesh(GFXMesh* mesh);
    void DestroyMeshInstance();
    bool CopyMeshInstance(const GFXMeshInstance* source);
    GFXMeshInstance* GetMeshInstance() const { return m_meshInstance; }

    // A default curve appended (flag 0x4 set); null when the list cannot grow.
    GFXCurve* AddCurve();
    // Flag 0x4 stays until a save finds the list empty.
    void      RemoveCurve(uint32_t index);
    uint32_t  GetCurveCount() const { return m_curves.GetCount(); }
    GFXCurve* GetCurve(uint32_t index) const { return index < m_curves.GetCount() ? m_curves[index] : nullptr; }

    // Hits of the global segment on the mesh: subset, and when asked global squared distances
    // from the start and the mesh's extra value (triangle number) per hit.
    bool IntersectSegment(const Ray& segment, Array<uint32_t>& hits, Array<float>* squaredDistances, Array<uint32_t>* extra);
    // The hit of smallest squared distance (the first of equal ones).
    bool GetNearestSegmentHit(const Ray& segment, uint32_t* hit, float* squaredDistance, uint32_t* extra);

    uint8_t GetFlags() const { return m_flags; }

private:
    void DestroyCurves();

    uint8_t                             m_flags;
    GFXMeshInstance*                    m_meshInstance;
    Array<GFXCurve*, kMemoryTagMeshes>  m_curves;
};
