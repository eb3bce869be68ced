// Texture stages of a material draw: map resolution, samplers, coordinate generation and
// texture matrices.
#include <gtest/gtest.h>
#include <cstring>
#include <cmath>
#include "MaterialDrawFixture.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterialMapParams.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace
{
// Checks how the device turns a material's maps into texture stage state. The tests set up a
// material, map overrides or a parameter block, call one of the device's stage setup methods, and
// read back what it left in the context's stage (texture name, wrap and filter values, matrices)
// and in the vertex feature record. That record matters because the vertex program key is computed
// from it once the stages are set up. Maps created inside a test are held until teardown, which
// unsets the material before releasing them.
class GFXDeviceTextureStages : public MaterialDrawFixture
{
protected:
    GFXTextureStage& Stage(uint32_t stage) { return Ctx()->GetTextureStage(stage); }
    // (u, v) through a stage's texture matrix, as the vertex program applies it.
    void Apply(const GFXTextureStage& s, float u, float v, float& ou, float& ov)
    {
        // The matrix is stored by columns, so the translation sits at 12 and 13. With t[0] = 0.5
        // and t[12] = 0.5, u = 1 gives 1.0.
        const float* t = s.textureMatrix;
        ou = t[0] * u + t[4] * v + t[12];
        ov = t[1] * u + t[5] * v + t[13];
    }
    // Takes over the caller's reference: TearDown releases it once, so a test must not release a
    // kept resource itself.
    template <typename T> T* Keep(T* resource)
    {
        kept.push_back(resource);
        return resource;
    }
    void TearDown() override
    {
        // The material goes first, so no map is released while the device's current material still
        // uses it.
        D().SetMaterial(nullptr);
        for (Resource* r : kept) r->Release();
        MaterialDrawFixture::TearDown();
    }
    std::vector<Resource*> kept;
};
}

TEST_F(GFXDeviceTextureStages, SamplerTable)
{
    struct Case { uint8_t addressing, filtering; bool noMipmaps, clamp; uint32_t wrap, min, mag, anisotropy; };
    D().SetAnisotropyLevel(4);
    // Addressing 0, 1 and 2 give wrap 19, 21 and 20, and the clamp flag forces 21 over any of
    // them. Without mipmaps the minifying filter drops to its plain form: 24 becomes 23, while 27
    // and 28 both become 26. Filtering 3 and 4 give the plain forms even where mipmaps are
    // allowed. The anisotropy level of 4 applies only to the rows with linear magnification, 30;
    // the others stay at 1.
    const Case cases[] = {
        {0, 0, false, false, 19, 24, 29, 1}, {0, 0, true, false, 19, 23, 29, 1}, {0, 0, false, true, 21, 24, 29, 1},
        {1, 1, false, false, 21, 27, 30, 4}, {1, 1, true, false, 21, 26, 30, 4}, {2, 2, false, false, 20, 28, 30, 4},
        {2, 2, true, true, 21, 26, 30, 4},   {0, 3, false, false, 19, 23, 29, 1}, {0, 4, false, false, 19, 26, 30, 4},
    };
    for (const Case& c : cases)
    {
        material->SetTextureAddressingMode(c.addressing);
        material->SetTextureFilteringMode(c.filtering);
        D().SetupStageSampler(material, 1, c.noMipmaps, c.clamp);
        const GFXTextureStage& s = Stage(1);
        // The label holds the two modes but not the flags, so the three 0/0 rows print alike on
        // failure.
        const std::string what = std::to_string(c.addressing) + "/" + std::to_string(c.filtering);
        EXPECT_EQ(s.wrapS, c.wrap) << what;
        EXPECT_EQ(s.wrapT, c.wrap) << what;
        EXPECT_EQ(s.minFilter, c.min) << what;
        EXPECT_EQ(s.magFilter, c.mag) << what;
        EXPECT_EQ(s.maxAnisotropy, c.anisotropy) << what;
    }
}

TEST_F(GFXDeviceTextureStages, PlanarGenerationMatrices)
{
    Matrix44 world = Matrix44::Identity();
    world.m[12] = 5.0f; // a translation shows up transposed in the world-space modes
    D().SetWorldMatrix(world, nullptr);
    GFXMaterialMapParams block;
    const float offset[2] = {0, 0}, scale[2] = {1, 1}, rotation[3] = {0, 0, 0};
    // Read in fours, the first two rows pick the axes that become u and v: yz has its ones at 1
    // and 6, so u = y and v = z.
    const float xy[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float yz[16] = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float xz[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float* planes[3] = {xy, yz, xz};
    for (uint8_t mode = 2; mode <= 8; ++mode)
    {
        // Mode 5 is projective and has a different coordinate source, 36, checked in the vertex
        // key test.
        if (mode == 5) continue;
        block.texGenMode = mode;
        D().ComputeVertexFeatures();
        D().SetupStageTexCoords(&block, offset, scale, rotation, 0);
        EXPECT_EQ(Stage(0).texCoordSource, 35u) << int(mode);
        EXPECT_EQ(V().texGen[0], 2) << int(mode);
        Matrix44 expected;
        std::memcpy(expected.m, planes[(mode == 2 || mode == 6) ? 0 : (mode == 3 || mode == 7 ? 1 : 2)], sizeof(expected.m));
        // Modes 2 to 4 combine the plane with the world matrix, while 6 to 8 use the plane alone,
        // so the translation of 5 must not appear in them.
        if (mode <= 4)
        {
            Matrix44 wt = world;
            // Moves the translation from element 12 to element 3.
            wt.Transpose();
            Matrix44 product;
            product.Multiply(wt, expected);
            expected = product;
        }
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(Stage(0).texGenMatrix[i], expected.m[i]) << int(mode) << " " << i;
    }
    block.texGenMode = 1;
    D().SetupStageTexCoords(&block, offset, scale, rotation, 2);
    EXPECT_EQ(Stage(2).texCoordSource, 32u);
    EXPECT_EQ(V().texGen[2], 1);
}

TEST_F(GFXDeviceTextureStages, TextureMatrices)
{
    const float zero[2] = {0, 0}, one[2] = {1, 1}, still[3] = {0, 0, 0};
    D().ComputeVertexFeatures();
    D().SetupStageTexCoords(nullptr, zero, one, still, 0);
    EXPECT_EQ(Stage(0).words[1], 0u) << "the default transform needs no matrix";
    EXPECT_EQ(V().texMatrix[0], 0);
    GFXMaterialMapParams block;
    // A parameter block turns the matrix on even when its values amount to the identity; only the
    // null block above leaves it off.
    D().SetupStageTexCoords(&block, zero, one, still, 0);
    EXPECT_EQ(Stage(0).words[1], 1u);
    EXPECT_EQ(V().texMatrix[0], 1);
    // Multiples of 5 are the diagonal: 0, 5, 10 and 15.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(Stage(0).textureMatrix[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;

    // A quarter turn about the centre keeps the centre and turns the corners.
    const float quarter[3] = {0.5f, 0.5f, 1.5707964f};
    // The first two rotation values are the centre and the third is the angle in radians.
    D().SetupStageTexCoords(nullptr, zero, one, quarter, 1);
    float u, v;
    Apply(Stage(1), 0.5f, 0.5f, u, v);
    EXPECT_NEAR(u, 0.5f, 1e-6);
    EXPECT_NEAR(v, 0.5f, 1e-6);
    float u0, v0, u1, v1;
    Apply(Stage(1), 0.0f, 0.0f, u0, v0);
    // The offset moves along the rotated axis, not along u.
    const float shifted[2] = {0.25f, 0.0f};
    D().SetupStageTexCoords(nullptr, shifted, one, quarter, 1);
    Apply(Stage(1), 0.0f, 0.0f, u1, v1);
    const float length = std::sqrt((u1 - u0) * (u1 - u0) + (v1 - v0) * (v1 - v0));
    // The shift keeps its length of 0.25 but has no u part, so it lies wholly along v. The sign is
    // left open.
    EXPECT_NEAR(length, 0.25f, 1e-6);
    EXPECT_NEAR(u1 - u0, 0.0f, 1e-6);

    // Waves animate the scale at the device time.
    block.waveFlags = GFXMaterialMapParams::kWaveScaleU;
    block.ScaleU().base = 3.0f;
    D().SetupStageTexCoords(&block, zero, one, still, 0);
    EXPECT_FLOAT_EQ(Stage(0).textureMatrix[0], block.ScaleU().Evaluate(D().GetDeviceTime()));
    // Stages past 3 are not described by the vertex record.
    D().SetupStageTexCoords(&block, zero, one, still, 4);
    EXPECT_EQ(Stage(4).words[1], 1u);
}

TEST_F(GFXDeviceTextureStages, MapKindsAndOverrides)
{
    GFXTexture* own = Texture(0xFF0000FF, GFXTexture::kFormatRGBA, 4, 0);
    material->SetEffectMap0Texture(own);
    material->SetTextureFilteringMode(2);
    // The expected filter 28 needs mipmaps; with a single level, mode 2 would give 26.
    ASSERT_GT(own->GetMipCount(), 1);
    D().SetupEffectMap0Stage(0);
    EXPECT_EQ(Stage(0).texture, own->GetDeviceImage());
    EXPECT_EQ(Stage(0).minFilter, 28u);

    // Each override kind replaces the material's map.
    GFXTexture* frame0 = Texture(0x00FF00FF);
    GFXTexture* frame1 = Texture(0x0000FFFF);
    GFXTextureClip* clip = Keep(GFXTextureClip::CreateResource());
    clip->AddFrame(frame0);
    clip->AddFrame(frame1);
    clip->SetDuration(2.0f);
    GFXRenderMap* renderMap = Keep(GFXRenderMap::CreateResource());
    ASSERT_TRUE(renderMap->Resize(16, 16));
    GFXPixelMap* pixelMap = Keep(GFXPixelMap::CreateResource());
    ASSERT_TRUE(pixelMap->Create(4, 4));
    MOVMovie* movie = Keep(MOVMovie::CreateResource());
    GFXTexture* other = Texture(0x123456FF);
    // Two frames share 2 s, so 1.5 s falls in the second, frame1.
    D().UpdateDeviceTime(1.5f);
    struct Case { uint8_t kind; RefCounted* map; uint32_t name; uint32_t min; };
    const Case cases[] = {
        {1, other, other->GetDeviceImage(), 26},
        {2, clip, frame1->GetDeviceImage(), 26},       // the clip at the device time
        {3, renderMap, renderMap->GetColorTexture()->GetDeviceImage(), 26}, // no mipmaps: 26, not 28
        {5, pixelMap, pixelMap->GetTexture()->GetDeviceImage(), 26},
        {4, movie, own->GetDeviceImage(), 28},         // a movie without a picture: the material's map
    };
    for (const Case& c : cases)
    {
        D().SetMapOverride(0, c.kind, c.map);
        D().SetupEffectMap0Stage(0);
        EXPECT_EQ(Stage(0).texture, c.name) << int(c.kind);
        EXPECT_EQ(Stage(0).minFilter, c.min) << int(c.kind);
    }
    // Clears the movie override so that the following stages start from the material's own maps.
    D().ResetDrawOverrides();

    // An empty clip binds the built-in texture.
    GFXTextureClip* empty = Keep(GFXTextureClip::CreateResource());
    material->SetEffectMap1TextureClip(empty);
    D().SetupEffectMap1Stage(1);
    EXPECT_EQ(Stage(1).texture, D().GetBuiltinTexture()->GetDeviceImage());

    // Normal maps: an override that yields nothing binds the built-in texture; levels are
    // filtered linearly even under point sampling.
    material->SetTextureFilteringMode(0);
    material->SetNormalMapTexture(own);
    D().SetupNormalMapStage(2);
    EXPECT_EQ(Stage(2).texture, own->GetDeviceImage());
    // Mode 0 gives 24 and 29 in the sampler table, but the normal map gets 28 and 30.
    EXPECT_EQ(Stage(2).minFilter, 28u);
    EXPECT_EQ(Stage(2).magFilter, 30u);
    D().SetMapOverride(2, 2, empty);
    D().SetupNormalMapStage(2);
    EXPECT_EQ(Stage(2).texture, D().GetBuiltinTexture()->GetDeviceImage());
    // The same pictureless movie made effect map 0 fall back to the material's map; here the
    // built-in texture is bound although a specular map is set.
    D().SetMapOverride(3, 4, movie);
    material->SetSpecularMapTexture(own);
    D().SetupSpecularMapStage(3);
    EXPECT_EQ(Stage(3).texture, D().GetBuiltinTexture()->GetDeviceImage());
}

TEST_F(GFXDeviceTextureStages, SceneColourCopy)
{
    // A view over the right half: the copy of the whole surface is read in that half.
    GFXRenderTarget* target = D().GetCurrentRenderTarget();
    const float half[4] = {0.5f, 0.0f, 0.5f, 1.0f}, whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // The values are x, y, width and height as fractions of the surface. Scale 0.5 and offset 0.5
    // then send u from 0..1 to 0.5..1.
    std::memcpy(target->m_viewport, half, sizeof(half));
    material->SetEffectMap0SceneColor(true);
    material->SetTextureAddressingMode(2);
    D().SetupEffectMap0Stage(0);
    // Restored before the first assertion, so a failed ASSERT cannot leave the target with half a
    // view.
    std::memcpy(target->m_viewport, whole, sizeof(whole));
    ASSERT_NE(target->GetColorTexture(0), nullptr);
    EXPECT_EQ(Stage(0).texture, target->GetColorTexture(0)->GetDeviceImage());
    EXPECT_EQ(Stage(0).wrapS, 21u) << "clamped, not mirrored";
    EXPECT_EQ(Stage(0).words[1], 1u);
    EXPECT_FLOAT_EQ(Stage(0).textureMatrix[0], 0.5f);
    EXPECT_FLOAT_EQ(Stage(0).textureMatrix[12], 0.5f);
}

TEST_F(GFXDeviceTextureStages, VertexKeyAfterTheStages)
{
    material->SetEffectMap0Texture(Texture());
    ASSERT_TRUE(material->CreateEffectMap0Params());
    material->GetEffectMap0Params()->texGenMode = 5;
    D().SetVertexBuffer(Buffer(1, 3));
    ASSERT_TRUE(Steps());
    const ProgramKey key = D().ComputeGenericVertexProgramKey(V());
    // Bits 9 and 10 of the key hold stage 0's generation kind.
    EXPECT_EQ((key >> 9) & 3, 3u) << "projective generation on stage 0";
    EXPECT_EQ(Stage(0).texCoordSource, 36u);
    D().ResetDrawState();

    // With its block gone, effect map 0 no longer asks for a matrix, so the flag checked below
    // comes from the lightmap.
    material->FreeEffectMap0Params();
    material->SetUseVertexColors(true);
    material->SetVertexColorMode(2);
    D().SetLightmapTexture(Texture());
    D().SetLightmapCoordinateBuffer(Buffer(7, 3));
    ASSERT_TRUE(Steps());
    EXPECT_EQ(V().texMatrix[0], 1) << "the lightmap stage always has a texture matrix";
    // Bit 11 carries stage 0's texture matrix flag into the key.
    EXPECT_EQ((D().ComputeGenericVertexProgramKey(V()) >> 11) & 1, 1u);
    EXPECT_EQ(Stage(0).wrapS, 21u);
}
