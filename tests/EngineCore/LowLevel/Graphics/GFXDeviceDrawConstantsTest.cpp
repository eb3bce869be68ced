// Render states, matrices, light arrays and constant registers of a material draw.
#include <gtest/gtest.h>
#include <cmath>
#include "MaterialDrawFixture.h"

namespace
{
// Runs the device's set-up steps on a material draw and compares what they leave in the context:
// render state words, matrices, light arrays and the vertex and fragment register banks. Inputs go
// in through the material, the draw parameters, the fog settings and the lights; the results come
// back through State() and the register accessors. A set-up step has to run between a change and
// its check, since the accessors only read what the last step wrote. Within a test, settings stay
// in force until they are changed again, so the order of the blocks matters.
class GFXDeviceDrawConstants : public MaterialDrawFixture
{
protected:
    // Float-valued states are held as 32-bit words, so expected floats are compared by bit
    // pattern. A numeric cast would turn -0.5 into 0; memcpy keeps the bits without breaking the
    // aliasing rules.
    uint32_t Bits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }
    const float* FragmentRegister(uint32_t index) { return Ctx()->GetFragmentBank().registers[index]; }
    // The slot index and the target are different numbers: slot 0 can carry target 2. Tests check
    // the target as well, because a right value under a wrong target would otherwise pass.
    uint8_t      FragmentTarget(uint32_t index) { return Ctx()->GetFragmentBank().targets[index]; }
    const float* VertexRegister(uint32_t index) { return Ctx()->GetVertexBank().registers[index]; }
    uint8_t      VertexTarget(uint32_t index) { return Ctx()->GetVertexBank().targets[index]; }
};
}

TEST_F(GFXDeviceDrawConstants, Culling)
{
    // Negating one axis gives determinant -1, which reverses the winding of the triangles.
    Matrix44 mirrored = Matrix44::Identity();
    mirrored.m[0] = -1.0f;
    // The culled face follows parity: front when an odd number of mirror, negative and flip is
    // set, back otherwise. With mirror and negative both set, the two reversals cancel and the
    // back face is culled. Culling is off only for the two-sided draw without mirror.
    struct Case { bool twoSided, mirror, negative, flip; uint32_t cull, face; };
    const Case cases[] = {
        {true, false, false, false, 0, C::kCullBack},
        {true, true, false, false, 1, C::kCullFront}, // mirrored: culled, the face flips
        {false, false, false, false, 1, C::kCullBack},
        {false, false, true, false, 1, C::kCullFront}, // negative determinant
        {false, false, true, true, 1, C::kCullBack},   // ...with the projection flip
        {false, true, true, false, 1, C::kCullBack},
    };
    for (const Case& c : cases)
    {
        material->SetTwoSided(c.twoSided);
        D().SetDrawParameter(&GFXDrawParameters::mirrored, c.mirror);
        D().SetDrawParameter(&GFXDrawParameters::projectionFlip, c.flip);
        D().SetWorldMatrix(c.negative ? mirrored : Matrix44::Identity(), nullptr);
        D().SetupCulling();
        EXPECT_EQ(State(C::kStateCullEnable), c.cull) << c.twoSided << c.mirror << c.negative << c.flip;
        EXPECT_EQ(State(C::kStateCullFace), c.face) << c.twoSided << c.mirror << c.negative << c.flip;
    }
}

TEST_F(GFXDeviceDrawConstants, PolygonOffsetDepthFunctionAndMatrices)
{
    // A bias this close to zero counts as none: the enable state stays 0 and the value is not
    // passed on either.
    D().SetDrawParameter(&GFXDrawParameters::depthBias, 0.0000005f);
    D().UpdateProgramConstants();
    EXPECT_EQ(State(C::kStateDepthBiasEnable), 0u);
    EXPECT_EQ(State(C::kStateDepthBias), 0u);
    EXPECT_EQ(State(C::kStateDepthFunction), 0x800u);
    // A negative bias has to enable the offset too, so the near-zero check must go by magnitude,
    // not by sign.
    D().SetDrawParameter(&GFXDrawParameters::depthBias, -0.5f);
    D().UpdateProgramConstants();
    EXPECT_EQ(State(C::kStateDepthBiasEnable), 1u);
    EXPECT_EQ(State(C::kStateDepthBias), Bits(-0.5f));
    D().SetDrawParameter(&GFXDrawParameters::depthBias, 0.0f);
    // The forced offset enables the state even though the bias itself is back at 0.
    D().SetDrawParameter(&GFXDrawParameters::forcedOffset, 1);
    D().UpdateProgramConstants();
    EXPECT_EQ(State(C::kStateDepthBiasEnable), 1u);

    Matrix44 projection;
    // Sixteen different non-zero values make a swapped element or a wrong sign visible.
    for (int i = 0; i < 16; ++i) projection.m[i] = float(i + 1);
    D().SetProjectionMatrix(projection);
    D().SetDrawParameter(&GFXDrawParameters::projectionFlip, 1);
    // The flip negates elements 4 to 6 in the uploaded copy: 5, 6, 7 become -5, -6, -7, while
    // element 7 keeps its 8.
    D().UploadMatrices();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Ctx()->GetProjection()[i], (i >= 4 && i <= 6) ? -float(i + 1) : float(i + 1)) << i;
    EXPECT_EQ(D().GetProjectionMatrix().m[5], 6.0f) << "the device's own matrix is not changed";
}

TEST_F(GFXDeviceDrawConstants, Blending)
{
    D().SetDepthState(true, true);
    // Opacity 255 times a multiplier of 0.5 blends.
    D().SetDrawParameter(&GFXDrawParameters::opacityMultiplier, 0.5f);
    D().SetupBlending();
    EXPECT_FLOAT_EQ(D().GetDrawOpacity(), 0.5f);
    EXPECT_EQ(State(C::kStateBlendEnable), 1u);
    EXPECT_EQ(State(C::kStateBlendSource), C::kBlendSourceAlpha);
    EXPECT_EQ(State(C::kStateBlendDestination), C::kBlendOneMinusSourceAlpha);
    // Back to 1, so that the opacity below comes from the material alone.
    D().SetDrawParameter(&GFXDrawParameters::opacityMultiplier, 1.0f);

    // Translucent (or an additional pass) with depth writes off: never the alpha test.
    material->SetOpacityThreshold(128);
    material->SetOpacity(100);
    material->SetWriteDepth(false);
    D().SetupBlending();
    EXPECT_EQ(State(C::kStateAlphaTest), 0u);
    // Still translucent at 100 of 255, but with depth writes on the alpha test returns, with the
    // threshold scaled to 0..1: 128 / 255.
    material->SetWriteDepth(true);
    D().SetupBlending();
    EXPECT_EQ(State(C::kStateAlphaTest), 1u);
    EXPECT_EQ(State(C::kStateAlphaReference), Bits(128.0f / 255.0f));
    material->SetOpacity(255);
    // The material is opaque and still asks for depth writes here; the additional pass alone turns
    // them off and adds its colour to what is already drawn.
    D().SetDrawParameter(&GFXDrawParameters::additionalPass, 1);
    D().SetupBlending();
    EXPECT_EQ(State(C::kStateDepthWrite), 0u);
    EXPECT_EQ(State(C::kStateAlphaTest), 0u);
    EXPECT_EQ(State(C::kStateBlendDestination), C::kBlendOne);
    D().SetDrawParameter(&GFXDrawParameters::additionalPass, 0);

    // An opaque cut-out: the alpha test whatever the depth writes.
    material->SetEffectMap0Texture(Texture(0xFFFFFF80));
    // Mode 1 uses the map's alpha for the cut-out, so the half-transparent texel does not switch
    // blending on.
    material->SetAlphaMode(1);
    for (bool write : {true, false})
    {
        material->SetWriteDepth(write);
        D().SetupBlending();
        EXPECT_EQ(State(C::kStateBlendEnable), 0u);
        EXPECT_EQ(State(C::kStateAlphaTest), 1u) << write;
    }
    // Alpha mode 0 blends by the map's alpha.
    material->SetAlphaMode(0);
    D().SetupBlending();
    EXPECT_EQ(State(C::kStateBlendEnable), 1u);

    // Additive and opaque: one to one, no alpha test.
    material->SetEffectMap0Texture(Texture(0xFFFFFFFF, GFXTexture::kFormatRGB));
    // The RGB map has no alpha to blend by and the opacity is 255, so the blending seen here comes
    // from the additive flag alone.
    material->SetAdditive(true);
    D().SetupBlending();
    EXPECT_EQ(State(C::kStateBlendEnable), 1u);
    EXPECT_EQ(State(C::kStateBlendSource), C::kBlendOne);
    EXPECT_EQ(State(C::kStateBlendDestination), C::kBlendOne);
    EXPECT_EQ(State(C::kStateAlphaTest), 0u);
}

TEST_F(GFXDeviceDrawConstants, MaterialColours)
{
    Directional();
    // Baked lighting from a lightmap: emissive 0.
    material->SetEmissive(0x808080FF);
    material->SetUseVertexColors(true);
    material->SetVertexColorMode(2);
    D().SetLightmapTexture(Texture());
    D().SetLightmapCoordinateBuffer(Buffer(7, 4));
    D().SetupMaterialColors();
    EXPECT_EQ(State(C::kStateEmissive), 0u);
    // The lightmap stays bound; without vertex colours the emissive state is computed again.
    material->SetUseVertexColors(false);

    // The sum saturates per byte: 0xF0 + 0xFF stops at 0xFF and does not carry into the next
    // channel.
    material->SetEmissive(0xF0F0F0FF);
    material->SetAmbient(0xFFFFFFFF);
    D().SetAmbientColor(0xFFFFFFFF);
    D().SetupMaterialColors();
    EXPECT_EQ(State(C::kStateEmissive), 0xFFFFFFFFu);
    material->SetEmissive(0x10203000);
    material->SetAmbient(0x80808000);
    D().SetAmbientColor(0x808080FF);
    D().SetupMaterialColors();
    // 128/255 x 128/255 x 255 = 64.25: 64 added to each colour byte.
    EXPECT_EQ(State(C::kStateEmissive), 0x50607000u);

    // The power is kept within 1 to 128: 0 becomes 1 and 255 becomes 128. A power of 0 would give
    // a highlight of full strength everywhere, as x to the power 0 is 1.
    material->SetShininess(0);
    D().UpdateProgramConstants();
    EXPECT_EQ(State(C::kStateShininess), 1u);
    D().SetupVertexProcessing();
    ASSERT_TRUE(D().SetupFragmentProcessing());
    // The fourth component of the specular register holds the same limited power as the fixed
    // state.
    EXPECT_FLOAT_EQ(FragmentRegister(3)[3], 1.0f);
    material->SetShininess(255);
    D().UpdateProgramConstants();
    EXPECT_EQ(State(C::kStateShininess), 128u);
}

TEST_F(GFXDeviceDrawConstants, FragmentRegisters)
{
    D().SetFogOn(1);
    D().SetFogValue(&GFXFogSettings::density, 0.5f);
    D().SetFogValue(&GFXFogSettings::distanceFog, 1);
    D().SetFogValue(&GFXFogSettings::color, 0xFF8000FF);
    material->SetFresnelColor(0x336699CC);
    material->SetSpecular(0x8040C0FF);
    material->SetType(10);
    material->SetEffectMap0Texture(Texture());
    material->SetEffectMap1Texture(Texture());
    material->SetFloatParameter(0, 0.5f);
    D().SetTangentBuffer(Buffer(4, 4));
    D().SetVertexBuffer(Buffer(1, 4));
    Directional();
    ASSERT_TRUE(Steps());
    ASSERT_EQ(F().effectMapMode, 10);
    // Slots are filled in the order of the set-up, not by target number.
    const uint8_t targets[5] = {2, 0, 1, 3, 4};
    for (uint32_t r = 0; r < 5; ++r) EXPECT_EQ(FragmentTarget(r), targets[r]) << r;
    EXPECT_FLOAT_EQ(FragmentRegister(0)[3], 1.0f);
    // Parameter 0 arrives as 0.5, followed by minus half of it, -0.25.
    EXPECT_FLOAT_EQ(FragmentRegister(1)[0], 0.5f);
    EXPECT_FLOAT_EQ(FragmentRegister(1)[1], -0.25f);
    EXPECT_FLOAT_EQ(FragmentRegister(1)[2], 1.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(1)[3], 1.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(2)[0], 1.0f);
    EXPECT_NEAR(FragmentRegister(2)[1], 128.0f / 255.0f, 1e-6);
    // The fog colour's register also carries the density, scaled: 0.5 x 1.442695 is about 0.7213.
    EXPECT_FLOAT_EQ(FragmentRegister(2)[3], 0.5f * 1.442695f);
    EXPECT_NEAR(FragmentRegister(3)[0], 128.0f / 255.0f, 1e-6);
    EXPECT_NEAR(FragmentRegister(4)[3], 0xCC / 255.0f, 1e-6);
    // Vertex register 1 carries the distance fog.
    EXPECT_EQ(VertexTarget(1), 36);
    D().ResetDrawState();

    // An additional pass is added over the first one, so coloured fog would be counted twice;
    // black adds nothing.
    D().SetDrawParameter(&GFXDrawParameters::additionalPass, 1);
    ASSERT_TRUE(Steps());
    EXPECT_EQ(FragmentRegister(2)[0], 0.0f) << "black fog in an additional pass";
    EXPECT_EQ(FragmentRegister(2)[1], 0.0f);
}

TEST_F(GFXDeviceDrawConstants, HeightFogRegisters)
{
    Matrix44 world = Matrix44::Identity();
    // Element 13 is the translation along y. It comes back as the last component of register 0,
    // whose 1 and 7 turn a vertex's y into its world height, y + 7.
    world.m[13] = 7.0f;
    D().SetWorldMatrix(world, nullptr);
    D().SetFogOn(1);
    D().SetFogValue(&GFXFogSettings::density, 1.0f);
    D().SetFogValue(&GFXFogSettings::heightFog, 1);
    D().SetFogValue(&GFXFogSettings::heightLevel, 3.0f);
    D().SetFogValue(&GFXFogSettings::heightDensityFactor, 2.0f);
    D().SetFogValue(&GFXFogSettings::distanceStart, 5.0f);
    D().SetupVertexProcessing();
    EXPECT_EQ(VertexTarget(0), 11);
    EXPECT_EQ(VertexRegister(0)[1], 1.0f);
    EXPECT_EQ(VertexRegister(0)[3], 7.0f);
    EXPECT_EQ(VertexTarget(1), 36);
    // Height level, density factor, then the start distance negated, so that adding it to a
    // distance subtracts the 5.
    const float expected[4] = {3.0f, 2.0f, -5.0f, 0.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(VertexRegister(1)[i], expected[i]);
}

TEST_F(GFXDeviceDrawConstants, PerPixelLightRegisters)
{
    material->SetPerPixelLighting(true);
    material->SetDiffuse(0xFFFFFFFF);
    D().SetPerPixelAllowed(1);
    // The length of 2 is deliberate input for the normalising: (0, 0, -2) reversed and scaled to
    // unit length is (0, 0, 1).
    Directional(0xFF0000FF, 0.0f, 0.0f, -2.0f);
    Light(1, 0, 0x00FF00FF, 1.0f, 2.0f, 3.0f, 0.25f);
    D().SetVertexBuffer(Buffer(1, 4));
    ASSERT_TRUE(Steps());
    EXPECT_EQ(State(C::kStateLighting), 0u) << "per-pixel lights are not uploaded as fixed lights";
    // Slots 5 to 7 belong to the directional light (direction, half vector, colour), slots 8 and 9
    // to the other light, whose position comes before its colour.
    const uint8_t targets[5] = {15, 16, 17, 22, 21};
    for (uint32_t r = 0; r < 5; ++r) EXPECT_EQ(FragmentTarget(5 + r), targets[r]) << r;
    // The direction towards the light, normalised; the half vector of (0, 0, 1) and (0, 0, 1).
    EXPECT_FLOAT_EQ(FragmentRegister(5)[2], 1.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(6)[2], 1.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(7)[0], 1.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(7)[1], 0.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(8)[0], 1.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(8)[2], 3.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(8)[3], 0.25f);
    EXPECT_FLOAT_EQ(FragmentRegister(9)[1], 1.0f);
    EXPECT_FLOAT_EQ(FragmentRegister(9)[3], 0.25f);
}

TEST_F(GFXDeviceDrawConstants, FixedLightsInListOrder)
{
    Directional(0x112233FF, 1.0f, 0.0f, 0.0f);
    Directional(0x445566FF, 0.0f, 1.0f, 0.0f);
    Point(0, 0x778899FF);
    Secondary();
    D().UpdateProgramConstants();
    EXPECT_EQ(State(C::kStateLighting), 1u);
    ASSERT_EQ(Ctx()->GetDirectionalLights().GetCount(), 2u);
    EXPECT_EQ(Ctx()->GetDirectionalLights()[0].color, 0x112233FFu);
    // Fixed lights keep the direction as given, unlike the per-pixel registers, which hold it
    // reversed.
    EXPECT_EQ(Ctx()->GetDirectionalLights()[1].direction[1], 1.0f);
    // Point lights have an array of their own, with the secondary light after the one added first.
    ASSERT_EQ(Ctx()->GetPointLights().GetCount(), 2u);
    EXPECT_EQ(Ctx()->GetPointLights()[0].color, 0x778899FFu);
    EXPECT_FLOAT_EQ(Ctx()->GetPointLights()[1].range, 0.1f);
    // With no lights left, the next update must also switch the lighting state off.
    D().ClearLights();
    D().UpdateProgramConstants();
    EXPECT_EQ(State(C::kStateLighting), 0u);
}
