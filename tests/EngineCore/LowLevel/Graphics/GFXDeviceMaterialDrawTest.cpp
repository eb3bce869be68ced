// The generic program pair of a material draw, the stage assignment, the vertex streams and
// the device's own materials.
#include <gtest/gtest.h>
#include "MaterialDrawFixture.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "support/GLES2Recorder.h"

namespace
{
// Both helpers return texture names, one as recorded on a context stage and one as owned by a
// texture, so a stage can be compared with the map expected there. An empty stage reads as 0.
class GFXDeviceMaterialDraw : public MaterialDrawFixture
{
protected:
    uint32_t StageTexture(uint32_t stage) { return Ctx()->GetTextureStage(stage).texture; }
    uint32_t Name(GFXTexture* texture) { return texture->GetDeviceImage(); }
};
}

TEST_F(GFXDeviceMaterialDraw, ProgramsAreCreatedOnceAndLookedUpAfter)
{
    D().SetVertexBuffer(Buffer(1, 3));
    ASSERT_TRUE(Steps());
    // The counts are lower bounds, as the test relies on at least one entry and not on how many
    // the caches hold in total. The linked count is kept to show that the second draw adds
    // nothing.
    const uint32_t vertex = D().GetVertexProgramCache(false).GetCount();
    const uint32_t fragment = D().GetFragmentProgramCache(false).GetCount();
    const uint32_t linked = D().GetLinkedProgramCache(false).GetCount();
    EXPECT_GE(vertex, 1u);
    EXPECT_GE(fragment, 1u);
    EXPECT_GE(linked, 1u);
    const uint32_t program = Ctx()->GetBoundProgram();
    EXPECT_NE(program, 0u);
    EXPECT_NE(Ctx()->GetVertexProgramShader(), 0);
    EXPECT_NE(Ctx()->GetFragmentProgramShader(), 0);
    // The reset zeroes the context's shader names and the feature records but leaves the caches
    // alone, which is what the second half of the test depends on.
    D().ResetDrawState();
    EXPECT_EQ(Ctx()->GetVertexProgramShader(), 0);
    EXPECT_EQ(Ctx()->GetFragmentProgramShader(), 0);
    EXPECT_EQ(F().present, 0) << "the records are cleared";

    // The recorder starts after the first draw, so the counts below cover just the repeated one. A
    // shader created or a program linked here would mean that the cache lookup missed.
    GLES2Recorder gl(true);
    ASSERT_TRUE(Steps());
    EXPECT_EQ(gl.Count("CreateShader"), 0);
    EXPECT_EQ(gl.Count("LinkProgram"), 0);
    EXPECT_EQ(D().GetLinkedProgramCache(false).GetCount(), linked);
    EXPECT_EQ(Ctx()->GetBoundProgram(), program);
}

TEST_F(GFXDeviceMaterialDraw, ReceiversFormKeepsTheStages)
{
    // The material's own map differs from the shadow texture bound later, so putting the
    // material's maps on the stages again would show at stage 0.
    material->SetEffectMap0Texture(Texture(0xFF0000FF));
    D().SetVertexBuffer(Buffer(1, 3));
    ASSERT_TRUE(Steps());
    const int32_t fragment = Ctx()->GetFragmentProgramShader();
    D().ResetDrawState();

    GFXTexture* shadow = Texture(0x00FF00FF);
    D().BindTextureToStage(0, shadow);
    D().BindTextureToStage(3, shadow);
    ASSERT_TRUE(D().UpdateProgramConstants());
    ASSERT_TRUE(D().SetupVertexProcessing());
    // Called in place of SetupFragmentProcessing, which would assign the stages from the material.
    // It has to reach the same fragment shader as the full draw while both stages keep the shadow
    // texture, stage 3 included, which lies beyond the draw's single map.
    ASSERT_TRUE(D().BindGenericFragmentProgram());
    EXPECT_EQ(Ctx()->GetFragmentProgramShader(), fragment);
    EXPECT_EQ(StageTexture(0), Name(shadow));
    EXPECT_EQ(StageTexture(3), Name(shadow));
}

TEST_F(GFXDeviceMaterialDraw, NoMaterialSkipsTheDraw)
{
    D().SetMaterial(nullptr);
    D().SetVertexBuffer(Buffer(1, 3));
    EXPECT_TRUE(D().UpdateProgramConstants());
    EXPECT_TRUE(D().SetupVertexProcessing());
    // The missing material is reported by this step alone. The two before it still succeed, so a
    // caller has to check the third result before drawing.
    EXPECT_FALSE(D().SetupFragmentProcessing());
}

TEST_F(GFXDeviceMaterialDraw, UnavailableProgramsClearTheContext)
{
    D().SetVertexBuffer(Buffer(1, 3));
    ASSERT_TRUE(Steps());
    D().ResetDrawState();

    // No vertex program: a new key whose shader cannot be created.
    material->SetInverseFresnelAlpha(true);
    {
        GLES2Recorder gl(true);
        ASSERT_TRUE(D().UpdateProgramConstants());
        ASSERT_TRUE(D().SetupVertexProcessing());
        // Switched on after the first two steps have passed, so the refusal is met while the
        // programs are fetched and not earlier. The result of the next call is left unchecked,
        // because the test is about the pair and the vertex shader name left in the context.
        gl.SetFailShaderCreation(true);
        D().SetupFragmentProcessing();
        EXPECT_FALSE(D().BindGenericProgramPair());
        EXPECT_EQ(Ctx()->GetVertexProgramShader(), 0);
    }
    D().ResetDrawState();
    material->SetInverseFresnelAlpha(false);

    // A pair that does not link: the fragment program reads fog the vertex program lacks.
    D().SetFogOn(1);
    // Fog is switched on with a density, but the test sets neither the distance nor the height
    // byte. That is how the two programs come to disagree about fog.
    D().SetFogValue(&GFXFogSettings::density, 1.0f);
    ASSERT_TRUE(D().UpdateProgramConstants());
    ASSERT_TRUE(D().SetupVertexProcessing());
    ASSERT_TRUE(D().SetupFragmentProcessing());
    // The three steps before this succeed, so the mismatch comes out only at linking. The context
    // must then hold no program and no tables, or a following draw could use those of an earlier
    // pair.
    EXPECT_FALSE(D().BindGenericProgramPair());
    EXPECT_EQ(Ctx()->GetBoundProgram(), 0u);
    EXPECT_EQ(Ctx()->GetProgramTable(0), nullptr);
    EXPECT_EQ(Ctx()->GetProgramTable(2), nullptr);
}

TEST_F(GFXDeviceMaterialDraw, OffscreenOutputNeedsDepthToColour)
{
    D().SetVertexBuffer(Buffer(1, 3));
    D().SetDrawParameter(&GFXDrawParameters::offscreenOutput, 1);
    // The second round meets the failure already recorded by the first and has to refuse in the
    // same way.
    for (int draw = 0; draw < 2; ++draw)
    {
        ASSERT_TRUE(D().UpdateProgramConstants());
        ASSERT_TRUE(D().SetupVertexProcessing());
        EXPECT_FALSE(D().SetupFragmentProcessing()) << draw;
    }
    // The key can still be computed from F() because no ResetDrawState has run since the refused
    // set-up. The failure is kept as a record marked kProgramFailed, which differs from having no
    // record at all.
    const ProgramKey key = D().ComputeGenericFragmentProgramKey(F());
    const FragmentProgramRecord* record = D().GetFragmentProgramCache(false).Get(key);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->shader, kProgramFailed);

    D().SetDrawParameter(&GFXDrawParameters::depthToColor, 1);
    EXPECT_TRUE(Steps());
}

TEST_F(GFXDeviceMaterialDraw, StagesFollowTheEffectMode)
{
    GFXTexture* map0 = Texture(0xFF0000FF);
    GFXTexture* map1 = Texture(0x00FF00FF);
    GFXTexture* normal = Texture(0x8080FFFF);
    GFXTexture* specular = Texture(0x808080FF);
    GFXTexture* lightmap = Texture(0x404040FF);
    material->SetEffectMap0Texture(map0);
    material->SetEffectMap1Texture(map1);
    D().SetVertexBuffer(Buffer(1, 3));
    // first1 puts effect map 1 on stage 0, and both says that stage 1 is used as well. Type 5 has
    // both set and so expects map1 then map0; type 1 has neither and expects map0 and an empty
    // stage 1.
    struct Case { uint8_t type; bool first1; bool both; };
    const Case cases[] = {{1, false, false}, {2, false, true}, {4, false, true}, {5, true, true}, {6, false, true},
                          {9, false, true}};
    for (const Case& c : cases)
    {
        material->SetType(c.type);
        // A texture left on a stage beyond the draw's maps is emptied.
        D().BindTextureToStage(5, map0);
        ASSERT_TRUE(D().UpdateProgramConstants());
        ASSERT_TRUE(D().SetupVertexProcessing());
        ASSERT_TRUE(D().SetupFragmentProcessing()) << int(c.type);
        EXPECT_EQ(StageTexture(0), Name(c.first1 ? map1 : map0)) << int(c.type);
        EXPECT_EQ(StageTexture(1), c.both ? Name(c.first1 ? map0 : map1) : 0u) << int(c.type);
        EXPECT_EQ(StageTexture(5), 0u);
        D().ResetDrawState();
    }

    // Type 10 puts effect map 1 first too (it needs tangents).
    material->SetType(10);
    D().SetTangentBuffer(Buffer(4, 3));
    ASSERT_TRUE(D().UpdateProgramConstants());
    ASSERT_TRUE(D().SetupVertexProcessing());
    ASSERT_TRUE(D().SetupFragmentProcessing());
    EXPECT_EQ(StageTexture(0), Name(map1));
    EXPECT_EQ(StageTexture(1), Name(map0));
    D().ResetDrawState();

    // Lightmap at 0, then the effect maps, the normal map and the specular map.
    material->SetType(2);
    // The settings from here to the directional light give each of the five maps a use in one
    // draw. Per-pixel lighting is asked for by the material and also allowed on the device.
    material->SetUseVertexColors(true);
    material->SetVertexColorMode(2);
    material->SetPerPixelLighting(true);
    material->SetSpecular(0xFFFFFFFF);
    material->SetSpecularMapUsesEffectUV(true);
    material->SetNormalMapTexture(normal);
    material->SetSpecularMapTexture(specular);
    D().SetPerPixelAllowed(1);
    D().SetLightmapTexture(lightmap);
    D().SetLightmapCoordinateBuffer(Buffer(7, 3));
    Directional();
    ASSERT_TRUE(D().UpdateProgramConstants());
    ASSERT_TRUE(D().SetupVertexProcessing());
    ASSERT_TRUE(D().SetupFragmentProcessing());
    // The maps take consecutive stages with no gap. The lightmap at stage 0 moves effect map 0
    // from stage 0, where the type 2 case above had it, to stage 1.
    const uint32_t expected[5] = {Name(lightmap), Name(map0), Name(map1), Name(normal), Name(specular)};
    for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(StageTexture(s), expected[s]) << s;
    EXPECT_TRUE(D().BindGenericProgramPair());
}

TEST_F(GFXDeviceMaterialDraw, StreamsOfUnskinnedDraws)
{
    GFXVertexBuffer* vertices = Buffer(9, 3); // position, normal, two coordinate sets
    GFXVertexBuffer* coords = Buffer(11, 3);  // three coordinate sets
    // Coordinate sets count from 0, so selector 2 picks the third set, and the lightmap stream
    // must start at the offset of that component.
    coords->SetTexCoordSetSelector(2);
    D().SetVertexBuffer(vertices);
    D().SetLightmapCoordinateBuffer(coords);
    D().SetLightmapTexture(Texture());
    material->SetUseVertexColors(true);
    material->SetVertexColorMode(2);
    ASSERT_TRUE(D().SetupVertexProcessing());
    const GFXVertexStream& lightmap = Ctx()->GetStream(C::kStreamLightmapCoord);
    EXPECT_TRUE(lightmap.IsSet());
    EXPECT_EQ(lightmap.offset, uint32_t(coords->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord2)));
    EXPECT_EQ(lightmap.stride, coords->GetStride());
    // Position and normal take 12 bytes each and the first coordinate set 8, so the second set
    // starts at 12 + 12 + 8 = 32.
    EXPECT_EQ(Ctx()->GetStream(C::kStreamTexCoord1).offset, 32u);
    EXPECT_FALSE(Ctx()->GetStream(C::kStreamColor).IsSet());
    EXPECT_FALSE(D().IsColorStreamBound());

    // The colour flag, read by the fragment features of the same draw.
    material->SetVertexColorMode(0);
    material->SetType(3);
    material->SetEffectMap0Texture(Texture());
    material->SetEffectMap1Texture(Texture());
    D().SetColorBuffer(Buffer(3, 3));
    // Set up again with no reset in between, so the call has to work out the streams afresh from
    // the changed material and buffers.
    ASSERT_TRUE(D().SetupVertexProcessing());
    EXPECT_TRUE(Ctx()->GetStream(C::kStreamColor).IsSet());
    EXPECT_TRUE(D().IsColorStreamBound());
    // Has to follow SetupVertexProcessing, which binds the colour stream and sets the flag read
    // here. Computed earlier, the blend would be decided from the previous set-up.
    D().ComputeFragmentFeatures();
    EXPECT_EQ(F().effectMapMode, 3);
    EXPECT_EQ(F().vertexColorBlend, 1);

    // Tangents only with the tangent frame.
    D().SetTangentBuffer(Buffer(4, 3));
    // The material still has type 3, so the tangent buffer is present but goes unused. Type 10
    // below turns tangentFrame on and the stream with it.
    ASSERT_TRUE(D().SetupVertexProcessing());
    EXPECT_FALSE(Ctx()->GetStream(C::kStreamTangent).IsSet());
    material->SetType(10);
    ASSERT_TRUE(D().SetupVertexProcessing());
    ASSERT_EQ(V().tangentFrame, 1);
    EXPECT_TRUE(Ctx()->GetStream(C::kStreamTangent).IsSet());
}

TEST_F(GFXDeviceMaterialDraw, DeviceMaterials)
{
    EXPECT_NE(D().GetBuiltinMaterial(), nullptr);
    EXPECT_NE(D().GetBuiltinTexture(), nullptr);
    EXPECT_TRUE(D().ReadGLCapabilities());
    ASSERT_TRUE(D().GetLightPassResources());
    GFXMaterial* lightPass = D().GetLightPassMaterial();
    ASSERT_NE(lightPass, nullptr);
    EXPECT_EQ(lightPass->GetType(), 2);
    // With the factor 2 of the material lighting, 0x7F gives 2 * 127 / 255, about 0.996. The
    // product of the two maps therefore passes almost unchanged, and the zero diffuse keeps lights
    // out of it.
    EXPECT_EQ(lightPass->GetEmissive(), 0x7F7F7FFFu);
    EXPECT_EQ(lightPass->GetDiffuse(), 0u);
    EXPECT_EQ(lightPass->GetTextureAddressingMode(), 1);
    EXPECT_EQ(lightPass->GetTextureFilteringMode(), 4);
    ASSERT_NE(lightPass->GetEffectMap0Params(), nullptr);
    EXPECT_EQ(lightPass->GetEffectMap0Params()->texGenMode, 5);
    EXPECT_EQ(lightPass->GetEffectMap1Params()->texGenMode, 4);
    // Counted before Shutdown so that the zero at the end shows both resources were let go.
    EXPECT_EQ(factory->CountUnnamed(), 2u);

    // A bound material is released with the bound resources.
    GFXMaterial* bound = Material();
    // The count is read first and compared relatively, so the test does not depend on how many
    // references the fixture holds itself.
    const uint32_t references = bound->GetRefCount();
    D().SetMaterial(bound);
    EXPECT_EQ(bound->GetRefCount(), references + 1);
    D().ReleaseRenderState();
    EXPECT_EQ(D().GetMaterial(), nullptr);
    EXPECT_EQ(bound->GetRefCount(), references);

    D().Shutdown();
    EXPECT_EQ(D().GetBuiltinMaterial(), nullptr);
    EXPECT_EQ(D().GetLightPassMaterial(), nullptr);
    EXPECT_EQ(factory->CountUnnamed(), 0u);
}
