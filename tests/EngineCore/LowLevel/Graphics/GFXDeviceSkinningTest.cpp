// Skinning of a material draw, in the program and on the processor, and the streams of
// skinned draws.
#include <gtest/gtest.h>
#include "MaterialDrawFixture.h"

namespace
{
// Format 2: position 0, normal 12, coordinates 24, weights 32, indices 36 (stride 40).
struct SkinVertex
{
    float   position[3];
    float   normal[3];
    float   uv[2];
    uint8_t weights[4];
    uint8_t indices[4];
};
// The vertices are copied into the buffer as one block, so any padding in the struct would shift
// every vertex after the first.
static_assert(sizeof(SkinVertex) == 40, "format 2 layout");

// A test sets bones and a vertex buffer, calls SetupVertexProcessing, and then looks at the
// skinning buffer for processor skinning or at the constant bank and streams for skinning in the
// program.
class GFXDeviceSkinning : public MaterialDrawFixture
{
protected:
    GFXVertexBuffer* Skinned(const std::vector<SkinVertex>& vertices)
    {
        GFXVertexBuffer* buffer = Buffer(2, uint32_t(vertices.size()));
        EXPECT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        std::memcpy(buffer->GetLockPointer(), vertices.data(), vertices.size() * sizeof(SkinVertex));
        buffer->Unlock();
        return buffer;
    }
    // The list keeps pointers, so the matrices have to live until the set-up has run. Earlier
    // bones are removed first, which makes the first argument bone 0.
    void Bones(std::initializer_list<const Matrix44*> list)
    {
        D().GetBoneMatrices().RemoveAll(false);
        for (const Matrix44* m : list) D().GetBoneMatrices().Add(m);
    }
    // Position of vertex v of the skinning buffer.
    Vector3 Skinned(uint32_t v, uint32_t component = GFXVertexBuffer::kComponentPosition)
    {
        const GFXVertexBuffer* skin = D().GetDynamicBuffer(GFXDevice::kDynamicSkinning);
        float p[3];
        std::memcpy(p, skin->GetData() + size_t(v) * skin->GetStride() + skin->GetComponentOffset(component), sizeof(p));
        return Vector3(p[0], p[1], p[2]);
    }
    // A single vertex uniform leaves no room for bone matrices, which forces skinning onto the
    // processor.
    void SkinOnCPU() { D().GetCapsForUpdate().maxVertexUniforms = 1; }
};

// The translation sits in elements 12 to 14, as in the device's other matrices.
Matrix44 Translation(float x, float y, float z)
{
    Matrix44 m = Matrix44::Identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}
}

// One vertex for each special case of the weighted sum. The weights are read in order up to the
// first zero and are not scaled up when they add to less than one.
TEST_F(GFXDeviceSkinning, ProcessorSkinningSumsWeightedBones)
{
    const Matrix44 a = Translation(10, 0, 0), b = Translation(0, 20, 0);
    Bones({&a, &b});
    SkinOnCPU();
    D().SetVertexBuffer(Skinned({
        {{1, 2, 3}, {0, 0, 1}, {0.25f, 0.75f}, {0, 255, 0, 0}, {0, 1, 0, 0}},    // first weight 0: the origin
        {{1, 2, 3}, {0, 0, 1}, {0, 0}, {255, 0, 128, 0}, {0, 1, 1, 0}},          // stops at the zero weight
        {{1, 2, 3}, {0, 0, 1}, {0, 0}, {128, 127, 0, 0}, {1, 1, 0, 0}},          // 255/255 on one bone
        {{1, 2, 3}, {0, 0, 1}, {0, 0}, {128, 127, 0, 0}, {0, 9, 0, 0}},          // index 9: no such bone
    }));
    ASSERT_TRUE(D().SetupVertexProcessing());
    EXPECT_TRUE(D().IsSkinned());
    EXPECT_FALSE(D().IsSkinnedInProgram());
    const uint32_t f = D().GetSkinningFirstVertex();
    // Vertex 1 uses bone 0 alone, 1 + 10 = 11 in x, as its third weight comes after a zero. Vertex
    // 2 has both weights on bone 1, 2 + 20 = 22 in y. Vertex 3 loses the part of bone 9 and keeps
    // 128/255 of (11, 2, 3), about 5.52 in x.
    const Vector3 expected[4] = {{0, 0, 0}, {11, 2, 3}, {1, 22, 3}, {11 * 128 / 255.0f, 2 * 128 / 255.0f, 3 * 128 / 255.0f}};
    for (uint32_t v = 0; v < 4; ++v)
    {
        const Vector3 p = Skinned(f + v);
        EXPECT_NEAR(p.x, expected[v].x, 1e-4) << v;
        EXPECT_NEAR(p.y, expected[v].y, 1e-4) << v;
        EXPECT_NEAR(p.z, expected[v].z, 1e-4) << v;
    }
    float uv[2];
    const GFXVertexBuffer* skin = D().GetDynamicBuffer(GFXDevice::kDynamicSkinning);
    std::memcpy(uv, skin->GetData() + size_t(f) * skin->GetStride() + skin->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), 8);
    // Coordinates are carried over unchanged beside the skinned position.
    EXPECT_EQ(uv[0], 0.25f);
    EXPECT_EQ(uv[1], 0.75f);
}

// Each set-up writes its vertices after those of the previous one and starts again at 0 when the
// rest of the buffer is too small.
TEST_F(GFXDeviceSkinning, TheSkinningBufferIsARing)
{
    const Matrix44 a = Translation(0, 0, 0);
    Bones({&a});
    SkinOnCPU();
    ASSERT_TRUE(D().ReserveSkinningVertices(150));
    std::vector<SkinVertex> vertices(100, SkinVertex{{1, 1, 1}, {0, 0, 1}, {0, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}});
    D().SetVertexBuffer(Skinned(vertices));
    ASSERT_TRUE(D().SetupVertexProcessing());
    EXPECT_EQ(D().GetSkinningFirstVertex(), 0u);
    EXPECT_EQ(D().GetSkinningNextVertex(), 100u);
    // The streams read the skinning buffer from this draw's base, without coordinates 1.
    EXPECT_EQ(Ctx()->GetStream(C::kStreamPosition).offset, 0u);
    EXPECT_FALSE(Ctx()->GetStream(C::kStreamTexCoord1).IsSet());
    // Weights and indices stay unbound because the positions were already transformed; binding
    // them would offer the bones a second time.
    EXPECT_FALSE(Ctx()->GetStream(C::kStreamWeights).IsSet());
    EXPECT_FALSE(Ctx()->GetStream(C::kStreamMatrixIndices).IsSet());
    ASSERT_TRUE(D().SetupVertexProcessing());
    EXPECT_EQ(D().GetSkinningFirstVertex(), 0u) << "150 cannot take a second 100: again from 0";
    EXPECT_EQ(D().GetSkinningNextVertex(), 100u);

    std::vector<SkinVertex> few(20, vertices[0]);
    D().SetVertexBuffer(Skinned(few));
    ASSERT_TRUE(D().SetupVertexProcessing());
    // 100 + 20 fits into 150, so these vertices follow the last draw's instead of wrapping.
    EXPECT_EQ(D().GetSkinningFirstVertex(), 100u);
    const GFXVertexBuffer* skin = D().GetDynamicBuffer(GFXDevice::kDynamicSkinning);
    EXPECT_EQ(Ctx()->GetStream(C::kStreamPosition).offset, 100u * skin->GetStride());
}

TEST_F(GFXDeviceSkinning, NormalsAndTangents)
{
    Matrix44 turn = Matrix44::Identity();
    // The first column becomes (0, 1, 0), so the normal (1, 0, 0) has to come out as (0, 1, 0).
    turn.m[0] = 0; turn.m[1] = 1; turn.m[4] = -1; turn.m[5] = 0; // a quarter turn about z
    Bones({&turn});
    SkinOnCPU();
    const SkinVertex vertex = {{0, 0, 0}, {1, 0, 0}, {0, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}};
    D().SetVertexBuffer(Skinned({vertex}));
    // Room for the three one-vertex draws below, so the buffer is neither replaced nor wrapped and
    // the marks written next survive until they are checked.
    ASSERT_TRUE(D().ReserveSkinningVertices(4));
    // Mark the normal so that an unwritten one shows.
    GFXVertexBuffer* skin = D().GetDynamicBuffer(GFXDevice::kDynamicSkinning);
    ASSERT_TRUE(skin->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    const float mark[3] = {7, 7, 7};
    for (uint32_t v = 0; v < skin->GetVertexCount(); ++v)
        std::memcpy(static_cast<uint8_t*>(skin->GetLockPointer()) + v * skin->GetStride() +
                        skin->GetComponentOffset(GFXVertexBuffer::kComponentNormal), mark, sizeof(mark));
    skin->Unlock();

    Secondary(); // third-list lights alone do not light normals
    ASSERT_TRUE(D().SetupVertexProcessing());
    // The mark is still there: normals are skinned only when the lighting needs them.
    EXPECT_EQ(Skinned(D().GetSkinningFirstVertex(), GFXVertexBuffer::kComponentNormal).x, 7.0f);
    Directional();
    ASSERT_TRUE(D().SetupVertexProcessing());
    const Vector3 n = Skinned(D().GetSkinningFirstVertex(), GFXVertexBuffer::kComponentNormal);
    EXPECT_NEAR(n.x, 0.0f, 1e-6);
    EXPECT_NEAR(n.y, 1.0f, 1e-6);

    // Tangents keep the tangent buffer's own offsets, whatever the base in the skinning buffer.
    material->SetType(10);
    material->SetEffectMap0Texture(Texture());
    material->SetEffectMap1Texture(Texture());
    GFXVertexBuffer* tangents = Buffer(4, 1);
    D().SetTangentBuffer(tangents);
    ASSERT_TRUE(D().SetupVertexProcessing());
    // Makes the next check meaningful: with a base of 0, an offset of 0 would prove nothing.
    ASSERT_GT(D().GetSkinningFirstVertex(), 0u);
    ASSERT_TRUE(Ctx()->GetStream(C::kStreamTangent).IsSet());
    EXPECT_EQ(Ctx()->GetStream(C::kStreamTangent).offset, 0u);
    EXPECT_EQ(Ctx()->GetStream(C::kStreamTangent).stride, tangents->GetStride());
}

// Of 20 matrices 18 are handed over, and the vertex uses the last of them, index 17. Each carries
// its own number as x translation, so a misplaced bone can be recognised.
TEST_F(GFXDeviceSkinning, ProgramSkinningUploadsTheBonesAndBindsWeights)
{
    std::vector<Matrix44> bones(20, Matrix44::Identity());
    for (uint32_t i = 0; i < bones.size(); ++i) bones[i].m[12] = float(i);
    D().GetBoneMatrices().RemoveAll(false);
    for (uint32_t i = 0; i < 18; ++i) D().GetBoneMatrices().Add(&bones[i]);
    D().SetVertexBuffer(Skinned({{{0, 0, 0}, {0, 0, 1}, {0, 0}, {255, 0, 0, 0}, {17, 0, 0, 0}}}));
    // Enough uniforms for skinning in the program: 18 bones of three rows take 54, and from 72 on
    // the last one is 125.
    D().GetCapsForUpdate().maxVertexUniforms = 128;
    ASSERT_TRUE(D().SetupVertexProcessing());
    ASSERT_TRUE(D().IsSkinnedInProgram());
    GFXConstantBank& bank = Ctx()->GetVertexBank();
    // Bone b, row r sits in bank slot 2 + 3b + r and goes to target 72 + 3b + r. For bone 17 the
    // last row is slot 55 and target 125.
    EXPECT_EQ(bank.targets[2], 72);
    EXPECT_EQ(bank.targets[2 + 3 * 17 + 2], 72 + 3 * 17 + 2);
    EXPECT_EQ(bank.registers[2 + 3 * 17][3], 17.0f) << "row 0 ends with the x translation";
    EXPECT_FALSE(bank.IsDirty(2 + 3 * 18)) << "18 bones at most";
    EXPECT_TRUE(Ctx()->GetStream(C::kStreamWeights).IsSet());
    // The indices come after 32 bytes of floats and 4 of weights.
    EXPECT_EQ(Ctx()->GetStream(C::kStreamMatrixIndices).offset, 36u);
    EXPECT_TRUE(Ctx()->GetStream(C::kStreamTexCoord0).IsSet());
}
