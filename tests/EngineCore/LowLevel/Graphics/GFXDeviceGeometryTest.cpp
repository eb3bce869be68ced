// Geometry draws on Mesa: the light passes and projector passes of one request, seen through
// the device's state at each real draw call, its statistics and the pixels drawn.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "MaterialDrawFixture.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "support/GFXTestObjects.h"

namespace
{
// What the device and its context held when one pass reached the graphics library.
struct Pass
{
    uint8_t      additive;
    // Has the opposite sign of the bias given to Draw: a bias of 2 is seen as -2 in the base pass
    // and -3 in an additive pass.
    float        depthOffset;
    // Emissive and ambient are the overrides in force, not the material's own colours. 0 means
    // that no override was set.
    uint32_t     emissive;
    uint32_t     ambient;
    uint8_t      perPixel;
    uint32_t     lights[3];     // directional, point, spot lights of the pass
    // Filled from three consecutive device lists, starting at kPassDirectionalList.
    uint32_t     scissor[4];
    // x, y, width and height, as the expected values in the tests are written.
    uint32_t     blend[3];      // enabled, source, destination
    uint32_t     alphaTest;
    uint32_t     alphaReference;
    uint32_t     depthWrite;
    uint32_t     fogColor;
    GFXMaterial* material;
    // Copied at the time of the draw, because projector passes share one material whose type
    // changes from kind to kind.
    uint8_t      materialType;
    uint32_t     stage1Texture;
    float        opacityOverride[2];
    float        stage1Matrix[16];
};

class GFXDeviceGeometry : public MaterialDrawFixture
{
protected:
    void SetUp() override
    {
        MaterialDrawFixture::SetUp();
        s_current   = this;
        // The saved pointer is needed twice: the recorder forwards to it, and TearDown puts it
        // back.
        s_drawArrays = g_gles2.DrawArrays;
        g_gles2.DrawArrays = &RecordDrawArrays;
        material->SetEmissive(0x404040FF);
        material->SetDiffuse(0xFFFFFFFF);
        D().SetVertexBuffer(Quad());
        D().SetClearColor(0x000000FF);
        // After a fatal failure here gtest skips the test body but still runs TearDown, which is
        // why TearDown asks whether a scene is open before ending it.
        ASSERT_TRUE(D().BeginScene(true, true, false));
    }
    void TearDown() override
    {
        // The function table is global, so the real entry goes back before the base fixture cleans
        // up and before another test can draw.
        g_gles2.DrawArrays = s_drawArrays;
        s_current          = nullptr;
        if (D().IsInScene()) D().EndScene();
        D().SetProjectorsPresent(0);
        MaterialDrawFixture::TearDown();
    }

    // A quad of format 1 (position, normal, coordinates) facing the viewer at depth z.
    GFXVertexBuffer* Quad(float z = 0.0f, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1)
    {
        GFXVertexBuffer* buffer = Buffer(1, 6);
        // Two triangles of three vertices each, with eight floats per vertex: position, normal
        // along +z and texture coordinates. The copy below is 6 * 8 * 4 = 192 bytes and must match
        // the layout of format 1.
        const float v[6][8] = {{x0, y0, z, 0, 0, 1, 0, 0}, {x1, y0, z, 0, 0, 1, 1, 0}, {x1, y1, z, 0, 0, 1, 1, 1},
                               {x0, y0, z, 0, 0, 1, 0, 0}, {x1, y1, z, 0, 0, 1, 1, 1}, {x0, y1, z, 0, 0, 1, 0, 1}};
        EXPECT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        std::memcpy(buffer->GetLockPointer(), v, sizeof(v));
        buffer->Unlock();
        return buffer;
    }
    // Point and spot lights at a position with a range; group 2 through the flag.
    void PointAt(float x, float y, float z, float range, uint16_t flags = 0)
    {
        // The record takes the inverse of the range, so a range of 0.25 is passed as 4. With
        // kFlagSecondary the light is counted as a spot light instead of a point light.
        Light(1, flags, 0xFFFFFFFF, x, y, z, 1.0f / range);
    }
    void Group2Point() { Light(1, GFXLightRecord::kFlagGroup, 0xFFFFFFFF, 0.0f, 0.0f, 0.0f, 1.0f); }

    bool Draw(bool useDepthOffset = false, float depthBias = 0.0f, float lineWidth = 1.0f)
    {
        // Emptied first, so passes describes this request alone and its size is the number of draw
        // calls made.
        passes.clear();
        return D().DrawGeometry(useDepthOffset, false, 15, 1.0f, depthBias, lineWidth);
    }
    // Kind 0 counts directional lights, 1 point lights and 2 spot lights, with one entry per pass
    // in drawing order.
    std::vector<uint32_t> LightsPerPass(uint32_t kind) const
    {
        std::vector<uint32_t> counts;
        for (const Pass& p : passes) counts.push_back(p.lights[kind]);
        return counts;
    }
    // Has to run before the real draw call, while the state of the pass is in place. By the time
    // DrawGeometry returns, that state has been restored and could not be checked.
    void Snapshot()
    {
        Pass p;
        GFXDevice& d = D();
        p.additive    = d.GetDrawParameters().additionalPass;
        p.depthOffset = d.GetDrawParameters().depthBias;
        p.emissive    = d.GetColorOverrides()[0];
        p.ambient     = d.GetColorOverrides()[1];
        p.perPixel    = d.GetDrawParameters().perPixelAllowed;
        for (uint32_t k = 0; k < 3; ++k) p.lights[k] = d.GetLightList(GFXDevice::kPassDirectionalList + k).GetCount();
        for (uint32_t i = 0; i < 4; ++i) p.scissor[i] = State(C::kStateScissorX + i);
        p.blend[0]       = State(C::kStateBlendEnable);
        p.blend[1]       = State(C::kStateBlendSource);
        p.blend[2]       = State(C::kStateBlendDestination);
        p.alphaTest      = State(C::kStateAlphaTest);
        p.alphaReference = State(C::kStateAlphaReference);
        p.depthWrite     = State(C::kStateDepthWrite);
        p.fogColor       = State(C::kStateFogColor);
        p.material       = d.GetMaterial();
        p.materialType   = d.GetMaterial() ? d.GetMaterial()->GetType() : 0;
        p.stage1Texture  = Ctx()->GetTextureStage(1).texture;
        p.opacityOverride[0] = d.GetValueOverrides()[1].value;
        p.opacityOverride[1] = d.GetValueOverrides()[1].weight;
        std::memcpy(p.stage1Matrix, Ctx()->GetTextureStage(1).texGenMatrix, sizeof(p.stage1Matrix));
        passes.push_back(p);
    }
    // A plain static function, because the table holds a C function pointer that cannot carry an
    // object. The current fixture is found through s_current. The real call follows, so pixels are
    // still drawn.
    static void RecordDrawArrays(GLenum mode, GLint first, GLsizei count)
    {
        if (s_current) s_current->Snapshot();
        s_drawArrays(mode, first, count);
    }
    // A projector over the whole view whose map is a texture; the box is given in world space.
    void Projector(uint8_t kind, uint32_t color, GFXTexture* map, float nearDistance = 0.5f, float farDistance = 4.0f,
                   float boxZ = 0.0f)
    {
        // With the identity matrices, the box covers the middle half of the view in x and y and is
        // 0.1 deep. boxZ moves it along z, and 1.5 puts it behind the camera.
        const float lo[3] = {-0.5f, -0.5f, boxZ - 0.1f}, hi[3] = {0.5f, 0.5f, boxZ};
        D().AddProjector(lo, hi, Matrix44::Identity(), Matrix44::Identity(), nearDistance, farDistance, 1, map, color,
                         kind);
        // Both the list entry and this flag are needed for a projector pass. Calling the helper
        // twice adds a second projector, until ClearProjectors empties the list.
        D().SetProjectorsPresent(1);
    }

    std::vector<Pass> passes;
    static GFXDeviceGeometry* s_current;
    static void (*s_drawArrays)(GLenum, GLint, GLsizei);
};

GFXDeviceGeometry* GFXDeviceGeometry::s_current = nullptr;
void (*GFXDeviceGeometry::s_drawArrays)(GLenum, GLint, GLsizei) = nullptr;

// Float states are stored as their bit patterns in 32-bit values, so an expected float is
// converted the same way before comparing.
uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
}

TEST_F(GFXDeviceGeometry, NothingVisibleDrawsNothing)
{
    // With opacity 0 the request still counts as handled: Draw returns true without reaching the
    // graphics library.
    material->SetOpacity(0);
    EXPECT_TRUE(Draw());
    EXPECT_TRUE(passes.empty());

    // An opacity override brings it back.
    D().SetValueOverride(1, GFXValueOverride{1.0f, 1.0f});
    EXPECT_TRUE(Draw());
    EXPECT_EQ(passes.size(), 1u);
}

TEST_F(GFXDeviceGeometry, UnlitGeometryDrawsOneBasePass)
{
    // The statistics add up over the frame, so only the difference belongs to this draw.
    const uint32_t before = D().GetFrameStatistics().drawCalls;
    EXPECT_TRUE(Draw(false, 2.0f));
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(D().GetFrameStatistics().drawCalls - before, 1u);
    EXPECT_EQ(passes[0].additive, 0);
    EXPECT_EQ(passes[0].depthOffset, -2.0f);
    EXPECT_EQ(LightsPerPass(0), std::vector<uint32_t>{0});
}

TEST_F(GFXDeviceGeometry, SecondGroupAddsAnUnlitByPixelPass)
{
    // Per-pixel lighting is on for the base pass, so that the 0 recorded for the second pass shows
    // that it is turned off there and not merely absent.
    material->SetPerPixelLighting(true);
    D().SetPerPixelAllowed(1);
    D().SetColorOverride(0, 0x11223344);
    Directional();
    Group2Point();
    EXPECT_TRUE(Draw(false, 2.0f));
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].additive, 0);
    EXPECT_EQ(passes[0].lights[0], 1u);
    EXPECT_EQ(passes[0].lights[1], 0u);
    EXPECT_EQ(passes[0].perPixel, 1);
    EXPECT_EQ(passes[0].depthOffset, -2.0f);
    EXPECT_EQ(passes[0].emissive, 0x11223344u);

    EXPECT_EQ(passes[1].additive, 1);
    EXPECT_EQ(passes[1].lights[0], 0u);
    EXPECT_EQ(passes[1].lights[1], 1u);
    EXPECT_EQ(passes[1].perPixel, 0);
    // The added pass is summed onto the base pass. Opaque black overrides keep emissive and
    // ambient from being counted a second time.
    EXPECT_EQ(passes[1].emissive, 0x000000FFu);
    EXPECT_EQ(passes[1].ambient, 0x000000FFu);
    // One unit beyond the base pass, whose offset is -2.
    EXPECT_EQ(passes[1].depthOffset, -3.0f);
    EXPECT_EQ(passes[1].blend[0], 1u);
    EXPECT_EQ(passes[1].blend[2], uint32_t(C::kBlendOne));

    // Everything the passes changed is back.
    EXPECT_EQ(D().GetDrawParameters().additionalPass, 0);
    EXPECT_EQ(D().GetDrawParameters().perPixelAllowed, 1);
    EXPECT_EQ(D().GetColorOverrides()[0], 0x11223344u);
    EXPECT_EQ(D().GetColorOverrides()[1], 0u);
}

TEST_F(GFXDeviceGeometry, PassCountsFollowTheLimits)
{
    struct Case
    {
        const char*           what;
        uint32_t              directional, point, spot;
        bool                  perPixel;
        uint32_t              inAll;   // option 43 (0: default)
        std::vector<uint32_t> directionalPerPass, pointPerPass, spotPerPass;
    };
    // Without per-pixel lighting a pass takes at most 3 lights of a kind and 6 in all, so seven
    // point lights need 3 + 3 + 1. In the mixed case, 12 lights at 6 a pass make two passes: the
    // first is full with 3 directional and 3 point lights, and the second takes only 3 of the 6
    // spot lights.
    const Case cases[] = {
        {"seven point lights, normal limits", 0, 7, 0, false, 0, {0, 0, 0}, {3, 3, 1}, {0, 0, 0}},
        {"seven point lights, per-pixel limits", 0, 7, 0, true, 0, {0, 0}, {6, 1}, {0, 0}},
        // The pass count is fixed first: the last three spot lights find no pass.
        {"3 directional, 3 point, 6 spot", 3, 3, 6, false, 0, {3, 0}, {3, 0}, {0, 3}},
        {"option 43 at 2", 0, 3, 0, false, 2, {0, 0}, {2, 1}, {0, 0}},
    };
    for (const Case& c : cases)
    {
        // Lights pile up on the device, so each case starts from an empty list.
        D().ClearLights();
        // Set in every case because the limit stays on the device from one case to the next.
        D().SetLightsPerPass(false, c.inAll ? c.inAll : 6);
        material->SetPerPixelLighting(c.perPixel);
        D().SetPerPixelAllowed(c.perPixel);
        for (uint32_t i = 0; i < c.directional; ++i) Directional();
        for (uint32_t i = 0; i < c.point; ++i) PointAt(0.0f, 0.0f, 0.0f, 0.25f);
        for (uint32_t i = 0; i < c.spot; ++i) PointAt(0.0f, 0.0f, 0.0f, 0.25f, GFXLightRecord::kFlagSecondary);
        EXPECT_TRUE(Draw()) << c.what;
        EXPECT_EQ(LightsPerPass(0), c.directionalPerPass) << c.what;
        EXPECT_EQ(LightsPerPass(1), c.pointPerPass) << c.what;
        EXPECT_EQ(LightsPerPass(2), c.spotPerPass) << c.what;
        // Only the first pass replaces the image; those after it add to it.
        for (size_t k = 0; k < passes.size(); ++k) EXPECT_EQ(passes[k].additive, k > 0 ? 1 : 0) << c.what;
    }
    // The last case left the limit at 2, so the 6 read back shows that the call took effect but
    // was held to 6. As 260 is 256 + 4, a value cut to one byte would have read 4.
    D().SetLightsPerPass(false, 260);
    EXPECT_EQ(D().GetLightsPerPass(false), 6u);
}

TEST_F(GFXDeviceGeometry, PerPixelBatchesAreScissoredToTheirLights)
{
    material->SetPerPixelLighting(true);
    D().SetPerPixelAllowed(1);
    struct Case
    {
        const char* what;
        float       x, y, z;
        uint32_t    scissor[4];
    };
    // A position that is not a number gives no usable box, so the pass must fall back to the whole
    // viewport and not clip to something arbitrary.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // The box from -0.25 to 0.25 on a 1024 x 600 viewport.
        {"in view", 0.0f, 0.0f, 0.0f, {384, 225, 256, 150}},
        {"reaching behind the camera", 0.0f, 0.0f, 0.9f, {0, 0, 1024, 600}},
        {"position not a number", nan, 0.0f, 0.0f, {0, 0, 1024, 600}},
    };
    for (const Case& c : cases)
    {
        D().ClearLights();
        // Six lights fill the base pass at the per-pixel limit, so the light of the case is alone
        // in the second pass and decides its scissor. For the first case x is (1 - 0.25) * 512 =
        // 384 with width 256, and y is 0.75 * 300 = 225 with height 150.
        for (int i = 0; i < 6; ++i) PointAt(0.0f, 0.0f, -0.5f, 0.25f);
        PointAt(c.x, c.y, c.z, 0.25f);
        EXPECT_TRUE(Draw()) << c.what;
        ASSERT_EQ(passes.size(), 2u) << c.what;
        EXPECT_EQ(std::vector<uint32_t>(passes[0].scissor, passes[0].scissor + 4),
                  (std::vector<uint32_t>{0, 0, 1024, 600}))
            << c.what << ": the base pass is not clipped";
        EXPECT_EQ(std::vector<uint32_t>(passes[1].scissor, passes[1].scissor + 4),
                  std::vector<uint32_t>(c.scissor, c.scissor + 4))
            << c.what;
        // After the request the scissor is the full viewport again, so later draws are not clipped
        // to the last light.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(State(C::kStateScissorX + i), i < 2 ? 0u : (i == 2 ? 1024u : 600u)) << c.what << ": restored";
    }
}

TEST_F(GFXDeviceGeometry, BlackMaterialsDrawOncePerGroup)
{
    // With black diffuse and specular no light can change the colour, so the seven point lights
    // that would otherwise take three passes come down to one pass without lights.
    material->SetDiffuse(0x000000FF);
    material->SetSpecular(0x000000FF);
    for (int i = 0; i < 7; ++i) PointAt(0.0f, 0.0f, 0.0f, 0.25f);
    EXPECT_TRUE(Draw());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].lights[1], 0u);

    Group2Point();
    EXPECT_TRUE(Draw());
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[1].additive, 1);
    EXPECT_EQ(passes[1].emissive, 0x000000FFu);
    EXPECT_EQ(passes[1].ambient, 0x000000FFu);
    // The second group still gets its additive pass, but its light is left out in the same way.
    EXPECT_EQ(passes[1].lights[1], 0u);
}

TEST_F(GFXDeviceGeometry, LineWidthIsClampedToTheDeviceRange)
{
    const GFXDeviceCaps& caps = D().GetCaps();
    ASSERT_LE(caps.minLineWidth, caps.maxLineWidth);
    Draw(false, 0.0f, caps.maxLineWidth + 100.0f);
    EXPECT_EQ(D().GetLineWidth(), caps.maxLineWidth);
    // The context state is checked as well as the device value, since the clamped width has to
    // arrive in both.
    EXPECT_EQ(State(C::kStateLineWidth), Bits(caps.maxLineWidth));
    Draw(false, 0.0f, -5.0f);
    EXPECT_EQ(D().GetLineWidth(), caps.minLineWidth);
}

TEST_F(GFXDeviceGeometry, AFailedSetUpStillRestoresThePassState)
{
    // An off-screen output without depth to colour has no fragment program.
    D().SetDrawParameter(&GFXDrawParameters::offscreenOutput, 1);
    material->SetPerPixelLighting(true);
    D().SetPerPixelAllowed(1);
    D().SetColorOverride(0, 0x10203040);
    // A value that no viewport setting here produces, so reading 7 afterwards shows that the
    // scissor was put back and not merely reset.
    Ctx()->SetStateValue(C::kStateScissorX, 7);
    for (int i = 0; i < 7; ++i) PointAt(0.0f, 0.0f, 0.0f, 0.25f);
    Group2Point();
    // Called directly because DrawGeometry does not report the failure: the full request below
    // returns true for the same set-up. Seven lights at the per-pixel limit would need two passes.
    EXPECT_FALSE(D().DrawLightPasses(Ctx(), 0.0f, 1, false));
    EXPECT_TRUE(passes.empty());
    EXPECT_EQ(D().GetDrawParameters().additionalPass, 0);
    EXPECT_EQ(D().GetDrawParameters().perPixelAllowed, 1);
    EXPECT_EQ(D().GetColorOverrides()[0], 0x10203040u);
    EXPECT_EQ(State(C::kStateScissorX), 7u);
    // The second group overrides emissive and per-pixel lighting for its passes, so its failure
    // path has to restore them too.
    EXPECT_FALSE(D().DrawLightPasses(Ctx(), 0.0f, 2, true));
    EXPECT_EQ(D().GetDrawParameters().perPixelAllowed, 1);
    // The request itself is handled.
    EXPECT_TRUE(Draw());
    EXPECT_TRUE(passes.empty());
    // Put back so that the scene can be closed with the normal output.
    D().SetDrawParameter(&GFXDrawParameters::offscreenOutput, 0);
}

TEST_F(GFXDeviceGeometry, EmptyGroupAfterADrawIsNotDrawn)
{
    // No light was added to group 2, so there is nothing to draw. The base group differs: unlit
    // geometry still gets one pass there.
    EXPECT_FALSE(D().DrawLightPasses(Ctx(), 0.0f, 2, true));
    EXPECT_TRUE(passes.empty());
}

TEST_F(GFXDeviceGeometry, ProjectorKindsSetTheirBlendState)
{
    GFXTexture* map = Texture();
    // Must succeed before the two textures are read, because their device images are what the
    // cases compare against.
    ASSERT_TRUE(D().GetLightPassResources());
    const uint32_t white = D().GetLightPassTexture(0)->GetDeviceImage();
    const uint32_t grey  = D().GetLightPassTexture(1)->GetDeviceImage();
    D().SetFogValue(&GFXFogSettings::color, 0x336699FF);
    struct Case
    {
        uint8_t  kind;
        uint32_t rangeTexture;
        uint8_t  type;
        uint32_t emissive;
        // The fog colour that leaves the image unchanged under the blend of the kind: white for
        // multiplying, black for adding and mid grey for doubling. Kind 0 blends by alpha and
        // keeps the scene's fog.
        uint32_t fog;
        uint32_t source, destination;
    };
    // The low byte is the alpha, 0x10. It becomes the opacity of the pass for each kind, as 16 /
    // 255. Kinds 0 and 2 replace it by FF in the emissive override, while kinds 1 and 3 leave it
    // there as the weight of the colour.
    const uint32_t color = 0x80402010;
    // Kind 3 computes destination * source + source * destination, twice the product, so a source
    // of 0x7F is close to neutral. Kind 1 is the plain product.
    const Case cases[] = {
        {0, white, 8, 0x804020FF, 0x336699FF, C::kBlendSourceAlpha, C::kBlendOneMinusSourceAlpha},
        {1, white, 9, color, 0xFFFFFFFF, C::kBlendZero, C::kBlendSourceColor},
        {2, white, 2, 0x804020FF, 0x000000FF, C::kBlendSourceAlpha, C::kBlendOne},
        {3, grey, 9, color, 0x7F7F7FFF, C::kBlendDestinationColor, C::kBlendSourceColor},
    };
    for (const Case& c : cases)
    {
        D().ResetDrawOverrides();
        Projector(c.kind, color, map);
        const std::string what = "kind " + std::to_string(c.kind);
        EXPECT_TRUE(Draw(false, 2.0f)) << what;
        ASSERT_EQ(passes.size(), 2u) << what;
        // The geometry has no lights, so pass 0 is its base pass and pass 1 is the projector.
        const Pass& p = passes[1];
        EXPECT_EQ(p.material, D().GetLightPassMaterial()) << what;
        EXPECT_EQ(p.stage1Texture, c.rangeTexture) << what;
        EXPECT_EQ(p.materialType, c.type) << what;
        EXPECT_EQ(p.emissive, c.emissive) << what;
        EXPECT_EQ(p.fogColor, c.fog) << what;
        EXPECT_EQ(p.blend[0], 1u) << what;
        EXPECT_EQ(p.blend[1], c.source) << what;
        EXPECT_EQ(p.blend[2], c.destination) << what;
        // With a reference of 0 the alpha test is on but depends only on whether any alpha is
        // left. Depth writes are off, since the projector lies on a surface that is already drawn.
        EXPECT_EQ(p.alphaTest, 1u) << what;
        EXPECT_EQ(p.alphaReference, 0u) << what;
        EXPECT_EQ(p.depthWrite, 0u) << what;
        EXPECT_EQ(p.additive, 1) << what;
        EXPECT_EQ(p.depthOffset, -3.0f) << what;
        EXPECT_FLOAT_EQ(p.opacityOverride[0], float(0x10) / 255.0f) << what;
        EXPECT_EQ(p.opacityOverride[1], 1.0f) << what;
        // The saved material is bound again and the overrides are gone.
        EXPECT_EQ(D().GetMaterial(), material) << what;
        EXPECT_EQ(D().GetMapOverride(0).resource, nullptr) << what;
        EXPECT_EQ(D().GetColorOverrides()[0], 0u) << what;
        // Without this the next case would draw this projector as well and see three passes.
        D().ClearProjectors();
    }

    // Another kind keeps the material's own type, colours and blend choice.
    Projector(7, color, map);
    EXPECT_TRUE(Draw());
    ASSERT_EQ(passes.size(), 2u);
    // The previous case left the shared material at type 9, so reading 2 shows that the type does
    // not leak from one projector to the next.
    EXPECT_EQ(passes[1].materialType, 2);
    EXPECT_EQ(passes[1].emissive, 0u);
    EXPECT_EQ(passes[1].fogColor, 0x336699FFu);
    EXPECT_EQ(passes[1].blend[2], uint32_t(C::kBlendOne));
    EXPECT_EQ(passes[1].alphaTest, 1u);
}

TEST_F(GFXDeviceGeometry, ProjectorEdgeCases)
{
    GFXTexture* map = Texture();

    // Transparent projectors are drawn, weightless kinds keep the material's grey.
    for (uint8_t kind : {1, 3})
    {
        Projector(kind, 0xFF000000, map);
        EXPECT_TRUE(Draw());
        ASSERT_EQ(passes.size(), 2u);
        EXPECT_EQ(passes[1].opacityOverride[0], 0.0f);
        EXPECT_EQ(D().GetLightPassMaterial()->GetEmissive(), 0x7F7F7FFFu);
        // The alpha of an override is its weight. At weight 0 the material's grey comes out
        // unchanged, although the override itself is black.
        EXPECT_EQ(GFXDevice::ApplyColorOverride(0x7F7F7FFF, passes[1].emissive), 0x7F7F7FFFu);
        D().ClearProjectors();
    }

    // Far = near: no ramp at all, every point on the transparent first row.
    Projector(2, 0xFFFFFFFF, map, 1.0f, 1.0f);
    EXPECT_TRUE(Draw());
    ASSERT_EQ(passes.size(), 2u);
    for (int column = 0; column < 4; ++column)
    {
        // The second row of the matrix yields v. With far equal to near a ramp would divide by
        // zero, so the row is all zero and v is 0 at every point.
        EXPECT_EQ(passes[1].stage1Matrix[4 + column], 0.0f) << "row of v, column " << column;
    }
    D().ClearProjectors();

    // Two projectors in list order, each after its own scissor: the second reaches behind.
    Projector(0, 0xFFFFFFFF, map);
    // Its box lies at z from 1.4 to 1.5, behind the camera, so it cannot be projected to a screen
    // rectangle and the whole viewport is used.
    Projector(2, 0xFFFFFFFF, map, 0.5f, 4.0f, 1.5f);
    EXPECT_TRUE(Draw());
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[1].materialType, 8);
    EXPECT_EQ(passes[2].materialType, 2);
    // The box from -0.5 to 0.5 gives x = 0.5 * 512 = 256 with width 512, and y = 0.5 * 300 = 150
    // with height 300.
    EXPECT_EQ(std::vector<uint32_t>(passes[1].scissor, passes[1].scissor + 4),
              (std::vector<uint32_t>{256, 150, 512, 300}));
    EXPECT_EQ(std::vector<uint32_t>(passes[2].scissor, passes[2].scissor + 4),
              (std::vector<uint32_t>{0, 0, 1024, 600}));

    // No projector pass with the depth offset, nor without the renderer's flag.
    EXPECT_TRUE(Draw(true));
    EXPECT_EQ(passes.size(), 1u);
    // Both projectors are still in the list here, so this flag alone suppresses their passes.
    D().SetProjectorsPresent(0);
    EXPECT_TRUE(Draw());
    EXPECT_EQ(passes.size(), 1u);
}

TEST_F(GFXDeviceGeometry, WithoutAProjectorMaterialThereIsNoPass)
{
    Projector(0, 0xFFFFFFFF, Texture());
    Memory::FailNextAllocations(1000);
    // The result is kept and checked only after allocations work again. Failing to create the
    // projector material skips the projectors but still counts as handled, and the geometry's
    // material stays bound.
    const bool handled = D().DrawProjectorPasses(Ctx(), 0.0f);
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(handled);
    EXPECT_EQ(D().GetLightPassMaterial(), nullptr);
    EXPECT_TRUE(passes.empty());
    EXPECT_EQ(D().GetMaterial(), material);
}

TEST_F(GFXDeviceGeometry, DrawWithOverrideDrawsOnceWithIdentityWorld)
{
    Matrix44 moved = Matrix44::Identity();
    moved.m[12]    = 3.0f;
    D().SetWorldMatrix(moved, nullptr);
    int a = 0, b = 0;
    // An override value of 0 is refused: it returns 0, draws nothing and leaves the moved world
    // matrix as it was.
    EXPECT_EQ(D().DrawGeometryWithOverride(0, &a, &b), 0u);
    EXPECT_TRUE(passes.empty());
    EXPECT_EQ(Ctx()->GetDrawOverrideValue(), 0u);
    EXPECT_EQ(D().GetWorldMatrix().m[12], 3.0f);

    EXPECT_EQ(D().DrawGeometryWithOverride(5, &a, &b), 1u);
    EXPECT_EQ(passes.size(), 1u);
    // The identity matrix stays in place after the draw, so a caller that needs the old world
    // matrix must set it again. The override value, in contrast, is cleared.
    EXPECT_EQ(D().GetWorldMatrix().m[12], 0.0f);
    EXPECT_EQ(Ctx()->GetDrawOverrideValue(), 0u);
}

TEST_F(GFXDeviceGeometry, AdditiveProjectorLightsItsFrustumUpToItsFarDistance)
{
    // A grey quad tilted away from the camera: its left edge at z = 0, its right at z = -4; a
    // projector at the origin looks along its -z axis, as cameras do, and reaches 2 units.
    D().SetVertexBuffer(nullptr);
    // Depth follows x: z = -2 * (x + 1), which is 0 at the left edge and -4 at the right. One
    // picture can then show points on both sides of the far distance.
    GFXVertexBuffer* quad = Buffer(1, 6);
    const float v[6][8] = {{-1, -1, 0, 0, 0, 1, 0, 0}, {1, -1, -4, 0, 0, 1, 1, 0}, {1, 1, -4, 0, 0, 1, 1, 1},
                           {-1, -1, 0, 0, 0, 1, 0, 0}, {1, 1, -4, 0, 0, 1, 1, 1}, {-1, 1, 0, 0, 0, 1, 0, 1}};
    ASSERT_TRUE(quad->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    std::memcpy(quad->GetLockPointer(), v, sizeof(v));
    quad->Unlock();
    D().SetVertexBuffer(quad);
    // With black diffuse the base pass shows the emissive colour alone, doubled from 0x40 to the
    // 0x80 expected outside the projector.
    material->SetEmissive(0x404040FF);
    material->SetDiffuse(0x000000FF);
    // An orthographic camera: x and y pass, depth -5..5 maps to the clip range.
    Matrix44 camera;
    camera.SetOrthographicProjection(Vector2(-1.0f, -1.0f), Vector2(1.0f, 1.0f), -5.0f, 5.0f, false);
    D().SetProjectionMatrix(camera);

    // The map: white, with a transparent one-texel border.
    GFXTexture* map = GFXTexture::CreateResource();
    textures.push_back(map);
    // Starts out all zero, which is transparent; the loops then fill the inner 6 x 6 texels with
    // opaque white and leave the border as it is.
    std::vector<uint8_t> pixels(8 * 8 * 4, 0);
    for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 7; ++x) std::memset(&pixels[(y * 8 + x) * 4], 0xFF, 4);
    ASSERT_TRUE(map->Create(8, 8, 1, GFXTexture::kUsageStatic, 0, 0, pixels.data(), uint32_t(pixels.size()),
                            GFXTexture::kFormatRGBA, 1));
    Matrix44 frustum;
    // Eight texels across a width of 1 are 0.125 each, so the transparent border runs from 0.375
    // to 0.5 on each side, and y = 0.45 lands in it.
    frustum.SetOrthographicProjection(Vector2(-0.5f, -0.5f), Vector2(0.5f, 0.5f), 0.0f, 2.0f, false);
    const float lo[3] = {-0.5f, -0.5f, -2.0f}, hi[3] = {0.5f, 0.5f, 0.0f};
    D().AddProjector(lo, hi, Matrix44::Identity(), frustum, 0.0f, 2.0f, 1, map, 0xFFFFFFFF, 2);
    D().SetProjectorsPresent(1);
    EXPECT_TRUE(Draw());
    ASSERT_EQ(passes.size(), 2u);
    g_gles2.Finish();

    // Screen x runs from z = 0 (left) to -4 (right): x = -0.2 is 1.6 deep, inside; x = 0.3
    // is 2.6 deep, beyond the far distance though inside the scissor; y = 0.45 falls on the
    // map's transparent border.
    auto at = [](float x, float y) { return ReadPixelRGBA(int((x + 1) * 512), int((y + 1) * 300)); };
    // Maps clip coordinates to the 1024 x 600 viewport: x = -0.2 becomes pixel 409, and y = 0.45
    // becomes 435.
    const std::vector<uint8_t> lit = at(-0.2f, 0.0f), beyond = at(0.3f, 0.0f), side = at(-0.2f, 0.45f);
    ASSERT_EQ(lit.size(), 4u);
    EXPECT_NEAR(beyond[0], 0x80, 3) << "grey beyond the far distance";
    EXPECT_NEAR(side[0], 0x80, 3) << "grey outside the frustum";
    // Kind 2 adds to the base grey, so a lit pixel must be clearly brighter than 0x80; the exact
    // value depends on the fade with distance.
    EXPECT_GT(lit[0], 0xC0) << "lit where the frustum falls";
}
