#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// One triangle of an occluder, in the owner's local space.
struct OccluderTriangle
{
    Vector3 corners[3];
};

// The occluder kind of an object: triangles in local space that hide what lies behind them,
// with the box of their corners. The renderer reads the triangles.
//
// Record block (one section, every version): u32 triangle count, then three corners (three
// floats each) per triangle. Loading appends to the triangles already held.
class ObjectOccluderAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind         = kTypeOccluder;
    static constexpr uint32_t kTriangleSize = 36; // bytes of one triangle in the record

    ObjectOccluderAttributes();
    ~ObjectOccluderAttributes() override {}

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool CopyFrom(const Object& source) override;
    // The eight corners of the local box carried through the owner's transform; none while the
    // local box is all zero.
    bool GetBoundingBox(BoundingBox& box) override;

    // Appends a triangle; the local box is left as it is until ComputeLocalBox.
    bool AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c);
    void ComputeLocalBox();

    uint32_t                GetTriangleCount() const { return m_triangles.GetCount(); }
    const OccluderTriangle& GetTriangle(uint32_t index) const { return m_triangles[index]; }
    uint32_t                GetTriangleCapacity() const { return m_triangles.GetCapacity(); }
    const BoundingBox&      GetLocalBox() const { return m_localBox; }

private:
    Array<OccluderTriangle, kMemoryTagObjects> m_triangles;
    BoundingBox                                m_localBox;
};
