// The feature records of a material draw: what the bound material, buffers, lights, fog and
// per-draw values make of the two records.
#include <gtest/gtest.h>
#include "MaterialDrawFixture.h"

namespace
{
// Tests set the material, buffers, lights, fog and caps first and compute afterwards, so each
// change is followed by a new compute call before the next check. Values set by one step stay for
// the next one in the same test, which is why the table loops write each input of a case again,
// even where it is off.
class GFXDeviceFeatures : public MaterialDrawFixture
{
protected:
    // Runs the constants first, then the vertex side, then the fragment features. Tests that need
    // only one side call ComputeVertexFeatures or ComputeFragmentFeatures directly. A failed
    // ASSERT_TRUE returns from this helper only: the calling test goes on to its own checks.
    void Compute()
    {
        ASSERT_TRUE(D().UpdateProgramConstants());
        ASSERT_TRUE(D().SetupVertexProcessing());
        D().ComputeFragmentFeatures();
    }
};
}

TEST_F(GFXDeviceFeatures, BlackMaterialUnderPerPixelLightsIsNotLitAtAll)
{
    // Colours are written red first and alpha last, so 0x000000FF is opaque black. With both
    // diffuse and specular black the two lights could add nothing, and they have to vanish from
    // both records, while the per-pixel flag itself stays 1.
    material->SetPerPixelLighting(true);
    material->SetDiffuse(0x000000FF);
    material->SetSpecular(0x000000FF);
    D().SetPerPixelAllowed(1);
    Directional();
    Point();
    Compute();
    EXPECT_EQ(V().perPixelLighting, 1);
    EXPECT_EQ(V().directionalLights + V().pointLights + V().secondaryPointLights, 0);
    EXPECT_EQ(F().directionalLights + F().pointLights + F().secondaryPointLights, 0);
    EXPECT_EQ(F().specular, 0);

    // A lit colour turns the fragment lights on, the per-vertex ones stay off.
    material->SetDiffuse(0x808080FF);
    // The lights are not added again: both are still in their lists after the first compute, and
    // only the diffuse colour decides whether they are counted.
    Compute();
    EXPECT_EQ(F().directionalLights, 1);
    EXPECT_EQ(F().pointLights, 1);
    EXPECT_EQ(V().directionalLights, 0);
}

TEST_F(GFXDeviceFeatures, EffectMapModeFromTypeMapsAndStreams)
{
    // The type is only a request. It becomes the mode when the maps and streams it reads are
    // there, falls back to 1 when one of them is missing, and gives 0 without effect map 0. Type 7
    // with both maps, for example, stays 7 in the main pass but falls back to 1 in an additional
    // one.
    struct Case { uint8_t type; bool map0, map1, colours, extraPass, tangents; uint8_t mode; const char* what; };
    const Case cases[] = {
        {3, true, true, true, false, false, 3, "type 3 with both maps and colours"},
        {3, true, true, false, false, false, 1, "type 3 without a colour stream"},
        {3, true, false, true, false, false, 1, "type 3 without effect map 1"},
        {7, true, true, false, false, false, 7, "type 7"},
        {7, true, true, false, true, false, 1, "type 7 in an additional pass"},
        {2, true, false, false, false, false, 1, "type 2 without effect map 1"},
        {9, true, false, false, false, false, 1, "type 9 without effect map 1"},
        {9, true, true, false, false, false, 9, "type 9"},
        {10, true, true, false, false, true, 10, "type 10 with tangents"},
        {10, true, true, false, false, false, 1, "type 10 without tangents reads no tangent"},
        {0, true, true, false, false, false, 0, "type 0 kept"},
        {5, false, true, false, false, false, 0, "no effect map 0"},
    };
    for (const Case& c : cases)
    {
        // A new material for each case, so that no effect map of the case before is left on it.
        GFXMaterial* m = Material();
        m->SetType(c.type);
        if (c.map0) m->SetEffectMap0Texture(Texture());
        if (c.map1) m->SetEffectMap1Texture(Texture());
        D().SetMaterial(m);
        GFXVertexBuffer* colours = Buffer(3, 4);
        D().SetColorBuffer(c.colours ? colours : nullptr);
        // Null takes away the tangents of an earlier case. Without it, a later type 10 row could
        // pass or fail on a buffer that it did not ask for.
        D().SetTangentBuffer(c.tangents ? Buffer(4, 4) : nullptr);
        D().SetVertexBuffer(Buffer(1, 4));
        D().SetDrawParameter(&GFXDrawParameters::additionalPass, c.extraPass);
        Compute();
        EXPECT_EQ(F().effectMapMode, c.mode) << c.what;
    }
}

TEST_F(GFXDeviceFeatures, SkinningInTheProgramWithinTheUniformBudget)
{
    // The first argument picks the components of the buffer: this one is skinned, the Buffer(1, 3)
    // at the end is not.
    GFXVertexBuffer* skinned = Buffer(2, 3);
    D().SetVertexBuffer(skinned);
    // Nineteen matrices are enough for the largest row of the table, so the index into them stays
    // in range.
    std::vector<Matrix44> bones(19, Matrix44::Identity());
    struct Case { uint32_t bones, vectors; bool inProgram; };
    // The vector counts agree with three vectors for each bone over a base of 33: 18 * 3 + 33 = 87
    // fits and 86 is one short, while a single bone needs 3 + 33 = 36. The row with 19 bones has
    // plenty of vectors and still fails, so the bone count has a limit of its own, 18.
    const Case cases[] = {{18, 87, true}, {18, 86, false}, {19, 200, false}, {1, 36, true}};
    for (const Case& c : cases)
    {
        // Bones add up over the cases unless the list is emptied first.
        D().GetBoneMatrices().RemoveAll(false);
        for (uint32_t i = 0; i < c.bones; ++i) D().GetBoneMatrices().Add(&bones[i]);
        D().GetCapsForUpdate().maxVertexUniforms = c.vectors;
        D().ComputeVertexFeatures();
        // Being skinned and being skinned in the program are separate answers. A draw over the
        // budget is still skinned, but its vertex record must ask for no influences.
        EXPECT_TRUE(D().IsSkinned());
        EXPECT_EQ(D().IsSkinnedInProgram(), c.inProgram) << c.bones << " bones, " << c.vectors << " vectors";
        EXPECT_EQ(V().skinInfluences, c.inProgram ? skinned->GetInfluenceCount() : 0);
    }
    // One bone is still in the list from the last case, so the answer here comes from the buffer
    // without skin data and not from an empty bone list.
    D().SetVertexBuffer(Buffer(1, 3));
    D().ComputeVertexFeatures();
    EXPECT_FALSE(D().IsSkinned());
}

TEST_F(GFXDeviceFeatures, PriorityLightsAreOnlyALeadingRun)
{
    // AddLight puts front-flagged lights first: add them directly to see a trailing one.
    GFXLightRecord plain = {1, 0, {0, 0, 0}, 0.1f, 0xFFFFFFFF};
    // Differs from the plain light in the flag alone, so the order in the list is what the first
    // check is about.
    GFXLightRecord front = {1, GFXLightRecord::kFlagPriority, {0, 0, 0}, 0.1f, 0xFFFFFFFF};
    // The flagged light stands second. The priority count stops at the first light without the
    // flag, here at once, so it is 0 although both lights are counted as points.
    D().GetLightList(GFXDevice::kPassPointList).Add(&plain);
    D().GetLightList(GFXDevice::kPassPointList).Add(&front);
    D().ComputeVertexFeatures();
    EXPECT_EQ(V().pointLights, 2);
    EXPECT_EQ(V().priorityPointLights, 0);

    // Removes the two records added by hand, then builds a list whose flagged lights lead: two
    // flagged points and a plain one give a run of 2. The third list has a run of its own.
    D().ClearLights();
    Point(GFXLightRecord::kFlagPriority);
    Point(GFXLightRecord::kFlagPriority);
    Point();
    Secondary(GFXLightRecord::kFlagPriority);
    D().ComputeVertexFeatures();
    EXPECT_EQ(V().priorityPointLights, 2);
    EXPECT_EQ(V().prioritySecondaryPointLights, 1);
}

TEST_F(GFXDeviceFeatures, ColorOverrideBlendsByItsAlpha)
{
    // Each channel, alpha included, goes from m towards o by the weight k in the low byte of o: m
    // + (o - m) * k / 255. The low byte is therefore both the weight and the alpha that is blended
    // towards.
    struct Case { uint32_t m, o, expected; };
    const Case cases[] = {
        {0x10203040, 0xFFFFFF00, 0x10203040}, // weight 0 keeps the material colour
        {0x10203040, 0x80808FFF, 0x80808FFF}, // weight 255 replaces it, alpha included
        {0x00000000, 0xFF000080, 0x80000040}, // k = 128: 255 * 128 / 255 = 128, alpha 128 * 128 / 255 = 64
        // Negative differences truncate toward zero: red 255 - 128, alpha 255 - trunc(127 x 128 / 255) = 192.
        {0xFF0000FF, 0x00000080, 0x7F0000C0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GFXDevice::ApplyColorOverride(c.m, c.o), c.expected) << std::hex << c.m << " " << c.o;

    // The diffuse override reaches the draw's diffuse state.
    material->SetDiffuse(0x102030FF);
    // Index 2 is the diffuse override. Its alpha of 255 replaces the material colour completely,
    // so the state must hold plain white and nothing of 0x102030.
    D().SetColorOverride(2, 0xFFFFFFFF);
    Directional();
    D().UpdateProgramConstants();
    EXPECT_EQ(State(C::kStateDiffuse), 0xFFFFFFFFu);
}

TEST_F(GFXDeviceFeatures, SurfaceMapsNeedThreeUnits)
{
    material->SetPerPixelLighting(true);
    material->SetSpecular(0xFFFFFFFF);
    material->SetNormalMapTexture(Texture());
    material->SetSpecularMapTexture(Texture());
    D().SetPerPixelAllowed(1);
    D().SetTangentBuffer(Buffer(4, 4));
    Directional();
    for (uint32_t units : {2u, 3u})
    {
        // The limit is the one input that changes between the two rounds. At 2 units both surface
        // maps are dropped together, at 3 both are kept.
        D().GetCapsForUpdate().maxTextureUnits = units;
        Compute();
        EXPECT_EQ(F().specularMap, units > 2 ? 1 : 0) << units;
        EXPECT_EQ(F().normalMap, units > 2 ? 1 : 0) << units;
    }
}

TEST_F(GFXDeviceFeatures, VertexColourAndFogRules)
{
    material->SetUseVertexColors(true);
    D().SetVertexBuffer(Buffer(1, 4));
    // Colour features need a buffer with a colour component.
    D().SetColorBuffer(Buffer(4, 4));
    D().ComputeVertexFeatures();
    EXPECT_EQ(V().vertexColor, 0);
    D().SetColorBuffer(Buffer(3, 4));
    // The blend flag follows the vertex alpha setting of the material, on top of the colour stream
    // that vertexColor needs.
    material->SetVertexAlpha(true);
    D().ComputeVertexFeatures();
    EXPECT_EQ(V().vertexColor, 1);
    EXPECT_EQ(V().vertexColorBlend, 1);

    // The first five values are inputs, the last three the expected flags. A fog that is off or
    // has density 0 clears all three. Otherwise the height and distance flags follow their own
    // bytes, and the third needs its own byte and both others: {0, 1, 1} gives only distance fog.
    struct Fog { uint8_t on; float density; uint8_t height, distance, third; uint8_t h, d, o3; };
    const Fog fogs[] = {
        {1, 0.5f, 1, 1, 1, 1, 1, 1}, {1, 0.5f, 0, 1, 1, 0, 1, 0}, {1, 0.5f, 1, 0, 1, 1, 0, 0},
        {1, 0.0f, 1, 1, 1, 0, 0, 0}, {0, 0.5f, 1, 1, 1, 0, 0, 0},
    };
    for (const Fog& f : fogs)
    {
        D().SetFogOn(f.on);
        D().SetFogValue(&GFXFogSettings::density, f.density);
        D().SetFogValue(&GFXFogSettings::heightFog, f.height);
        D().SetFogValue(&GFXFogSettings::distanceFog, f.distance);
        D().SetFogValue(&GFXFogSettings::option3, f.third);
        D().ComputeVertexFeatures();
        EXPECT_EQ(V().heightFog, f.h);
        EXPECT_EQ(V().distanceFog, f.d);
        EXPECT_EQ(V().fogOption3, f.o3) << "fog option 3 needs both fog bytes";
    }
}

TEST_F(GFXDeviceFeatures, EyeValuesAndVertexSpecular)
{
    material->SetPerPixelLighting(true);
    material->SetSpecular(0x404040FF);
    struct Case { bool perPixel, depthToColor, directional, secondaryOnly; uint8_t eyePosition, vertexSpecular; };
    const Case cases[] = {
        {true, false, true, false, 1, 0},  // per pixel: the eye position, specular not per vertex
        {true, true, true, false, 0, 0},   // never with depth to colour
        {false, false, true, false, 0, 1}, // per vertex with a directional light
        {false, false, false, true, 0, 0}, // third-list lights alone give no vertex specular
        {true, false, false, true, 1, 0},  // ...but per pixel they need the eye position
    };
    for (const Case& c : cases)
    {
        // Lights stay in their lists after a compute, so without this the directional light of the
        // first case would still be there in the rows that have only a third-list light.
        D().ClearLights();
        if (c.directional) Directional();
        if (c.secondaryOnly) Secondary();
        D().SetPerPixelAllowed(c.perPixel);
        D().SetDrawParameter(&GFXDrawParameters::depthToColor, c.depthToColor);
        D().ComputeVertexFeatures();
        EXPECT_EQ(V().eyePosition, c.eyePosition) << c.perPixel << c.depthToColor << c.directional;
        EXPECT_EQ(V().vertexSpecular, c.vertexSpecular) << c.perPixel << c.depthToColor << c.directional;
    }
    // The reflection term of flag 0x80000000 needs the eye normal.
    D().SetPerPixelAllowed(0);
    material->SetInverseFresnelAlpha(true);
    D().ComputeVertexFeatures();
    EXPECT_EQ(V().eyeNormal, 1);
}

TEST_F(GFXDeviceFeatures, EffectFactorAndNormalStrength)
{
    material->SetType(2);
    material->SetEffectMap0Texture(Texture());
    material->SetEffectMap1Texture(Texture());
    // Parameter 0 is the factor of effect map 1. At 0.5 the map has to be blended, hence the flag.
    material->SetFloatParameter(0, 0.5f);
    D().ComputeFragmentFeatures();
    EXPECT_FLOAT_EQ(F().effectMap1Factor, 0.5f);
    EXPECT_EQ(F().effectMap1Blend, 1);
    // The value comes first and the weight second. Full weight replaces 0.5 by 1.0, and a factor
    // of 1 needs no blending, so the flag goes off.
    D().SetValueOverride(0, GFXValueOverride{1.0f, 1.0f});
    D().ComputeFragmentFeatures();
    EXPECT_FLOAT_EQ(F().effectMap1Factor, 1.0f);
    EXPECT_EQ(F().effectMap1Blend, 0);

    material->SetPerPixelLighting(true);
    material->SetDiffuse(0xFFFFFFFF);
    material->SetNormalMapTexture(Texture(0x8080FFFF, GFXTexture::kFormatRGBA));
    D().SetPerPixelAllowed(1);
    D().SetTangentBuffer(Buffer(4, 4));
    Directional();
    struct Case { float weight, value; uint8_t normal, blend; float s; };
    // The strength is 1 moved towards the value by the weight: 1 + (value - 1) * weight. Weight
    // 0.5 and value 0.5 give 1 - 0.5 * 0.5 = 0.75. The blend flag is set when the result differs
    // from 1, and a strength of 0 drops the map altogether while the flag stays set.
    const Case cases[] = {{0.0f, 0.0f, 1, 0, 1.0f}, {0.5f, 0.5f, 1, 1, 0.75f}, {1.0f, 0.0f, 0, 1, 0.0f}, {0.01f, 1.0f, 1, 0, 1.0f}};
    for (const Case& c : cases)
    {
        D().SetValueOverride(3, GFXValueOverride{c.value, c.weight});
        D().ComputeFragmentFeatures();
        EXPECT_EQ(F().normalMap, c.normal) << c.weight << " " << c.value;
        EXPECT_EQ(F().normalMapBlend, c.blend) << c.weight << " " << c.value;
        EXPECT_FLOAT_EQ(F().normalMapStrength, c.s);
    }
    // Weight 0 brings the strength back to 1, so the alpha checks below run with the map at full
    // strength.
    D().SetValueOverride(3, GFXValueOverride{0.0f, 0.0f});
    D().ComputeFragmentFeatures();
    EXPECT_EQ(F().normalMapAlpha, 1);
    // An override map alone does not count for the alpha, nor does an RGB map.
    material->SetNormalMapTexture(Texture(0x8080FFFF, GFXTexture::kFormatRGB));
    D().ComputeFragmentFeatures();
    EXPECT_EQ(F().normalMapAlpha, 0);
    material->SetNormalMapTexture(nullptr);
    // The material has no normal map of its own now, so normalMap being 1 comes from the override
    // alone.
    D().SetMapOverride(2, 1, Texture(0x8080FFFF, GFXTexture::kFormatRGBA));
    D().ComputeFragmentFeatures();
    EXPECT_EQ(F().normalMap, 1);
    EXPECT_EQ(F().normalMapAlpha, 0);
}

TEST_F(GFXDeviceFeatures, LightmapAlphaModesAndProjection)
{
    material->SetUseVertexColors(true);
    material->SetVertexColorMode(2);
    D().SetLightmapTexture(Texture());
    D().SetLightmapCoordinateBuffer(Buffer(7, 4));
    D().ComputeVertexFeatures();
    D().ComputeFragmentFeatures();
    EXPECT_EQ(V().lightmap, 1);
    EXPECT_EQ(F().lightmap, 1);
    D().SetDrawParameter(&GFXDrawParameters::additionalPass, 1);
    D().ComputeVertexFeatures();
    D().ComputeFragmentFeatures();
    EXPECT_EQ(F().lightmap, 0) << "no lightmap in an additional pass";
    D().SetDrawParameter(&GFXDrawParameters::additionalPass, 0);

    material->SetEffectMap0Texture(Texture());
    // Modes 2 and 3 have a flag each, and modes 0 and 1 set neither.
    for (uint8_t mode = 0; mode < 4; ++mode)
    {
        material->SetAlphaMode(mode);
        D().ComputeFragmentFeatures();
        EXPECT_EQ(F().alphaMode2, mode == 2 ? 1 : 0);
        EXPECT_EQ(F().alphaMode3, mode == 3 ? 1 : 0);
    }

    material->SetEffectMap1Texture(Texture());
    // The parameter blocks have to exist before the loop writes through their pointers, so a
    // failed creation ends the test here.
    ASSERT_TRUE(material->CreateEffectMap0Params());
    ASSERT_TRUE(material->CreateEffectMap1Params());
    material->SetType(2);
    // Only mode 5 is projected. Effect map 1 keeps mode 5 in both rounds, which shows that the two
    // flags are worked out separately.
    for (uint8_t mode : {4, 5})
    {
        material->GetEffectMap0Params()->texGenMode = mode;
        material->GetEffectMap1Params()->texGenMode = 5;
        D().ComputeFragmentFeatures();
        EXPECT_EQ(F().effectMap0Projected, mode == 5 ? 1 : 0);
        EXPECT_EQ(F().effectMap1Projected, 1);
    }
    // Mode 1 leaves effect map 1 off the stages: nothing of it is projected.
    material->SetType(1);
    // The loop left both maps at mode 5, so the type is the only reason why the second flag falls
    // to 0.
    D().ComputeFragmentFeatures();
    EXPECT_EQ(F().effectMap0Projected, 1);
    EXPECT_EQ(F().effectMap1Projected, 0);
}

TEST_F(GFXDeviceFeatures, LightCountsAreCutToThreeOfAKindAndSixInAll)
{
    // Four directional lights are cut to 3 and four points to 3. That fills the total of 6, so the
    // third list gets no room at all.
    for (int i = 0; i < 4; ++i) Directional();
    for (int i = 0; i < 4; ++i) Point();
    for (int i = 0; i < 2; ++i) Secondary();
    D().ComputeVertexFeatures();
    EXPECT_EQ(V().directionalLights, 3);
    EXPECT_EQ(V().pointLights, 3);
    EXPECT_EQ(V().secondaryPointLights, 0);
    // The lists in the context are filled here and not by ComputeVertexFeatures, and they have to
    // follow the same cut, or the program would be given more lights than its features count.
    D().UpdateProgramConstants();
    EXPECT_EQ(Ctx()->GetDirectionalLights().GetCount(), 3u);
    EXPECT_EQ(Ctx()->GetPointLights().GetCount(), 3u);

    D().ClearLights();
    Directional();
    for (int i = 0; i < 3; ++i) Secondary();
    // Added last and with a colour of its own, so its place in the context's list can be told from
    // the others.
    Point(0, 0x00FF00FF);
    D().ComputeVertexFeatures();
    EXPECT_EQ(V().directionalLights, 1);
    EXPECT_EQ(V().pointLights, 1);
    EXPECT_EQ(V().secondaryPointLights, 3);
    // The context keeps points and third-list lights in one list, so 1 + 3 = 4 is right although
    // one kind alone stops at 3. The 3 points of the first half are replaced, not added to.
    D().UpdateProgramConstants();
    // Points first, then the third list, in list order.
    ASSERT_EQ(Ctx()->GetPointLights().GetCount(), 4u);
    EXPECT_EQ(Ctx()->GetPointLights()[0].color, 0x00FF00FFu);
    EXPECT_EQ(Ctx()->GetPointLights()[1].color, 0xFFFFFFFFu);
}

TEST_F(GFXDeviceFeatures, SpecularMapWithoutCoordinatesIsDropped)
{
    // Lightmap at 0, two effect maps, the normal map at 3: the specular map would read set 4.
    material->SetUseVertexColors(true);
    material->SetVertexColorMode(2);
    material->SetType(2);
    material->SetPerPixelLighting(true);
    material->SetSpecular(0xFFFFFFFF);
    material->SetEffectMap0Texture(Texture());
    material->SetEffectMap1Texture(Texture());
    material->SetNormalMapTexture(Texture());
    material->SetSpecularMapTexture(Texture());
    D().SetPerPixelAllowed(1);
    D().SetTangentBuffer(Buffer(4, 4));
    D().SetLightmapTexture(Texture());
    D().SetLightmapCoordinateBuffer(Buffer(7, 4));
    Directional();
    D().ComputeVertexFeatures();
    D().ComputeFragmentFeatures();
    EXPECT_EQ(F().lightmap, 1);
    EXPECT_EQ(F().normalMap, 1);
    EXPECT_EQ(F().specularMap, 0);
    // The specular map now shares the coordinates of an effect map and needs no set 4, so it is
    // kept next to the same four maps. Only the fragment features are computed again.
    material->SetSpecularMapUsesEffectUV(true);
    D().ComputeFragmentFeatures();
    EXPECT_EQ(F().specularMap, 1);
    EXPECT_EQ(F().specularMapFlag, 1);
}
