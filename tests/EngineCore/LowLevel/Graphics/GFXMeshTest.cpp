/*
 * Checks GFXMesh from its file format to its geometry queries: saving and loading, bounding
 * volumes, skeleton attachment, copying, box queries and ray hits. Small builders write file bytes
 * and buffers by hand, so each expected number can be worked out from a few vertices. The fixture
 * starts the shared Kernel on a temporary data folder and takes the resource factory from it;
 * files written there are then loaded by their bare names. Tests release the meshes and skeletons
 * they were given, and the ray tests need bounding volumes that match the current vertices,
 * because the sphere is tested before any triangle.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Builds file contents by appending; each call returns the same object, so a whole record can be
// written as one chain in file order.
struct Bytes
{
    std::string data;
    Bytes& u8(uint8_t v) { data.push_back(char(v)); return *this; }
    // Writes the lowest byte first, so 3 becomes the bytes 3, 0, 0, 0 whatever the byte order of
    // the machine.
    Bytes& u32(uint32_t v) { for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i))); return *this; }
    // The float's bits are copied unchanged and then written like an integer, so the value is
    // stored exactly.
    Bytes& f(float v) { uint32_t u; std::memcpy(&u, &v, 4); return u32(u); }
    // A 32-bit length and then the characters, without a closing zero; raw below writes no length.
    Bytes& str(const std::string& s) { u32(uint32_t(s.size())); data += s; return *this; }
    Bytes& raw(const std::string& s) { data += s; return *this; }
};

// Eight bytes: the length 3, the three letters and the version, which is why the tests look for
// the version at byte 7.
Bytes Header(uint8_t version) { return Bytes().u32(3).u8('N').u8('c').u8('P').u8(version); }

// A subset record of the older versions: format-5 vertices (position, colour) in the old
// record form, not indexed.
std::string OldSubset(const std::vector<Vector3>& points)
{
    Bytes b;
    // After two zero words comes the vertex count. Each vertex below takes 16 bytes, three floats
    // and one 4-byte colour.
    b.u32(0).u32(0).u32(uint32_t(points.size())).u8(16).u8(5);
    for (const Vector3& p : points) b.f(p.x).f(p.y).f(p.z).u32(0xFFFFFFFFu);
    return b.data;
}

GFXVertexBuffer* Positions(const std::vector<Vector3>& points)
{
    GFXVertexBuffer* buffer = nullptr;
    EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, uint32_t(points.size()), buffer));
    // Writes straight into the buffer's own memory without a lock. Vertices of this format are 32
    // bytes apart; the position fills the first 12 and the rest is not set.
    uint8_t* data = const_cast<uint8_t*>(buffer->GetData());
    for (size_t i = 0; i < points.size(); ++i) std::memcpy(data + 32 * i, &points[i], 12);
    return buffer;
}

GFXIndexBuffer* Indices(const std::vector<uint16_t>& values)
{
    GFXIndexBuffer* buffer = nullptr;
    EXPECT_TRUE(GFXIndexBuffer::Create(2, 0, 0, uint32_t(values.size()), buffer));
    // An empty list skips the copy, so no pointer is asked for when there is nothing to write.
    if (!values.empty()) std::memcpy(const_cast<void*>(buffer->GetData()), values.data(), 2 * values.size());
    return buffer;
}

// Every test shares the one Kernel instance, so each starts it in SetUp and shuts it down in
// TearDown. Resources have to be released inside the test, before that shutdown.
class GFXMeshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        // The data path must be set before anything is loaded or saved. It ends in a slash, and
        // the Resources folders made below lie directly under it.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        ASSERT_NE(factory, nullptr);
        std::filesystem::create_directories(dir.Path() + "/Resources/Meshes");
        std::filesystem::create_directories(dir.Path() + "/Resources/Skeletons");
    }
    void TearDown() override { kernel.Shutdown(); }

    GFXMesh* Load(const char* name, const std::string& bytes)
    {
        // The file has to exist before the factory is asked for it. The name goes in without
        // folder or extension, and the result is null when the load fails.
        dir.WriteFile(std::string("Resources/Meshes/") + name + ".msh", bytes);
        return static_cast<GFXMesh*>(factory->GetResource(kResourceTypeMesh, String(name)));
    }
    GFXMesh* New(const char* name) { return static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String(name))); }

    // A mesh of one subset: a unit quad in z = 0 of two triangles, indexed.
    GFXMesh* Quad(const char* name)
    {
        GFXMesh* mesh = New(name);
        GFXMeshSubset* subset = mesh->AddSubset();
        GFXVertexBuffer* vertices = Positions({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        GFXIndexBuffer*  indices  = Indices({0, 1, 2, 0, 2, 3});
        subset->SetVertexBuffer(vertices);
        subset->SetIndexBuffer(indices);
        // The subset holds its own references, so giving these up leaves it the only owner. The
        // copying test relies on this when it expects a count of 1.
        vertices->Release();
        indices->Release();
        // Setting buffers does not bring the mesh's volumes up to date; without this call
        // IntersectRay would test against an old sphere.
        mesh->UpdateBoundingVolumes();
        return mesh;
    }

    Kernel&          kernel = Kernel::GetInstance();
    TempDir          dir;
    ResourceFactory* factory = nullptr;
};
}

TEST_F(GFXMeshTest, CurrentFilesRoundTripAndOlderOnesGetFreshVolumes)
{
    GFXMesh* mesh = Quad("quad");
    // Gives the subset a joint, so the saved bytes include one and the comparison below covers it.
    mesh->GetSubset(0)->AddJoint(9);
    ASSERT_TRUE(mesh->Save());
    const std::string saved = dir.ReadFile("Resources/Meshes/quad.msh");
    EXPECT_EQ(uint8_t(saved[7]), 10); // version
    mesh->Release();
    GFXMesh* back = static_cast<GFXMesh*>(factory->GetResource(kResourceTypeMesh, String("quad")));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetSubsetCount(), 1u);
    EXPECT_EQ(back->GetSubset(0)->GetIndexBuffer()->GetIndexCount(), 6u);
    EXPECT_EQ(back->GetBoundingBox().max.y, 1.0f);
    // The sphere is centred on the origin, not on the quad, so its radius reaches the far corner
    // (1, 1, 0).
    EXPECT_NEAR(back->GetBoundingSphere().radius, std::sqrt(2.0f), 1e-6f);
    // With the file gone, the next Save has to write it again. Equal bytes then show that loading
    // lost nothing that saving writes.
    std::filesystem::remove(dir.File("Resources/Meshes/quad.msh"));
    ASSERT_TRUE(back->Save());
    EXPECT_EQ(dir.ReadFile("Resources/Meshes/quad.msh"), saved);
    back->Release();

    // Version 2: no stored volumes; they come from the vertices.
    GFXMesh* old = Load("old", Header(2).u32(0).u32(1).raw(OldSubset({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}})).data);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetBoundingBox().max.x, 3.0f);
    // The vertex farthest from the origin is (0, 4, 0). The box is independent of that and reaches
    // 3 in x.
    EXPECT_EQ(old->GetBoundingSphere().radius, 4.0f);
    EXPECT_EQ(old->GetSubset(0)->GetVertexBuffer()->GetFormat(), 5);
    ASSERT_TRUE(old->Save());
    const std::string rewritten = dir.ReadFile("Resources/Meshes/old.msh");
    EXPECT_EQ(uint8_t(rewritten[7]), 10);
    float radius;
    // The radius follows 8 bytes of header, 4 of flags and 12 of sphere centre, so it starts at
    // byte 24. The old file had none; saving added it.
    std::memcpy(&radius, rewritten.data() + 8 + 4 + 12, 4);
    EXPECT_EQ(radius, 4.0f);
    old->Release();

    // Versions 9 and 10 keep the volumes they store, whatever the vertices say.
    for (uint8_t version : {9, 10})
    {
        // After the flags come the sphere, centre (5, 6, 7) and radius 8, and the box from -1 to
        // 1. The vertices would give radius 4 and a box up to x = 3, so the two sources cannot be
        // confused.
        Bytes file = Header(version).u32(0).f(5).f(6).f(7).f(8).f(-1).f(-1).f(-1).f(1).f(1).f(1).u32(1);
        // The six floats after the record are 24 bytes that the version 2 file above does not
        // have.
        file.raw(OldSubset({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}})).f(0).f(0).f(0).f(0).f(0).f(0);
        GFXMesh* stored = Load(version == 9 ? "v9" : "v10", file.data);
        ASSERT_NE(stored, nullptr) << int(version);
        EXPECT_EQ(stored->GetBoundingSphere().center.y, 6.0f);
        EXPECT_EQ(stored->GetBoundingSphere().radius, 8.0f);
        EXPECT_EQ(stored->GetBoundingBox().max.x, 1.0f);
        stored->Release();
    }
}

TEST_F(GFXMeshTest, SkeletonsSubsetlessAndFailingFiles)
{
    // The skeleton is looked up by name; a missing one leaves the mesh unskinned.
    GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(factory->NewResource(kResourceTypeSkeleton, String("rig")));
    ASSERT_NE(skeleton, nullptr);
    skeleton->AddJoint(String("bone"));
    ASSERT_TRUE(skeleton->Save());
    skeleton->Release();
    // The 40 zero bytes stand for ten floats, four for the sphere and six for the box.
    Bytes skinned = Header(10).u32(GFXMesh::kFlagSkinned).raw(std::string(40, '\0')).u32(1).raw(OldSubset({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    skinned.raw(std::string(24, '\0'));
    // The name is added to a copy, so the same bytes can be used again below with a skeleton that
    // does not exist.
    GFXMesh* mesh = Load("skinned", Bytes(skinned).str("rig").data);
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->GetSkeleton(), nullptr);
    EXPECT_EQ(mesh->GetSkeleton()->GetJointCount(), 1u);
    EXPECT_EQ(mesh->GetSkeleton()->GetRefCount(), 1u); // the mesh's own; the lookup's was given back
    mesh->Release();

    LogCapture log;
    mesh = Load("unskinned", Bytes(skinned).str("nobody").data);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetSkeleton(), nullptr);
    // The flag was set in the file; it is cleared on loading, so flags and skeleton agree.
    EXPECT_EQ(mesh->GetFlags() & GFXMesh::kFlagSkinned, 0u);
    EXPECT_TRUE(log.Contains("Could not load skeleton"));
    mesh->Release();

    // No subsets: loads, warns, every volume zero.
    log.Clear();
    // The file stores a sphere and a box that are not zero. Version 10 normally keeps them, but
    // without subsets they are dropped.
    mesh = Load("hollow", Header(10).u32(0).f(1).f(2).f(3).f(4).f(5).f(5).f(5).f(6).f(6).f(6).u32(0).data);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(log.Contains("Mesh 'hollow' has no subsets"));
    EXPECT_EQ(log.Entries().back().channel, 3u);
    EXPECT_EQ(mesh->GetBoundingSphere().radius, 0.0f);
    EXPECT_EQ(mesh->GetBoundingSphere().center.x, 0.0f);
    EXPECT_EQ(mesh->GetBoundingBox().max.x, 0.0f);
    mesh->Release();

    // A failing subset record fails the load; so does a count the file cannot hold.
    EXPECT_EQ(Load("broken", Header(2).u32(0).u32(1).u32(0).u32(0).u32(1).u8(5).u8(1).data), nullptr);
    // The count claims 268435456 subsets, while the file holds a single one with one vertex.
    EXPECT_EQ(Load("boastful", Header(2).u32(0).u32(0x10000000).raw(OldSubset({{0, 0, 0}})).data), nullptr);

    log.Clear();
    GFXMesh* none = nullptr;
    // Makes the next allocation fail, which is the mesh's own. Setting it back to 0 keeps the
    // failure out of later code.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(GFXMesh::Create(none));
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate mesh."));
}

TEST_F(GFXMeshTest, BoundingVolumes)
{
    GFXMesh* mesh = New("volumes");
    // Without vertices the box stays inside out, its minimum far above its maximum, so that the
    // first point added would set both. The sphere keeps its smallest radius, 0.01.
    mesh->UpdateBoundingVolumes();
    EXPECT_EQ(mesh->GetBoundingBox().min.x, 9999999.0f);
    EXPECT_EQ(mesh->GetBoundingBox().max.z, -9999999.0f);
    EXPECT_EQ(mesh->GetBoundingSphere().radius, 0.01f);

    GFXMeshSubset* subset = mesh->AddSubset();
    // The farthest of these lies 0.009 from the origin, so the radius stays at its lower limit
    // while the box follows the vertices exactly.
    GFXVertexBuffer* tiny = Positions({{0.005f, 0, 0}, {0, -0.009f, 0}, {0, 0, 0.001f}});
    subset->SetVertexBuffer(tiny);
    tiny->Release();
    mesh->UpdateBoundingVolumes();
    EXPECT_EQ(mesh->GetBoundingSphere().radius, 0.01f); // every vertex inside it
    EXPECT_EQ(mesh->GetBoundingSphere().center.x, 0.0f);
    EXPECT_EQ(mesh->GetBoundingBox().min.y, -0.009f);

    GFXMeshSubset* far = mesh->AddSubset();
    GFXVertexBuffer* offset = Positions({{10, 10, 10}, {11, 10, 10}, {10, 11, 10}});
    far->SetVertexBuffer(offset);
    offset->Release();
    mesh->UpdateBoundingVolumes();
    // (11, 10, 10) lies about 17.92 from the origin. A sphere fitted round these vertices would be
    // much smaller, but the centre does not move.
    EXPECT_NEAR(mesh->GetBoundingSphere().radius, std::sqrt(121.0f + 100.0f + 100.0f), 1e-4f); // round the origin
    EXPECT_EQ(mesh->GetBoundingBox().max.x, 11.0f);

    // From the subsets' boxes alone: no vertex is read, the sphere is the empty box's.
    far->SetBoundingBox(Vector3(-50, -50, -50), Vector3(50, 50, 50));
    mesh->UpdateBoundingVolumesFromSubsetBoxes();
    EXPECT_EQ(mesh->GetBoundingBox().min.x, -50.0f);
    // The empty box's corner has 9999999 on each axis, and its distance from the origin is 9999999
    // times the square root of 3.
    EXPECT_EQ(mesh->GetBoundingSphere().radius, 17320506.0f);
    EXPECT_EQ(mesh->GetBoundingSphere().center.z, 0.0f);
    mesh->Release();
}

TEST_F(GFXMeshTest, SkeletonAttachmentSubsetsAndCopies)
{
    GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(factory->NewResource(kResourceTypeSkeleton, String("big")));
    for (int i = 0; i < 19; ++i) skeleton->AddJoint(String(("j" + std::to_string(i)).c_str()));
    GFXMesh* mesh = Quad("skinned");
    GFXMeshSubset* rigid = mesh->AddSubset();
    (void)rigid;
    // Joints are added by name before there is a skeleton to find them in. SetSkeleton later turns
    // each name into that skeleton's joint index.
    for (int i = 0; i < 19; ++i) mesh->GetSubset(0)->AddJointByName(String(("j" + std::to_string(i)).c_str()));
    LogCapture log;
    mesh->SetSkeleton(skeleton);
    EXPECT_TRUE(log.Contains("Detected 19 skeleton joints for subset 0 of mesh 'skinned', skinning will be performed on the CPU"));
    // One message only: the second subset has no joints and causes none.
    EXPECT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].channel, 2u);
    EXPECT_EQ(mesh->GetSubset(0)->GetJoint(18).jointIndex, skeleton->FindJoint(GFXSkeleton::ComputeJointKey(String("j18"))));
    log.Clear();
    // Setting the same skeleton again logs nothing and leaves the count at 2, one reference for
    // the test and one for the mesh.
    mesh->SetSkeleton(skeleton);
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(skeleton->GetRefCount(), 2u);

    mesh->RemoveSubset(2); // the count: nothing
    EXPECT_EQ(mesh->GetSubsetCount(), 2u);

    GFXMesh* copy = New("copy");
    ASSERT_TRUE(copy->CopyFrom(mesh));
    EXPECT_EQ(copy->GetSubsetCount(), 2u);
    EXPECT_EQ(copy->GetSkeleton(), skeleton);
    EXPECT_EQ(skeleton->GetRefCount(), 3u); // one each
    // Vertex data is duplicated, so the copy can be changed alone, while the skeleton is shared
    // and merely gains a reference.
    EXPECT_NE(copy->GetSubset(0)->GetVertexBuffer(), mesh->GetSubset(0)->GetVertexBuffer());
    EXPECT_EQ(mesh->GetSubset(0)->GetVertexBuffer()->GetRefCount(), 1u); // the source untouched
    mesh->RemoveSubset(0);
    EXPECT_EQ(mesh->GetSubsetCount(), 1u);
    // The second subset never got a vertex buffer, so a null here shows which of the two is left.
    EXPECT_EQ(mesh->GetSubset(0)->GetVertexBuffer(), nullptr); // the one that followed moved down
    copy->Release();
    mesh->Release();
    EXPECT_EQ(skeleton->GetRefCount(), 1u);
    skeleton->Release();
}

TEST_F(GFXMeshTest, TrianglesInABoxAndRayHits)
{
    GFXMesh* mesh = Quad("quad");
    Array<Vector3> corners;
    EXPECT_TRUE(mesh->GetTrianglesInBox(BoundingBox(Vector3(0.9f, 0.05f, -1), Vector3(2, 0.1f, 1)), corners));
    // The first triangle lies under the diagonal y = x, the second above it. With y at most 0.1
    // the second ends at x = 0.1, short of the box. Each triangle found adds three corners.
    EXPECT_EQ(corners.GetCount(), 3u); // only the first triangle reaches x 0.9 at that height
    corners.RemoveAll();
    EXPECT_TRUE(mesh->GetTrianglesInBox(BoundingBox(Vector3(1, 1, 0), Vector3(2, 2, 1)), corners)); // touching counts
    // The box meets the quad in the single point (1, 1, 0), a corner of both triangles, so both
    // are returned.
    EXPECT_EQ(corners.GetCount(), 6u);
    corners.RemoveAll();
    EXPECT_FALSE(mesh->GetTrianglesInBox(BoundingBox(Vector3(3, 3, 3), Vector3(4, 4, 4)), corners));
    // A strip is not searched at all, even with a box round the whole quad. The list type is put
    // back for the ray tests.
    mesh->GetSubset(0)->SetPrimitiveType(GFXMeshSubset::kPrimitiveTriangleStrip);
    EXPECT_FALSE(mesh->GetTrianglesInBox(BoundingBox(Vector3(0, 0, -1), Vector3(1, 1, 1)), corners));
    mesh->GetSubset(0)->SetPrimitiveType(GFXMeshSubset::kPrimitiveTriangleList);

    // The quad's triangles face +z: a segment coming down from above hits, one from below not.
    Array<uint32_t> subsets, triangles;
    Array<float>    distances;
    // A ray here runs from its first point to its second. At (0.75, 0.25) it passes under the
    // diagonal, through triangle 0.
    const Ray down(Vector3(0.75f, 0.25f, 5), Vector3(0.75f, 0.25f, -5));
    ASSERT_TRUE(mesh->IntersectRay(down, subsets, &distances, &triangles));
    ASSERT_EQ(subsets.GetCount(), 1u);
    EXPECT_EQ(triangles[0], 0u);
    // Distances are squared: the hit lies 5 below the start, and 5 * 5 = 25.
    EXPECT_NEAR(distances[0], 25.0f, 1e-4f);
    subsets.RemoveAll();
    EXPECT_FALSE(mesh->IntersectRay(Ray(Vector3(0.75f, 0.25f, -5), Vector3(0.75f, 0.25f, 5)), subsets, nullptr, nullptr));
    // Outside the sphere: false before any triangle is looked at.
    EXPECT_FALSE(mesh->IntersectRay(Ray(Vector3(50, 50, 5), Vector3(50, 50, -5)), subsets, nullptr, nullptr));

    // A second, overlapping quad layer: with the arrays every hit is listed, without them one per subset.
    GFXMeshSubset* layer = mesh->AddSubset();
    // Six vertices without indices make two triangles, one in the quad's plane and one at z = 1,
    // both on the ray's path.
    GFXVertexBuffer* vertices = Positions({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}});
    layer->SetVertexBuffer(vertices);
    vertices->Release();
    mesh->UpdateBoundingVolumes();
    subsets.RemoveAll();
    distances.RemoveAll();
    ASSERT_TRUE(mesh->IntersectRay(down, subsets, &distances, nullptr));
    // One hit on the quad and two on the layer. Passing either array is enough to list every hit;
    // here only the distances are asked for.
    EXPECT_EQ(subsets.GetCount(), 3u);
    subsets.RemoveAll();
    ASSERT_TRUE(mesh->IntersectRay(down, subsets, nullptr, nullptr));
    EXPECT_EQ(subsets.GetCount(), 2u);

    // An index naming a missing vertex is skipped by the readers.
    uint16_t* data = const_cast<uint16_t*>(static_cast<const uint16_t*>(mesh->GetSubset(0)->GetIndexBuffer()->GetData()));
    // The quad has 4 vertices, so 40 names none and the first triangle drops out.
    data[1] = 40;
    triangles.RemoveAll();
    subsets.RemoveAll();
    // At (0.25, 0.75) the ray passes above the diagonal, through the quad's second triangle and
    // past both triangles of the layer.
    ASSERT_TRUE(mesh->IntersectRay(Ray(Vector3(0.25f, 0.75f, 5), Vector3(0.25f, 0.75f, -5)), subsets, nullptr, &triangles));
    EXPECT_EQ(triangles[0], 1u); // the second triangle keeps its number
    mesh->Release();
}
