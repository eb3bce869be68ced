#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/PlatformTest.h"
#include "support/GFXTestObjects.h"
#include "RendererSceneFixture.h"

namespace
{
typedef GFXVertexBuffer VB;

// One vertex as the tests write and read it, whatever the layout.
struct Vertex
{
    Vector3  position;
    Vector3  normal;
    float    u, v;
    uint32_t color;
};

// Buffers of the tests, released at the end of each test.
class Buffers
{
public:
    ~Buffers()
    {
        for (VB* b : vertices) b->Release();
        for (GFXIndexBuffer* b : indices) b->Release();
    }
    VB* Vertices(uint8_t format, const std::vector<Vertex>& data)
    {
        VB* buffer = nullptr;
        EXPECT_TRUE(VB::Create(format, 0, uint32_t(data.size()), buffer));
        vertices.push_back(buffer);
        EXPECT_TRUE(buffer->Lock(VB::kLockModeWrite, 0, 0, 0));
        uint8_t* at = static_cast<uint8_t*>(buffer->GetLockPointer());
        for (const Vertex& x : data)
        {
            auto put = [&](uint32_t component, const void* value, size_t size) {
                if (buffer->HasComponent(component)) std::memcpy(at + buffer->GetComponentOffset(component), value, size);
            };
            const float p[3] = {x.position.x, x.position.y, x.position.z};
            const float n[3] = {x.normal.x, x.normal.y, x.normal.z};
            const float t[2] = {x.u, x.v};
            put(VB::kComponentPosition, p, sizeof(p));
            put(VB::kComponentNormal, n, sizeof(n));
            put(VB::kComponentTexCoord0, t, sizeof(t));
            put(VB::kComponentColor, &x.color, sizeof(x.color));
            at += buffer->GetStride();
        }
        buffer->Unlock();
        return buffer;
    }
    GFXIndexBuffer* Indices(const std::vector<uint16_t>& data)
    {
        GFXIndexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXIndexBuffer::Create(2, 0, 0, uint32_t(data.size()), buffer));
        indices.push_back(buffer);
        EXPECT_TRUE(buffer->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0));
        std::memcpy(buffer->GetLockedData(), data.data(), data.size() * 2);
        buffer->Unlock();
        return buffer;
    }

    std::vector<VB*>             vertices;
    std::vector<GFXIndexBuffer*> indices;
};

Vertex ReadVertex(const VB* buffer, uint32_t i)
{
    Vertex         x{};
    const uint8_t* at = buffer->GetData() + size_t(i) * buffer->GetStride();
    float          p[3] = {}, n[3] = {}, t[2] = {};
    std::memcpy(p, at + buffer->GetComponentOffset(VB::kComponentPosition), sizeof(p));
    std::memcpy(n, at + buffer->GetComponentOffset(VB::kComponentNormal), sizeof(n));
    std::memcpy(t, at + buffer->GetComponentOffset(VB::kComponentTexCoord0), sizeof(t));
    if (buffer->HasComponent(VB::kComponentColor))
        std::memcpy(&x.color, at + buffer->GetComponentOffset(VB::kComponentColor), 4);
    x.position = Vector3(p[0], p[1], p[2]);
    x.normal   = Vector3(n[0], n[1], n[2]);
    x.u        = t[0];
    x.v        = t[1];
    return x;
}

std::vector<uint16_t> BatchIndices(const GFXIndexBuffer* buffer)
{
    std::vector<uint16_t> out(buffer->GetDrawCount());
    std::memcpy(out.data(), buffer->GetData(), out.size() * 2);
    return out;
}

// n vertices of the plain layout along X, each with normal +Z and texture coordinate (0.25, 0.5).
std::vector<Vertex> Row(uint32_t n, uint32_t color = 0)
{
    std::vector<Vertex> out;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(Vertex{Vector3(float(i), 1.0f, 2.0f), Vector3(0.0f, 0.0f, 1.0f), 0.25f, 0.5f, color + i});
    return out;
}

const float kNoOffset[2] = {0.0f, 0.0f};
const float kNoScale[2]  = {1.0f, 1.0f};

class Batching : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        // The device stores vertices in the plain order here; the reversed slots stay empty.
        ASSERT_FALSE(d->HasCapability(GFXDevice::kCapAlternativeVertexFormats));
    }

    // An unlit material that shows its emissive colour; a larger priority sorts first.
    GFXMaterial* Material(uint32_t emissive, uint8_t priority)
    {
        GFXMaterial* m = RendererSceneFixture::Material(emissive);
        m->SetPriority(priority);
        return m;
    }
    // A shape facing the camera: a square of the size at the place, made of `vertexCount`
    // plain vertices (two triangles, the rest repeats of the first corner).
    // With indexCount, the subset is indexed: its two triangles repeated to that many indices.
    Object* Square(const Vector3& at, float size, uint32_t vertexCount, GFXMaterial* material, uint32_t indexCount = 0)
    {
        const float         h = size * 0.5f;
        const Vector3       corners[6] = {Vector3(-h, -h, 0), Vector3(h, -h, 0), Vector3(h, h, 0),
                                          Vector3(-h, -h, 0), Vector3(h, h, 0), Vector3(-h, h, 0)};
        std::vector<Vertex> data;
        for (uint32_t i = 0; i < vertexCount; ++i)
            data.push_back(Vertex{corners[i < 6 ? i : 0], Vector3(0, 0, 1), 0.25f, 0.5f, 0});
        GFXMesh*       mesh   = Mesh();
        GFXMeshSubset* subset = mesh->AddSubset();
        subset->SetVertexBuffer(buffers.Vertices(1, data));
        if (indexCount)
        {
            std::vector<uint16_t> indices;
            for (uint32_t i = 0; i < indexCount; ++i) indices.push_back(uint16_t(i % 6));
            subset->SetIndexBuffer(buffers.Indices(indices));
        }
        subset->SetPrimitiveType(GFXMeshSubset::kPrimitiveTriangleList);
        subset->UpdateBoundingBox();
        return Shape(at, mesh, material);
    }
    // The device's world matrix reset to the given one before an append.
    void World(const Matrix44& m)
    {
        Matrix44 inverse;
        if (!inverse.SetInverse(m)) inverse.SetIdentity();
        d->SetWorldMatrix(m, &inverse);
    }

    Buffers buffers;
};

TEST_F(Batching, BuffersStartEmpty)
{
    // Plain and coloured layouts only, each with its room and nothing filled.
    const uint8_t formats[] = {1, 15, 8, 17, 18};
    for (uint32_t slot = 0; slot < 5; ++slot)
    {
        VB* buffer = renderer->GetBatchVertexBuffer(slot);
        ASSERT_EQ(buffer != nullptr, slot < 2) << "slot " << slot;
        if (!buffer) continue;
        EXPECT_EQ(buffer->GetFormat(), formats[slot]);
        EXPECT_EQ(buffer->GetVertexCount(), 2048u);
        EXPECT_EQ(buffer->GetFilledCount(), 0u);
    }
    ASSERT_NE(renderer->GetBatchIndexBuffer(), nullptr);
    EXPECT_EQ(renderer->GetBatchIndexBuffer()->GetDrawCount(), 0u);
    EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer(), nullptr);
}

// Positions, normals and texture coordinates as the world matrix and the UV transform leave
// them. The source normal (0, 0, 2) is not of unit length, so a renormalisation shows.
TEST_F(Batching, AppendBakesWorldMatrixAndUVTransform)
{
    struct Case
    {
        const char* name;
        float       m[16];
        float       offset[2], scale[2];
        Vector3     position, normal;
        float       u, v;
    };
    const Vector3 p(1.0f, 2.0f, 3.0f);
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0}, {1, 1}, p, Vector3(0, 0, 2), 0.25f, 0.5f},
        {"translation over weight 2", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 6, 8, 2}, {0, 0}, {1, 1},
         Vector3(3, 5, 7), Vector3(0, 0, 2), 0.25f, 0.5f},
        {"translation over a tiny weight adds nothing", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 6, 8, 1e-7f}, {0, 0},
         {1, 1}, p, Vector3(0, 0, 2), 0.25f, 0.5f},
        {"uniform scale 2 gives unit normals", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1}, {0, 0}, {1, 1},
         Vector3(3, 4, 6), Vector3(0, 0, 1), 0.25f, 0.5f},
        // A quarter turn about X (rows: x -> x, y -> z, z -> -y): rotated, length kept.
        {"rotation keeps the normal's length", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}, {0, 0}, {1, 1},
         Vector3(1, -3, 2), Vector3(0, -2, 0), 0.25f, 0.5f},
        {"UV offset and scale", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0.5f, 0}, {2, 2}, p,
         Vector3(0, 0, 2), 1.0f, 1.0f},
    };
    VB* source = buffers.Vertices(1, {Vertex{p, Vector3(0, 0, 2), 0.25f, 0.5f, 0}});
    for (const Case& c : cases)
    {
        Matrix44 m;
        std::memcpy(m.m, c.m, sizeof(c.m));
        World(m);
        bool appended = false;
        EXPECT_TRUE(renderer->AppendToBatch(source, nullptr, nullptr, c.offset, c.scale, &appended)) << c.name;
        EXPECT_TRUE(appended) << c.name;
        VB* batch = renderer->GetCurrentBatchVertexBuffer();
        ASSERT_EQ(batch, renderer->GetBatchVertexBuffer(0)) << c.name;
        ASSERT_EQ(batch->GetFilledCount(), 1u) << c.name;
        const Vertex x = ReadVertex(batch, 0);
        EXPECT_NEAR((x.position - c.position).GetLength(), 0.0f, 1e-5f) << c.name;
        EXPECT_NEAR((x.normal - c.normal).GetLength(), 0.0f, 1e-5f) << c.name;
        EXPECT_FLOAT_EQ(x.u, c.u) << c.name;
        EXPECT_FLOAT_EQ(x.v, c.v) << c.name;
        renderer->ResetBatch();
        EXPECT_EQ(batch->GetFilledCount(), 0u);
        EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer(), nullptr);
    }
}

TEST_F(Batching, IndicesAreRebasedOrExpanded)
{
    World(Matrix44::Identity());
    VB*             quad      = buffers.Vertices(1, Row(4));
    GFXIndexBuffer* quadIndex = buffers.Indices({0, 1, 2, 0, 2, 3});
    VB*             triangle  = buffers.Vertices(1, Row(3));

    // An indexed first subset makes the batch indexed: the next indexed subset's indices are
    // moved past the 4 vertices already there, and a plain subset gets running indices.
    EXPECT_TRUE(renderer->AppendToBatch(quad, quadIndex, nullptr, kNoOffset, kNoScale));
    ASSERT_EQ(renderer->GetCurrentBatchIndexBuffer(), renderer->GetBatchIndexBuffer());
    EXPECT_TRUE(renderer->AppendToBatch(quad, quadIndex, nullptr, kNoOffset, kNoScale));
    EXPECT_TRUE(renderer->AppendToBatch(triangle, nullptr, nullptr, kNoOffset, kNoScale));
    EXPECT_EQ(BatchIndices(renderer->GetBatchIndexBuffer()),
              (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10}));
    EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer()->GetFilledCount(), 11u);
    renderer->ResetBatch();
    EXPECT_EQ(renderer->GetBatchIndexBuffer()->GetDrawCount(), 0u);
    EXPECT_EQ(renderer->GetCurrentBatchIndexBuffer(), nullptr);

    // A plain first subset keeps the batch plain: a later indexed subset gives one vertex per
    // index and no indices.
    EXPECT_TRUE(renderer->AppendToBatch(triangle, nullptr, nullptr, kNoOffset, kNoScale));
    EXPECT_EQ(renderer->GetCurrentBatchIndexBuffer(), nullptr);
    EXPECT_TRUE(renderer->AppendToBatch(quad, quadIndex, nullptr, kNoOffset, kNoScale));
    VB* batch = renderer->GetCurrentBatchVertexBuffer();
    ASSERT_EQ(batch->GetFilledCount(), 9u);
    const float wantX[9] = {0, 1, 2, 0, 1, 2, 0, 2, 3};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(ReadVertex(batch, i).position.x, wantX[i]) << i;
    EXPECT_EQ(renderer->GetBatchIndexBuffer()->GetDrawCount(), 0u);
    renderer->ResetBatch();
}

// A batch refilled from the subsets it holds is not written again; a change to anything it
// was made from, or another write into its buffers, has it rewritten. Each change is made on
// top of the ones before it.
TEST_F(Batching, RefilledBatchIsKeptUntilWhatItWasMadeFromChanges)
{
    VB*             a        = buffers.Vertices(1, Row(4));
    VB*             b        = buffers.Vertices(1, Row(4));
    VB*             colors   = buffers.Vertices(15, Row(4, 0x11223300));
    GFXIndexBuffer* aIndices = buffers.Indices({0, 1, 2, 0, 2, 3});
    GFXIndexBuffer* bIndices = buffers.Indices({0, 1, 2, 0, 2, 3});
    Matrix44        bWorld   = Matrix44::Identity();
    float           aOffset[2] = {0.0f, 0.0f};
    VB*             aColors  = nullptr;
    auto fill = [&]() {
        renderer->ResetBatch();
        World(Matrix44::Identity());
        EXPECT_TRUE(renderer->AppendToBatch(a, aIndices, aColors, aOffset, kNoScale));
        World(bWorld);
        EXPECT_TRUE(renderer->AppendToBatch(b, bIndices, aColors ? colors : nullptr, kNoOffset, kNoScale));
        return renderer->GetCurrentBatchVertexBuffer();
    };
    auto lockWrite = [](auto* buffer, auto write) {
        ASSERT_TRUE(buffer->Lock(2, 0, 0, 0));
        write();
        buffer->Unlock();
    };
    auto setX = [](VB* buffer, uint32_t vertex, float x) {
        uint8_t* at = static_cast<uint8_t*>(buffer->GetLockPointer()) + size_t(vertex) * buffer->GetStride();
        std::memcpy(at + buffer->GetComponentOffset(VB::kComponentPosition), &x, sizeof(x));
    };
    auto setIndices = [](GFXIndexBuffer* buffer, const std::vector<uint16_t>& values) {
        std::memcpy(buffer->GetLockedData(), values.data(), values.size() * 2);
    };

    VB* batch = fill();
    ASSERT_NE(batch, nullptr);
    GFXIndexBuffer* batchIndices = renderer->GetBatchIndexBuffer();
    const uint64_t  vertexStamp = batch->GetContentStamp(), indexStamp = batchIndices->GetContentStamp();
    EXPECT_EQ(fill(), batch);
    EXPECT_EQ(batch->GetContentStamp(), vertexStamp) << "an unchanged batch is rewritten";
    EXPECT_EQ(batchIndices->GetContentStamp(), indexStamp) << "unchanged batch indices are rewritten";
    EXPECT_EQ(batch->GetFilledCount(), 8u);
    EXPECT_EQ(BatchIndices(batchIndices), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));

    struct Case
    {
        const char*           name;
        std::function<void()> change;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a subset's vertices rewritten", [&] { lockWrite(a, [&] { setX(a, 0, 9.0f); }); },
         [&] { EXPECT_FLOAT_EQ(ReadVertex(batch, 0).position.x, 9.0f); }},
        {"a subset moved", [&] { bWorld.m[14] = 5.0f; }, [&] { EXPECT_FLOAT_EQ(ReadVertex(batch, 4).position.z, 7.0f); }},
        {"a subset's indices rewritten", [&] { lockWrite(bIndices, [&] { setIndices(bIndices, {3, 2, 1, 3, 1, 0}); }); },
         [&] { EXPECT_EQ(BatchIndices(batchIndices), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 7, 6, 5, 7, 5, 4})); }},
        {"fewer of a subset's indices drawn", [&] { aIndices->SetDrawCount(3); },
         [&] { EXPECT_EQ(BatchIndices(batchIndices), (std::vector<uint16_t>{0, 1, 2, 7, 6, 5, 7, 5, 4})); }},
        {"a UV offset", [&] { aOffset[0] = 0.5f; }, [&] { EXPECT_FLOAT_EQ(ReadVertex(batch, 0).u, 0.75f); }},
        {"a colour source", [&] { aColors = colors; },
         [&] {
             ASSERT_EQ(batch, renderer->GetBatchVertexBuffer(1));
             EXPECT_EQ(ReadVertex(batch, 5).color, 0x11223301u);
         }},
        {"the colours rewritten", [&] { lockWrite(colors, [&] { std::memset(colors->GetLockPointer(), 0, 4 * colors->GetStride()); }); },
         [&] { EXPECT_EQ(ReadVertex(batch, 5).color, 0u); }},
        {"the batch's vertices written by another", [&] { lockWrite(renderer->GetBatchVertexBuffer(1), [&] { setX(renderer->GetBatchVertexBuffer(1), 0, -1.0f); }); },
         [&] { EXPECT_FLOAT_EQ(ReadVertex(batch, 0).position.x, 9.0f); }},
        {"the batch's indices written by another", [&] { lockWrite(batchIndices, [&] { setIndices(batchIndices, {3, 3, 3}); }); },
         [&] { EXPECT_EQ(BatchIndices(batchIndices), (std::vector<uint16_t>{0, 1, 2, 7, 6, 5, 7, 5, 4})); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.change();
        batch = fill();
        ASSERT_NE(batch, nullptr);
        c.check();
        // Kept again once nothing more changes.
        const uint64_t stamp = batch->GetContentStamp();
        fill();
        EXPECT_EQ(batch->GetContentStamp(), stamp);
        c.check();
    }
    renderer->ResetBatch();
}

TEST_F(Batching, LayoutAndColourSourceChooseTheBuffer)
{
    World(Matrix44::Identity());
    VB* plain    = buffers.Vertices(1, Row(2));
    VB* coloured = buffers.Vertices(15, Row(2, 0x11223300));
    VB* colors   = buffers.Vertices(coloured->GetFormat(), Row(2, 0xAABBCC00));
    VB* twoSets  = buffers.Vertices(8, Row(2));
    struct Case
    {
        const char* name;
        VB*         source;
        VB*         colorSource;
        int         slot; // -1: not appended
        uint32_t    firstColor;
    };
    const Case cases[] = {
        {"plain", plain, nullptr, 0, 0},
        {"plain with a colour source", plain, colors, 1, 0xAABBCC00},
        {"coloured, its own colours", coloured, nullptr, 1, 0x11223300},
        {"coloured with itself as the source", coloured, coloured, 1, 0x11223300},
        {"two texture coordinate sets", twoSets, nullptr, -1, 0},
    };
    for (const Case& c : cases)
    {
        bool       appended = false;
        const bool room     = renderer->AppendToBatch(c.source, nullptr, c.colorSource, kNoOffset, kNoScale, &appended);
        EXPECT_EQ(appended, c.slot >= 0) << c.name;
        EXPECT_EQ(room, c.slot >= 0) << c.name;
        if (c.slot < 0)
        {
            EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer(), nullptr) << c.name << ": no batch is left open";
            continue;
        }
        VB* batch = renderer->GetCurrentBatchVertexBuffer();
        ASSERT_EQ(batch, renderer->GetBatchVertexBuffer(uint32_t(c.slot))) << c.name;
        EXPECT_EQ(batch->GetFilledCount(), 2u) << c.name;
        if (batch->HasComponent(VB::kComponentColor))
        {
            EXPECT_EQ(ReadVertex(batch, 0).color, c.firstColor) << c.name;
            EXPECT_EQ(ReadVertex(batch, 1).color, c.firstColor + 1) << c.name;
        }
        renderer->ResetBatch();
    }
}

TEST_F(Batching, BatchClosesBeforeItsRoomRunsOut)
{
    World(Matrix44::Identity());
    VB* subset = buffers.Vertices(1, Row(32));
    // Room for eight more subsets of 32 must remain: 55 appends leave 1760 vertices and
    // room; the 56th reaches 1792, and 1792 + 256 is not below 2048.
    for (uint32_t i = 1; i <= 55; ++i) ASSERT_TRUE(renderer->AppendToBatch(subset, nullptr, nullptr, kNoOffset, kNoScale)) << i;
    bool appended = false;
    EXPECT_FALSE(renderer->AppendToBatch(subset, nullptr, nullptr, kNoOffset, kNoScale, &appended));
    EXPECT_TRUE(appended) << "a full batch still took the subset";
    EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer()->GetFilledCount(), 1792u);
    renderer->ResetBatch();

    // A subset larger than the room left is refused whole rather than written past the
    // buffer: 1900 indices in, 200 more do not fit in 2048.
    VB*                   quad = buffers.Vertices(1, Row(4));
    std::vector<uint16_t> many(1900, 1), more(200, 2);
    EXPECT_FALSE(renderer->AppendToBatch(quad, buffers.Indices(many), nullptr, kNoOffset, kNoScale, &appended));
    EXPECT_TRUE(appended);
    EXPECT_FALSE(renderer->AppendToBatch(quad, buffers.Indices(more), nullptr, kNoOffset, kNoScale, &appended));
    EXPECT_FALSE(appended);
    EXPECT_EQ(renderer->GetBatchIndexBuffer()->GetDrawCount(), 1900u);
    EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer()->GetFilledCount(), 4u);
    renderer->ResetBatch();
}

// Three squares side by side; only their vertex counts and the batching switch change.
TEST_F(Batching, ConsecutiveItemsOfOneMaterialShareOneDraw)
{
    struct Case
    {
        const char* name;
        uint8_t     batching;
        uint32_t    middleVertices;
        uint32_t    draws;
    };
    const Case cases[] = {
        {"three batchable items", 1, 32, 1},
        {"batching off", 0, 32, 3},
        {"33 vertices are never batched", 1, 33, 3},
    };
    for (const Case& c : cases)
    {
        scene->Clear();
        camera = Add(ObjectAttributes::kTypeCamera, Vector3(0.0f, 0.0f, 0.0f));
        GFXMaterial* red = Material(0xFF0000FF, 1);
        // Nearer squares come first in the list: the odd one is the second.
        Square(Vector3(-1.0f, 0.0f, -5.0f), 0.5f, 32, red);
        Object* middle = Square(Vector3(0.0f, 0.0f, -5.5f), 0.5f, c.middleVertices, red);
        Square(Vector3(1.0f, 0.0f, -6.0f), 0.5f, 32, red);
        renderer->SetRuntimeBatching(c.batching);
        EXPECT_EQ(ViewDraws(), c.draws) << c.name;
        // Whether batched or not, the draws cover the squares' vertices and no more of the
        // batch buffer's room.
        EXPECT_EQ(drawnVertices, 64u + c.middleVertices) << c.name;
        ASSERT_EQ(renderer->GetOpaqueList().GetCount(), 3u) << c.name;
        EXPECT_EQ(renderer->GetOpaqueList()[1].object, middle) << c.name;
        if (c.draws == 1)
        {
            // The batch holds world-space vertices: it is drawn with the identity matrix.
            const float* m = d->GetWorldMatrix().m;
            for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << c.name << " element " << i;
        }
        EXPECT_EQ(renderer->IsBatchOpen(), 0u) << c.name;
        EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer(), nullptr) << c.name;
        EXPECT_EQ(renderer->GetBatchVertexBuffer(0)->GetFilledCount(), 0u) << c.name;
    }
}

// Two squares of one material and a third of another: the second is the last of the batch
// and is drawn with it, the third alone. Each square shows its colour where it stands.
TEST_F(Batching, ItemBeforeAnotherMaterialEndsTheBatchAndIsDrawnWithIt)
{
    GFXMaterial* red   = Material(0xFF0000FF, 2);
    GFXMaterial* green = Material(0x00FF00FF, 1);
    Square(Vector3(-1.2f, 0.0f, -5.0f), 0.8f, 32, red);
    Square(Vector3(0.0f, 0.0f, -5.0f), 0.8f, 32, red);
    Square(Vector3(1.2f, 0.0f, -5.0f), 0.8f, 32, green);
    EXPECT_EQ(ViewDraws(), 2u);
    const Array<RenderItem>& list = renderer->GetOpaqueList();
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list[0].material, red);
    EXPECT_EQ(list[1].material, red);
    EXPECT_EQ(list[2].material, green);

    // 1.2 units at 5 units away are 8 pixels of this view; each square is ~5 pixels wide.
    const int c = kSize / 2;
    struct Spot
    {
        int              x;
        std::vector<int> rgb;
    };
    const Spot spots[] = {
        {c - 8, {255, 0, 0}},
        {c, {255, 0, 0}},
        {c + 8, {0, 255, 0}},
        {c - 4, {0, 0, 0}},
        {c + 4, {0, 0, 0}},
        {1, {0, 0, 0}},
    };
    for (const Spot& s : spots)
    {
        const std::vector<int> p = Pixel(s.x, c);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], s.rgb[k], 8) << "x " << s.x << " channel " << k;
    }
}

// A projector reaching only the middle of three batchable squares of one material. The
// middle square is the nearest, so it comes first: it is drawn alone with its projector
// pass, and the other two make one batch. The projector's green shows on it only.
TEST_F(Batching, ItemLitByAProjectorIsNeverBatched)
{
    GFXMaterial* red = Material(0xFF0000FF, 1);
    Square(Vector3(-1.0f, 0.0f, -5.0f), 0.8f, 32, red);
    Object* middle = Square(Vector3(0.0f, 0.0f, -5.0f), 0.8f, 32, red);
    Square(Vector3(1.0f, 0.0f, -5.0f), 0.8f, 32, red);
    ASSERT_EQ(ViewDraws(), 1u) << "without the projector the three squares are one batch";

    GFXTexture* white = GFXTexture::CreateResource();
    const std::vector<uint8_t> texels(4 * 4 * 4, 0xFF);
    ASSERT_TRUE(white->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, texels.data(), uint32_t(texels.size()),
                              GFXTexture::kFormatRGBA, 1));
    Object* projector = Add(ObjectAttributes::kTypeProjector, Vector3(0.0f, 0.0f, -3.0f));
    ObjectProjectorAttributes* p = projector->GetProjectorAttributes();
    p->SetMapTexture(white);
    white->Release();
    p->SetColor(0x00FF00FF);
    p->SetFieldOfView(0.1f);
    projector->UpdateGlobalTransform(true);

    EXPECT_EQ(ViewDraws(), 3u) << "the item, its projector pass, the batch of the other two";
    EXPECT_EQ(renderer->GetOpaqueList()[0].object, middle);
    EXPECT_EQ(renderer->IsBatchOpen(), 0u);
    const int c = kSize / 2;
    EXPECT_EQ(Pixel(c, c), (std::vector<int>{0, 255, 0})) << "the projector's green on the middle square";
    EXPECT_EQ(Pixel(c - 6, c), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(Pixel(c + 6, c), (std::vector<int>{255, 0, 0}));
}

// The second square's 402 indices do not fit beside the first one's 1701 in the batch's 2048:
// the batch is drawn with the first square alone, then the second square on its own, where
// its own world matrix puts it.
TEST_F(Batching, ItemThatDoesNotFitIsDrawnAlone)
{
    GFXMaterial* red = Material(0xFF0000FF, 1);
    Square(Vector3(-1.2f, 0.0f, -5.0f), 0.8f, 32, red, 1701);
    Square(Vector3(0.0f, 0.0f, -5.5f), 0.8f, 32, red, 402);
    Square(Vector3(1.2f, 0.0f, -6.0f), 0.8f, 32, red, 6);
    EXPECT_EQ(ViewDraws(), 3u);
    EXPECT_EQ(renderer->GetBatchIndexBuffer()->GetDrawCount(), 0u);
    const int c = kSize / 2;
    for (int x : {c - 8, c, c + 7})
    {
        const std::vector<int> p = Pixel(x, c);
        EXPECT_NEAR(p[0], 255, 8) << "x " << x;
        EXPECT_NEAR(p[1], 0, 8) << "x " << x;
    }
    for (int x : {c - 4, c + 4}) EXPECT_EQ(Pixel(x, c), (std::vector<int>{0, 0, 0})) << "x " << x;
}

// The pass hands the batch each instance's own vertex colours and its record's effect-map-0 UV
// offset and scale; the batch buffer keeps what it drew after the pass.
TEST_F(Batching, PassBakesInstanceColoursAndUVRecord)
{
    GFXMaterial* red    = Material(0xFF0000FF, 1);
    Object*      first  = Square(Vector3(-1.0f, 0.0f, -5.0f), 0.5f, 32, red);
    Object*      second = Square(Vector3(1.0f, 0.0f, -5.5f), 0.5f, 32, red);
    GFXMeshInstance* a = first->GetShapeAttributes()->GetMeshInstance();
    GFXMeshInstance* b = second->GetShapeAttributes()->GetMeshInstance();
    ASSERT_TRUE(a->SetSubsetVertexColorBuffer(0, buffers.Vertices(GFXMeshInstance::kColorFormat, Row(32, 0x11000000))));
    ASSERT_TRUE(b->SetSubsetVertexColorBuffer(0, buffers.Vertices(GFXMeshInstance::kColorFormat, Row(32, 0x22000000))));
    ASSERT_TRUE(a->SetSubsetEffectMap0AdditionalUVOffset(0, 0.5f, 0.0f));
    ASSERT_TRUE(a->SetSubsetEffectMap0AdditionalUVScale(0, 2.0f, 2.0f));

    EXPECT_EQ(ViewDraws(), 1u);
    ASSERT_EQ(renderer->GetOpaqueList().GetCount(), 2u);
    EXPECT_EQ(renderer->GetOpaqueList()[0].object, first);
    VB* batch = renderer->GetBatchVertexBuffer(1);
    struct Want
    {
        uint32_t vertex;
        uint32_t color;
        Vector3  position;
        float    u, v;
    };
    const Want wants[] = {
        {0, 0x11000000, Vector3(-1.25f, -0.25f, -5.0f), 1.0f, 1.0f},
        {2, 0x11000002, Vector3(-0.75f, 0.25f, -5.0f), 1.0f, 1.0f},
        {32, 0x22000000, Vector3(0.75f, -0.25f, -5.5f), 0.25f, 0.5f},
        {63, 0x2200001F, Vector3(0.75f, -0.25f, -5.5f), 0.25f, 0.5f},
    };
    for (const Want& w : wants)
    {
        const Vertex x = ReadVertex(batch, w.vertex);
        EXPECT_EQ(x.color, w.color) << "vertex " << w.vertex;
        EXPECT_NEAR((x.position - w.position).GetLength(), 0.0f, 1e-5f) << "vertex " << w.vertex;
        EXPECT_FLOAT_EQ(x.u, w.u) << "vertex " << w.vertex;
        EXPECT_FLOAT_EQ(x.v, w.v) << "vertex " << w.vertex;
    }
}

TEST_F(Batching, SteadyPassesAllocateNothing)
{
    GFXMaterial* red = Material(0xFF0000FF, 1);
    for (int i = 0; i < 6; ++i) Square(Vector3(-1.5f + 0.6f * float(i), 0.0f, -5.0f), 0.4f, 32, red);
    EXPECT_EQ(ViewDraws(), 1u);
    d->BeginScene(true, true, true);
    renderer->DrawOpaque(camera, false);
    const uint32_t before = Memory::GetAllocationCount();
    const uint32_t calls  = d->GetRunningFrameStatistics().drawCalls;
    for (int frame = 0; frame < 3; ++frame) renderer->DrawOpaque(camera, false);
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    EXPECT_EQ(d->GetRunningFrameStatistics().drawCalls - calls, 3u) << "one batch per pass";
    d->EndScene();
}
}
