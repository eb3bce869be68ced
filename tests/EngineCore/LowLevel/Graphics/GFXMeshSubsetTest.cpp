/*
 * Checks a mesh subset through its public calls: the buffers and references it holds, its flag
 * bits, LOD choice, joint entries, and the byte layout it saves and loads. Small helpers build
 * vertex and index buffers from lists, and a byte writer composes records by hand, so loading can
 * be tested against layouts of several file versions without going through Save. Round trips pass
 * through a temporary file. Buffers made by the helpers carry one reference that belongs to the
 * test, which releases it at the end, while the subset counts its own.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
typedef GFXMeshSubset S;

// Copies each point's 12 bytes to the start of its vertex and leaves the rest of the stride
// unwritten, so only positions may be relied on. The caller owns the returned reference and must
// release it.
GFXVertexBuffer* Positions(uint8_t format, const std::vector<Vector3>& points)
{
    GFXVertexBuffer* buffer = nullptr;
    EXPECT_TRUE(GFXVertexBuffer::Create(format, 0, uint32_t(points.size()), buffer));
    uint8_t* data = const_cast<uint8_t*>(buffer->GetData());
    for (size_t i = 0; data && i < points.size(); ++i) std::memcpy(data + i * buffer->GetStride(), &points[i], 12);
    return buffer;
}

// Makes a 16-bit index buffer, so values above 65535 would be cut to their low 16 bits. The caller
// owns the returned reference.
GFXIndexBuffer* Indices(const std::vector<uint32_t>& values)
{
    GFXIndexBuffer* buffer = nullptr;
    EXPECT_TRUE(GFXIndexBuffer::Create(2, 0, 0, uint32_t(values.size()), buffer));
    uint16_t* data = const_cast<uint16_t*>(static_cast<const uint16_t*>(buffer->GetData()));
    for (size_t i = 0; data && i < values.size(); ++i) data[i] = uint16_t(values[i]);
    return buffer;
}

// Widens 16-bit and 32-bit indices to one type so that buffers of either size can be compared. A
// null buffer, or one without data, gives an empty list.
std::vector<uint32_t> Values(const GFXIndexBuffer* buffer)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; buffer && buffer->GetData() && i < buffer->GetIndexCount(); ++i)
    {
        if (buffer->GetIndexSize() == 2) out.push_back(static_cast<const uint16_t*>(buffer->GetData())[i]);
        else out.push_back(static_cast<const uint32_t*>(buffer->GetData())[i]);
    }
    return out;
}

const std::vector<Vector3> kQuad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// The file is closed before it is read back, so the returned string holds the whole record and not
// just what had been flushed by then.
std::string SaveSubset(S& subset)
{
    TempDir dir;
    File    out;
    EXPECT_TRUE(out.OpenForWrite(dir.File("subset").c_str()));
    EXPECT_TRUE(subset.Save(out));
    EXPECT_TRUE(out.Close());
    return dir.ReadFile("subset");
}

// The result is returned rather than expected, because some tests need the load to fail. The
// version comes from the caller, since the record itself does not carry it. The position is taken
// after a failed load too.
bool LoadSubset(S& subset, const std::string& bytes, uint8_t version, uint32_t* consumed = nullptr)
{
    TempDir dir;
    dir.WriteFile("subset", bytes);
    File in;
    EXPECT_TRUE(in.OpenForRead(dir.File("subset").c_str()));
    const bool loaded = subset.Load(in, version);
    if (consumed) *consumed = in.GetPosition();
    return loaded;
}

// Builds a record byte by byte; each call returns the object itself so that fields can be chained
// in file order.
struct Bytes
{
    std::string data;
    Bytes& u8(uint8_t v) { data.push_back(char(v)); return *this; }
    // Lowest byte first, whatever the host order: 0x01020304 is written as 04 03 02 01.
    Bytes& u32(uint32_t v) { for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i))); return *this; }
    Bytes& f(float v) { uint32_t u; std::memcpy(&u, &v, 4); return u32(u); }
    // The length comes first as 32 bits and no terminator follows, so "x" takes five bytes.
    Bytes& str(const std::string& s) { u32(uint32_t(s.size())); data += s; return *this; }
    Bytes& raw(const std::string& s) { data += s; return *this; }
};

// Raw records of a format-3 (colour) vertex buffer of n vertices and a 16-bit index buffer.
std::string ColourRecord(uint32_t n) { return Bytes().u32(0xFFFFFFFFu).u8(2).u32(n).u8(4).u8(3).u8(0).raw(std::string(4 * n, '\x7f')).data; }
// The header takes 10 bytes and each index two, low byte first; three indices make a record of 16
// bytes.
std::string IndexRecord(std::vector<uint16_t> v)
{
    Bytes b;
    b.u32(0xFFFFFFFFu).u8(1).u32(uint32_t(v.size())).u8(2);
    for (uint16_t i : v) b.u8(uint8_t(i)).u8(uint8_t(i >> 8));
    return b.data;
}
}

// A new buffer starts with one reference, the test's own. A count of 2 therefore means that the
// subset holds it as well, and a count of 1 that the subset has let go or never took it.
TEST(GFXMeshSubset, BuffersFlagsAndReferences)
{
    S subset;
    GFXVertexBuffer* vertices = Positions(1, kQuad);
    subset.SetVertexBuffer(vertices);
    subset.SetVertexBuffer(vertices);
    EXPECT_EQ(vertices->GetRefCount(), 2u); // the same buffer twice adds no reference
    GFXIndexBuffer* indices = Indices({0, 1, 2, 0, 2, 3});
    subset.SetIndexBuffer(indices);
    EXPECT_EQ(subset.GetFlags() & S::kFlagIndexed, S::kFlagIndexed);
    EXPECT_EQ(indices->GetRefCount(), 2u);
    subset.SetIndexBuffer(nullptr);
    EXPECT_EQ(subset.GetFlags() & S::kFlagIndexed, 0u);
    EXPECT_EQ(indices->GetRefCount(), 1u);

    // A null buffer is refused outright: no entry is added and the LOD flag stays clear.
    subset.AddLODIndexBuffer(nullptr, 0.5f);
    EXPECT_EQ(subset.GetLODCount(), 0u);
    EXPECT_EQ(subset.GetFlags() & S::kFlagLODs, 0u);
    GFXIndexBuffer* lod1 = Indices({0, 1, 2});
    GFXIndexBuffer* lod2 = Indices({0, 2, 3});
    subset.AddLODIndexBuffer(lod1, 0.6f);
    subset.AddLODIndexBuffer(lod2, 0.4f);
    EXPECT_EQ(subset.GetFlags() & S::kFlagLODs, S::kFlagLODs);
    // Two entries exist, so valid positions are 0 and 1. Position 2 must change nothing, which the
    // unchanged count of 1 shows.
    subset.SetLODIndexBuffer(2, indices, 0.1f); // past the count
    EXPECT_EQ(indices->GetRefCount(), 1u);
    subset.SetLODIndexBuffer(0, lod1, 0.9f); // the buffer already held: the switch value stays
    EXPECT_EQ(subset.GetLOD(0).switchValue, 0.6f);
    EXPECT_EQ(lod1->GetRefCount(), 2u);

    // Without an index buffer level 0 is null; 0.9 draws level 0, 0.5 and 0.4 level 1, 0.3 level 2.
    struct Case { float value; GFXIndexBuffer* expected; } cases[] = {{0.9f, nullptr}, {0.5f, lod1}, {0.4f, lod1}, {0.3f, lod2}};
    // A level is drawn once the value is strictly below its switch value, and the last such level
    // wins. With switches 0.6 and 0.4, the value 0.4 is below 0.6 but not below 0.4, so lod1 is
    // still chosen.
    for (const Case& c : cases) EXPECT_EQ(subset.GetLODIndexBuffer(c.value), c.expected) << c.value;
    subset.SetIndexBuffer(indices);
    EXPECT_EQ(subset.GetLODIndexBuffer(0.9f), indices);
    subset.DestroyLODIndexBuffers();
    EXPECT_EQ(subset.GetFlags() & S::kFlagLODs, 0u);
    EXPECT_EQ(lod1->GetRefCount(), 1u);
    // 0.0 lies below both former switch values, so getting the index buffer here shows that no
    // entry survived.
    EXPECT_EQ(subset.GetLODIndexBuffer(0.0f), indices); // no entries: the index buffer

    // Graphic memory: vertices 4 x 32, indices 6 x 2, tangents 4 x 16, LOD 3 x 2.
    GFXVertexBuffer* tangents = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(4, 0, 4, tangents));
    subset.SetTangentBuffer(tangents);
    subset.AddLODIndexBuffer(lod1, 0.5f);
    EXPECT_EQ(subset.GetGraphicMemorySize(), 128u + 12u + 64u + 6u);

    ASSERT_TRUE(subset.BuildTriangleTree(32));
    EXPECT_NE(subset.GetTriangleTree(), nullptr);
    EXPECT_EQ(subset.GetFlags() & S::kFlagTriangleTree, S::kFlagTriangleTree);
    S empty;
    EXPECT_FALSE(empty.BuildTriangleTree(32));
    EXPECT_EQ(empty.GetTriangleTree(), nullptr);
    EXPECT_EQ(empty.GetFlags() & S::kFlagTriangleTree, 0u);

    // These calls drop the test's own references. The subset is still in scope and keeps its own
    // on the tangents, lod1, indices and vertices, whereas lod2 was let go when the LODs were
    // destroyed.
    tangents->Release();
    lod1->Release();
    lod2->Release();
    indices->Release();
    vertices->Release();
}

TEST(GFXMeshSubset, DefaultIndexBuffers)
{
    // The two counts sit on either side of the switch in index size. The choice goes by vertex
    // count, not by highest index: 65536 vertices need indices only up to 65535, yet already get
    // 32 bits.
    for (uint32_t count : {65535u, 65536u})
    {
        S subset;
        GFXVertexBuffer* vertices = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(3, 0, count, vertices));
        subset.SetVertexBuffer(vertices);
        ASSERT_TRUE(subset.CreateDefaultIndexBuffer());
        EXPECT_EQ(subset.GetIndexBuffer()->GetIndexSize(), count < 65536 ? 2 : 4);
        const std::vector<uint32_t> values = Values(subset.GetIndexBuffer());
        EXPECT_EQ(values[0], 0u);
        EXPECT_EQ(values[count - 1], count - 1);
        // One reference means the subset is the sole owner of the buffer it created, so the test
        // must not release it.
        EXPECT_EQ(subset.GetIndexBuffer()->GetRefCount(), 1u);
        vertices->Release();
    }
    S none;
    EXPECT_FALSE(none.CreateDefaultIndexBuffer());
    EXPECT_EQ(none.GetFlags() & S::kFlagIndexed, 0u);
}

TEST(GFXMeshSubset, JointsResolveAndUnusedOnesGo)
{
    GFXSkeleton* skeleton = nullptr;
    ASSERT_TRUE(GFXSkeleton::Create(skeleton));
    // The skeleton's order is a, b, c while the subset lists c, an unknown key, then a. Matching
    // by position instead of by key would therefore give wrong indices.
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(skeleton->AddJoint(String(name)));
    S subset;
    subset.AddJointByName(String("c"));
    subset.AddJoint(12345); // not in the skeleton
    subset.AddJointByName(String("a"));
    EXPECT_EQ(subset.GetFlags() & S::kFlagSkinned, S::kFlagSkinned);
    // Adding an entry stores just its key; the index stays unresolved until ResolveJoints, and
    // remains so afterwards for a key the skeleton lacks.
    EXPECT_EQ(subset.GetJoint(1).jointIndex, S::kUnresolvedJoint);
    subset.ResolveJoints(skeleton);
    EXPECT_EQ(subset.GetJoint(0).jointIndex, skeleton->FindJoint(GFXSkeleton::ComputeJointKey(String("c"))));
    EXPECT_EQ(subset.GetJoint(1).jointIndex, S::kUnresolvedJoint);
    EXPECT_EQ(subset.GetJoint(2).jointIndex, skeleton->FindJoint(GFXSkeleton::ComputeJointKey(String("a"))));
    skeleton->Release();

    // Five entries; vertices use 1 and 4 with weight, 2 only with a zero weight.
    S skinned;
    for (uint32_t k = 0; k < 5; ++k) skinned.AddJoint(100 + k);
    GFXVertexBuffer* vertices = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(2, 0, 2, vertices));
    uint8_t* data = const_cast<uint8_t*>(vertices->GetData());
    // In this 40-byte vertex, weights start at byte 32 and joint indices at 36. Vertex 0 gives 200
    // to joint 4 and 55 to joint 1, and names joint 2 with weight 0; vertex 1 gives all 255 to
    // joint 1.
    const uint8_t w0[4] = {200, 55, 0, 0}, i0[4] = {4, 1, 2, 0}, w1[4] = {255, 0, 0, 0}, i1[4] = {1, 0, 0, 0};
    std::memcpy(data + 32, w0, 4), std::memcpy(data + 36, i0, 4);
    std::memcpy(data + 40 + 32, w1, 4), std::memcpy(data + 40 + 36, i1, 4);
    skinned.SetVertexBuffer(vertices);
    // Kept entries close up in their old order, so 1 becomes 0 and 4 becomes 1. The vertex bytes
    // must be renumbered along with them, or they would name the wrong joints; this happens in
    // place, so the data pointer taken earlier sees it.
    skinned.RemoveUnusedJoints();
    ASSERT_EQ(skinned.GetJointCount(), 2u);
    EXPECT_EQ(skinned.GetJoint(0).jointKey, 101u);
    EXPECT_EQ(skinned.GetJoint(1).jointKey, 104u);
    EXPECT_EQ(data[36], 1); // joint 4 is now entry 1
    EXPECT_EQ(data[37], 0); // joint 1 is now entry 0
    EXPECT_EQ(data[40 + 36], 0);
    vertices->Release();

    // At most 255 entries: vertex joint indices are bytes.
    LogCapture log;
    S full;
    // Keys 0 to 254 fill the table; the next one is refused and logged, and the entries already
    // there stay.
    for (uint32_t k = 0; k < 255; ++k) ASSERT_TRUE(full.AddJoint(k));
    EXPECT_FALSE(full.AddJoint(999));
    EXPECT_EQ(full.GetJointCount(), 255u);
    EXPECT_TRUE(log.Contains("Mesh subset keeps its first 255 joint entries"));
}

TEST(GFXMeshSubset, RecordsFollowTheFileVersion)
{
    // flags: indexed, LODs, skinned, tangents and an unknown bit 0x100 kept as it is.
    const uint32_t flags = S::kFlagIndexed | S::kFlagLODs | S::kFlagSkinned | S::kFlagTangents | 0x100;
    // What should remain after loading the same stored flags under each version. Joints appear
    // from 6, tangents from 8 and the box from 9; before that, the matching flag is cleared
    // because the record holds no such data.
    struct Case
    {
        uint8_t  version;
        uint32_t flagsAfter;
        bool     tangents;
        uint32_t joints;
        bool     box;
    } cases[] = {
        {1, S::kFlagIndexed | S::kFlagLODs | 0x100, false, 0, false},
        {5, S::kFlagIndexed | S::kFlagLODs | 0x100, false, 0, false},
        {6, S::kFlagIndexed | S::kFlagLODs | S::kFlagSkinned | 0x100, false, 2, false},
        {7, S::kFlagIndexed | S::kFlagLODs | S::kFlagSkinned | 0x100, false, 2, false},
        {8, flags, true, 2, false},
        {9, flags, true, 2, true},
    };
    for (const Case& c : cases)
    {
        Bytes b;
        b.u32(flags).u32(0).raw(ColourRecord(3)).raw(IndexRecord({0, 1, 2}));
        // Three vertices of 16 bytes give the 48 data bytes, matching the vertex count of the
        // colour buffer. Below version 8 these bytes are absent although the tangent flag is set,
        // so a reader trusting the flag alone would run into the next field.
        if (c.version >= 8) b.u32(0xFFFFFFFFu).u8(2).u32(3).u8(16).u8(4).u8(0).raw(std::string(48, '\0'));
        // Version 1 has an extra length-prefixed string at this point, which the loader must step
        // over to reach the LOD count.
        if (c.version == 1) b.str("obsolete");
        b.u32(2).f(0.5f).raw(IndexRecord({2, 1, 0})).f(0.25f).raw(IndexRecord({})); // the empty LOD is skipped
        // Version 6 stores joint names and later versions their CRC32. Both must end up as the
        // same key, as checked for "y" below.
        if (c.version == 6) b.u32(2).str("x").str("y");
        if (c.version >= 7) b.u32(2).u32(CRC32::ComputeString("x", 0)).u32(CRC32::ComputeString("y", 0));
        if (c.version >= 9) b.f(-1).f(-2).f(-3).f(1).f(2).f(3);
        S subset;
        uint32_t consumed = 0;
        ASSERT_TRUE(LoadSubset(subset, b.data, c.version, &consumed)) << int(c.version);
        // Reading too few or too many bytes would leave whatever follows the subset in a file
        // misaligned, so the position must land exactly on the end.
        EXPECT_EQ(consumed, b.data.size()) << int(c.version);
        EXPECT_EQ(subset.GetFlags(), c.flagsAfter) << int(c.version);
        EXPECT_EQ(subset.GetTangentBuffer() != nullptr, c.tangents) << int(c.version);
        EXPECT_EQ(subset.GetJointCount(), c.joints) << int(c.version);
        ASSERT_EQ(subset.GetLODCount(), 1u) << int(c.version);
        EXPECT_EQ(subset.GetLOD(0).switchValue, 0.5f);
        if (c.joints) { EXPECT_EQ(subset.GetJoint(1).jointKey, CRC32::ComputeString("y", 0)); }
        if (c.box) { EXPECT_EQ(subset.GetBoundingBox().max.z, 3.0f); }
    }

    // A tangent buffer of another length is dropped; an index past the vertices is refused.
    Bytes odd;
    odd.u32(S::kFlagTangents).u32(0).raw(ColourRecord(3)).u32(0xFFFFFFFFu).u8(2).u32(2).u8(16).u8(4).u8(0).raw(std::string(32, '\0'));
    // Six zero floats for the bounding box, which version 10 reads as well. The load reaches them
    // only if the dropped tangent bytes were still consumed.
    odd.raw(std::string(24, '\0'));
    S subset;
    ASSERT_TRUE(LoadSubset(subset, odd.data, 10));
    EXPECT_EQ(subset.GetTangentBuffer(), nullptr);
    EXPECT_EQ(subset.GetFlags() & S::kFlagTangents, 0u);
    LogCapture log;
    // Three vertices allow indices 0 to 2, so 3 is the first one out of range.
    EXPECT_FALSE(LoadSubset(subset, Bytes().u32(S::kFlagIndexed).u32(0).raw(ColourRecord(3)).raw(IndexRecord({0, 1, 3})).data, 10));
    EXPECT_TRUE(log.Contains("Mesh subset index names a vertex past its vertex buffer"));
    EXPECT_FALSE(LoadSubset(subset, Bytes().u32(S::kFlagLODs).u32(0).raw(ColourRecord(3)).u32(1).f(1).raw(IndexRecord({3, 0, 0})).data, 10));
    // A LOD count beyond the bytes left: what is there is read, then the record fails.
    EXPECT_FALSE(LoadSubset(subset, Bytes().u32(S::kFlagLODs).u32(0).raw(ColourRecord(3)).u32(0xFFFFFFF).f(1).raw(IndexRecord({2, 0, 1})).data, 10));
    // The bytes hold one complete entry, so the huge count must not leave more than that behind.
    EXPECT_LE(subset.GetLODCount(), 1u);
}

TEST(GFXMeshSubset, SavedRecordsReadBackAndCopies)
{
    S subset;
    GFXVertexBuffer* vertices = Positions(1, kQuad);
    GFXIndexBuffer*  indices  = Indices({0, 1, 2, 0, 2, 3});
    GFXIndexBuffer*  lod      = Indices({0, 1, 2});
    subset.SetVertexBuffer(vertices);
    subset.SetIndexBuffer(indices);
    subset.AddLODIndexBuffer(lod, 0.5f);
    subset.AddJoint(77);
    subset.UpdateBoundingBox();
    // Building the tree sets its flag in memory, which gives the check on the stored flags
    // something to catch.
    ASSERT_TRUE(subset.BuildTriangleTree(32));
    std::string bytes = SaveSubset(subset);
    uint32_t storedFlags;
    // The flags are the first four bytes of the record.
    std::memcpy(&storedFlags, bytes.data(), 4);
    EXPECT_EQ(storedFlags & S::kFlagTriangleTree, 0u); // never written
    EXPECT_EQ(storedFlags & S::kFlagNoDegenerate, S::kFlagNoDegenerate);
    S back;
    ASSERT_TRUE(LoadSubset(back, bytes, 10));
    EXPECT_EQ(back.GetFlags(), storedFlags);
    EXPECT_EQ(Values(back.GetIndexBuffer()), Values(indices));
    EXPECT_EQ(Values(back.GetLOD(0).buffer), Values(lod));
    EXPECT_EQ(back.GetJoint(0).jointKey, 77u);
    EXPECT_EQ(back.GetBoundingBox().max.y, 1.0f);

    // Emptied LODs and joints are written without their flags and read back the same; a LOD
    // entry left without a buffer is not written.
    subset.SetLODIndexBuffer(0, nullptr, 0.0f);
    subset.ClearJoints();
    bytes = SaveSubset(subset);
    ASSERT_TRUE(LoadSubset(back, bytes, 10));
    EXPECT_EQ(back.GetFlags() & (S::kFlagLODs | S::kFlagSkinned), 0u);
    // The subset loaded into already held a LOD and a joint from the earlier load. Identical bytes
    // show that loading replaced them rather than adding to them.
    EXPECT_EQ(SaveSubset(back), bytes);

    // A degenerate triangle clears 0x20 before the save.
    GFXIndexBuffer* flat = Indices({0, 1, 2, 0, 0, 3});
    // The second triangle, 0 0 3, names vertex 0 twice. The flag was set in the first save, so it
    // has to be worked out again for the new indices.
    subset.SetIndexBuffer(flat);
    bytes = SaveSubset(subset);
    std::memcpy(&storedFlags, bytes.data(), 4);
    EXPECT_EQ(storedFlags & S::kFlagNoDegenerate, 0u);

    // Without a vertex buffer, or with an empty one, the empty record is written.
    S bare;
    bytes = SaveSubset(bare);
    // Skips the flags and the 32-bit field after them, then compares the 11 bytes of an empty
    // vertex record: 4 + 1 + 4 + 1 + 1.
    EXPECT_EQ(bytes.substr(8, 11), Bytes().u32(0xFFFFFFFFu).u8(2).u32(0).u8(0).u8(0).data);
    ASSERT_TRUE(LoadSubset(back, bytes, 10));
    EXPECT_EQ(back.GetVertexBuffer()->GetVertexCount(), 0u);

    // A copy: flags without 0x40, buffers of the same shape, no LODs; it builds its own tree.
    subset.SetIndexBuffer(indices);
    subset.AddLODIndexBuffer(lod, 0.5f);
    subset.AddJoint(5);
    S copy;
    ASSERT_TRUE(copy.CopyFrom(&subset));
    EXPECT_EQ(copy.GetFlags(), subset.GetFlags() & ~S::kFlagTriangleTree);
    EXPECT_EQ(copy.GetLODCount(), 0u);
    EXPECT_NE(copy.GetVertexBuffer(), vertices);
    EXPECT_EQ(copy.GetVertexBuffer()->GetFormat(), 1);
    // 128 bytes are the whole buffer, four vertices of 32 bytes; equal contents behind a different
    // pointer show a deep copy.
    EXPECT_EQ(std::memcmp(copy.GetVertexBuffer()->GetData(), vertices->GetData(), 128), 0);
    EXPECT_EQ(Values(copy.GetIndexBuffer()), Values(indices));
    // The joint with key 77 was cleared earlier, so the one with key 5 is first here.
    EXPECT_EQ(copy.GetJoint(0).jointKey, 5u);
    EXPECT_EQ(copy.GetTriangleTree(), nullptr);
    EXPECT_TRUE(copy.BuildTriangleTree(32));
    EXPECT_FALSE(copy.CopyFrom(nullptr));

    flat->Release();
    lod->Release();
    indices->Release();
    vertices->Release();
}
