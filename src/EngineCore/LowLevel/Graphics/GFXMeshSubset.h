#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

class File;
class GFXIndexBuffer;
class GFXMeshSubsetTree;
class GFXSkeleton;
class GFXVertexBuffer;

// A coarser index buffer and the value below which it is drawn.
struct GFXMeshSubsetLOD
{
    GFXIndexBuffer* buffer; // counted; null once a script destroyed it
    float           switchValue;
};

// A skeleton joint that vertex joint index i of the subset designates.
struct GFXMeshSubsetJoint
{
    uint32_t jointKey;   // CRC-32 of the joint's name
    uint8_t  jointIndex; // in the skeleton's table, 255 while unresolved
};

// One drawable piece of a mesh: vertex buffer, optional index buffer, coarser index buffers
// for levels of detail, optional tangents, a joint table for skinned geometry, a box and a
// primitive type. The buffers are shared by reference count.
//
// Record inside mesh files (version v of the mesh file): u32 flags (0x40 written as 0), u32
// primitive type, vertex buffer record, [0x01] index buffer record, [v >= 8 and 0x10] tangent
// record, [v == 1] a string read and dropped, [0x02] u32 LOD count then per LOD f32 switch
// value and index buffer record, [v >= 6 and 0x04] u32 joint count then per joint a name
// (v == 6) or u32 key (v >= 7), [v >= 9] box min and max (3 floats each).
class GFXMeshSubset
{
public:
    enum : uint32_t
    {
        kFlagIndexed          = 0x01,
        kFlagLODs             = 0x02,
        kFlagSkinned          = 0x04,
        kFlagTangents         = 0x10,
        kFlagNoDegenerate     = 0x20,
        kFlagTriangleTree     = 0x40,
    };
    enum : uint32_t
    {
        kPrimitiveTriangleList  = 0,
        kPrimitiveTriangleStrip = 1,
        kPrimitiveTriangleFan   = 2,
        kPrimitiveLineList      = 3,
        kPrimitiveLineStrip     = 4,
    };
    static constexpr uint32_t kMaxJoints      = 255;
    static constexpr uint8_t  kUnresolvedJoint = 255;
    static constexpr float    kEmptyBoxExtent  = 9999999.0f;

    GFXMeshSubset();
    ~GFXMeshSubset();
    GFXMeshSubset(const GFXMeshSubset&) = delete;
    GFXMeshSubset& operator=(const GFXMeshSubset&) = delete;

    void SetPrimitiveType(uint32_t type) { m_primitiveType = type; }
    void SetVertexBuffer(GFXVertexBuffer* buffer);
    void SetIndexBuffer(GFXIndexBuffer* buffer);
    void SetTangentBuffer(GFXVertexBuffer* buffer);
    void AddLODIndexBuffer(GFXIndexBuffer* buffer, float switchValue);
    void SetLODIndexBuffer(uint32_t entry, GFXIndexBuffer* buffer, float switchValue);
    void RemoveLODIndexBuffer(uint32_t entry);
    void DestroyLODIndexBuffers();
    GFXIndexBuffer* GetLODIndexBuffer(float value) const;
    bool CreateDefaultIndexBuffer();
    void DestroyTangentBuffer();
    bool UpdateBoundingBox();
    void SetBoundingBox(const Vector3& minimum, const Vector3& maximum);

    // Appends {key, 255} and marks the subset skinned; false (with a warning) past 255 entries.
    bool AddJoint(uint32_t jointKey);
    bool AddJointByName(const String& name);
    void ClearJoints();
    void ResolveJoints(const GFXSkeleton* skeleton);
    void RemoveUnusedJoints();

    bool BuildTriangleTree(uint32_t depthBudget);
    void DestroyTriangleTree();

    uint32_t GetGraphicMemorySize() const;
    uint32_t GetMemorySize() const { return 0; }
    bool     CopyFrom(const GFXMeshSubset* source);
    bool     Load(File& file, uint8_t version);
    bool     Save(File& file);
    bool     SaveVertexBuffer(File& file);
    // True when a triangle of area below 1e-6 was found (flag 0x20 then cleared).
    bool     CheckDegenerateTriangles();

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetPrimitiveType() const { return m_primitiveType; }
    const BoundingBox& GetBoundingBox() const { return m_box; }
    GFXVertexBuffer* GetVertexBuffer() const { return m_vertexBuffer; }
    GFXIndexBuffer*  GetIndexBuffer() const { return m_indexBuffer; }
    GFXVertexBuffer* GetTangentBuffer() const { return m_tangentBuffer; }
    uint32_t         GetLODCount() const { return m_lods.GetCount(); }
    const GFXMeshSubsetLOD& GetLOD(uint32_t entry) const { return m_lods[entry]; }
    uint32_t         GetJointCount() const { return m_joints.GetCount(); }
    const GFXMeshSubsetJoint& GetJoint(uint32_t entry) const { return m_joints[entry]; }
    const GFXMeshSubsetTree* GetTriangleTree() const { return m_tree; }
    // A number that changes whenever the vertex buffer or the base index buffer is replaced
    // (never the same for two subsets): what a mesh instance made from the old buffers, a
    // combined copy or a culling buffer, is stale once the number differs.
    uint32_t GetBufferStamp() const { return m_bufferStamp; }

    // Geometry processing on the processor-side copies (GFXMeshSubset_Geometry.cpp). The
    // triangle operations accept triangle lists only; every reader of indices leaves out a
    // triangle that names a vertex at or past the vertex count, since scripts can write any
    // index. Tangent and normal operations on a format lacking a component they read (position,
    // normal, texture coordinates 0) return false and change nothing.

    // Per-vertex tangents (x, y, z, handedness w) into a format-4 buffer; sets flag 0x10.
    bool ComputeTangents();
    // Moves this subset's first n vertices (n the smallest of the three counts) between base
    // and target: positions by at most maximumDistance when it is above 0, otherwise by the
    // factor clamped to [0, 1]; normals and tangents by the factor, not renormalised.
    bool Morph(const GFXMeshSubset* base, const GFXMeshSubset* target, float factor, bool positions, bool normals,
               bool tangents, float maximumDistance);
    // Flat shading: every triangle's vertices get its face normal; an indexed subset is
    // expanded, then indexed and welded again.
    bool ComputeFaceNormals();
    // One normal per vertex, the normalised sum of the face normals of every triangle corner
    // at its position; a vertex no triangle uses keeps its normal.
    bool ComputeSmoothNormals(Array<Vector3, kMemoryTagMeshes>& normals);
    bool ApplySmoothNormals();
    // Sums the normals of the vertices at a vertex's position within the angle of its own.
    bool SmoothNormalsByAngle(float angle);
    bool AverageCoincidentNormals();
    // Merges equal vertices (AreVerticesEqual), drops those no index or LOD index uses and
    // renumbers the index and LOD buffers alike; the tangents go, as they no longer match.
    bool WeldVertices();
    // One vertex per index: the subset loses its index buffer, LODs and tangents.
    void ExpandIndexedVertices();
    // Positions within 1e-4, normals and texture coordinates within 0.001, colours and skin
    // bytes exactly, for the formats that can be compared; never for the others.
    static bool AreVerticesEqual(const GFXVertexBuffer* buffer, uint32_t a, uint32_t b);
    bool ComputePlanarTexCoords(float scale);
    // The unit direction in which u grows across the triangle; zero when there is none.
    static Vector3 ComputeTriangleTangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& t0,
                                          const Vector2& t1, const Vector2& t2);
    // Collapses shared edges into a coarser copy of the index list and appends it as a LOD
    // with the switch value; returns the number of collapse candidates left.
    uint32_t GenerateLOD(float switchValue, float keptFraction);
    // Takes an argument and does nothing with it: what the three argument-taking mesh-wide
    // operations hand to each subset.
    bool AcceptSubsetArgument(float value);

    // The vertex indices of whole triangles (index list or 0, 1, 2, ...), skipping every
    // triangle with an index at or past the vertex count. False without vertices. numbers, when
    // given, receives each kept triangle's first index position divided by 3.
    bool CollectTriangles(Array<uint32_t, kMemoryTagMeshes>& indices, Array<uint32_t, kMemoryTagMeshes>* numbers = nullptr) const;

private:
    void ReleaseBuffers();
    // The vertex or base index buffer was replaced: the triangle tree indexed the old ones.
    void BuffersReplaced();

    uint32_t                                    m_flags;
    uint32_t                                    m_primitiveType;
    BoundingBox                                 m_box;
    GFXIndexBuffer*                             m_indexBuffer;
    GFXVertexBuffer*                            m_vertexBuffer;
    GFXVertexBuffer*                            m_tangentBuffer;
    Array<GFXMeshSubsetLOD, kMemoryTagMeshes>   m_lods;
    Array<GFXMeshSubsetJoint, kMemoryTagMeshes> m_joints;
    GFXMeshSubsetTree*                          m_tree;
    uint32_t                                    m_bufferStamp;
};
