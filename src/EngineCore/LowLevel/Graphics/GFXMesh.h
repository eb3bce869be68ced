#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"

class File;
class GFXMeshSubset;
class GFXSkeleton;
struct Ray;

// A list of subsets with the bounding box and sphere of all of them and, for a skinned mesh,
// its skeleton (resource kind 2, "Meshes/<name>.msh").
//
// File after the resource header (version 10; 2 to 10 read): u32 mesh flags, [v >= 3] sphere
// centre (3 floats) and radius, [v >= 9] box min and max, u32 subset count, the subset records
// read with the file's version, [flags bit 0] the skeleton's name.
class GFXMesh : public Resource
{
public:
    static constexpr uint8_t  kFileVersion   = 10;
    static constexpr uint32_t kFlagSkinned   = 0x01;
    // Subsets of more joints than the device's skinning takes are skinned on the CPU.
    static constexpr uint32_t kMaxDeviceSkinJoints = 18;

    static bool Create(GFXMesh*& mesh);

    VEK_REFCOUNTED_RELEASE(GFXMesh)

    GFXMesh();
    ~GFXMesh() override;

    bool     Load() override;
    bool     LoadFromFile(File& file);
    bool     Reload();
    bool     Save() override;
    uint32_t GetGraphicMemorySize() const override;

    GFXMeshSubset* AddSubset();
    void           RemoveSubset(uint32_t index);
    void           DestroySubsets();
    bool           CopyFrom(const GFXMesh* source);
    void           SetSkeleton(GFXSkeleton* skeleton);
    void           UpdateBoundingVolumes();
    void           UpdateBoundingVolumesFromSubsetBoxes();

    // Sorts skin weights (largest first, joint indices along), gives unindexed subsets their
    // default index buffer, welds them and drops unused joints. Always true.
    bool OptimizeSubsets();
    // After an edit: each subset with a vertex buffer gets its default index buffer when it
    // has none, its missing device buffers and its box; then the mesh's bounds. Nothing is
    // welded, so the vertices stay as written. Always true.
    bool RefreshSubsets();
    // The subset operations of the same names on every subset, going on after a failure;
    // true only when every subset succeeded.
    bool AverageCoincidentNormals();
    bool ApplySmoothNormals();
    bool ComputeFaceNormals();
    bool ComputePlanarTexCoords(float scale);
    // Hand their argument to every subset, which does nothing with it: always true.
    bool ReservedSubsetOperation0(float value);
    bool ReservedSubsetOperation1(float value);
    bool ReservedSubsetOperation2(float value);

    // The corners of every triangle of the triangle-list subsets that touches the box.
    bool GetTrianglesInBox(const BoundingBox& box, Array<Vector3>& corners) const;
    // Front-side hits of the segment: subset index, and when asked the squared distance from
    // the start and the triangle number; without either, one hit per subset.
    bool IntersectRay(const Ray& ray, Array<uint32_t>& subsets, Array<float>* squaredDistances,
                      Array<uint32_t>* triangles) const;
    // The front-side hit nearest to the start (the first of equal ones) without allocating.
    bool GetNearestRayHit(const Ray& ray, uint32_t& subset, float& squaredDistance, uint32_t& triangle) const;

    uint32_t              GetFlags() const { return m_meshFlags; }
    void                  SetFlags(uint32_t flags) { m_meshFlags = flags; }
    const BoundingSphere& GetBoundingSphere() const { return m_sphere; }
    const BoundingBox&    GetBoundingBox() const { return m_box; }
    uint32_t              GetSubsetCount() const { return m_subsets.GetCount(); }
    GFXMeshSubset*        GetSubset(uint32_t index) const { return m_subsets[index]; }
    GFXSkeleton*          GetSkeleton() const { return m_skeleton; }

private:
    uint32_t                                m_meshFlags;
    BoundingSphere                          m_sphere;
    BoundingBox                             m_box;
    Array<GFXMeshSubset*, kMemoryTagMeshes> m_subsets;
    GFXSkeleton*                            m_skeleton;
};
