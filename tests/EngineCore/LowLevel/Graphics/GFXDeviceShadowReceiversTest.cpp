// Shadow receivers on Mesa: the program each receiver is drawn with, the fall-backs, the state
// of the receiver bracket, the constants the programs get and the pixels of a hard shadow.
#include <gtest/gtest.h>
#include <cmath>
#include "ConstantSnapshot.h"
#include "MaterialDrawFixture.h"
#include <GLES2/gl2.h>
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"

namespace
{
// The two columns lie in different halves of the target, so with a map two texels wide the left
// one reads texel 0 and the right one texel 1.
constexpr int kLeftX = 256, kRightX = 768, kMiddleY = 300;
// Uniform indices as ConstantSnapshot takes them. The custom constants follow one another, so the
// tests address them as kCustom0 + n.
constexpr uint8_t kCustom0 = 5, kLight0Dir = 15;

// Format 2: position, normal, coordinates, four weight and four index bytes.
struct SkinVertex
{
    float   position[3];
    float   normal[3];
    float   uv[2];
    // Weights are in 255ths: 128 and 127 add up to 255, a full weight of one.
    uint8_t weights[4];
    uint8_t indices[4];
};

// Device states are stored as 32-bit words, so a float state is compared by its bit pattern.
// Copying the bytes keeps the conversion well defined, which a pointer cast would not.
uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Every test runs inside an open scene, with a full-screen quad as the vertex buffer and no
// material. A test sets the maps and shadow settings it needs, then draws through Receive, or
// opens the bracket itself when it wants to look at the state in between.
class GFXDeviceShadowReceivers : public MaterialDrawFixture
{
protected:
    void SetUp() override
    {
        MaterialDrawFixture::SetUp();
        const Matrix44 identity = Matrix44::Identity();
        // With identity world, view and projection matrices the quad's positions are already clip
        // coordinates, so -1 to 1 covers the whole target.
        D().SetWorldMatrix(identity, &identity);
        D().SetViewMatrix(identity, &identity);
        D().SetProjectionMatrix(identity);
        // Red 0xC8, green 0x64, blue 0x32, alpha 0xFF. The pixel test expects exactly these bytes
        // wherever no shadow falls.
        D().SetClearColor(0xC86432FF);
        ASSERT_TRUE(D().BeginScene(true, true, false));
        D().SetVertexBuffer(Quad());
        D().SetMaterial(nullptr); // as the shadow manager leaves it
    }
    void TearDown() override
    {
        // The device lets go of its maps before the base fixture is torn down, because they are
        // textures held in the fixture's list.
        D().ReleaseShadowMaps();
        // A failed assertion in SetUp still leads here, possibly with no scene open, hence the
        // check.
        if (D().IsInScene()) D().EndScene();
        MaterialDrawFixture::TearDown();
    }

    // A quad of format 1 over the whole target at depth 0, facing the viewer.
    GFXVertexBuffer* Quad()
    {
        GFXVertexBuffer* buffer = Buffer(1, 6);
        // Eight floats a vertex: position, normal along +z, coordinates. All six vertices are
        // copied in one go, so the array must match the stride of format 1, 32 bytes.
        const float v[6][8] = {{-1, -1, 0, 0, 0, 1, 0, 0}, {1, -1, 0, 0, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 1, 1},
                               {-1, -1, 0, 0, 0, 1, 0, 0}, {1, 1, 0, 0, 0, 1, 1, 1}, {-1, 1, 0, 0, 0, 1, 0, 1}};
        EXPECT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        std::memcpy(buffer->GetLockPointer(), v, sizeof(v));
        buffer->Unlock();
        return buffer;
    }
    // A depth texture of one row; what it holds is what the casters draw into it.
    GFXTexture* DepthMap(uint16_t width)
    {
        GFXTexture* texture = GFXTexture::CreateResource();
        EXPECT_TRUE(texture->CreateImage(GFXTexture::kFormatDepth16, GFXTexture::kUsageRenderTexture, 0, width, 1, 1,
                                         nullptr, 0, 0, 0));
        textures.push_back(texture);
        return texture;
    }
    // The map coordinates of the quad: s and t over the screen, depth 0.5.
    static Matrix44 ScreenToMap()
    {
        // Elements 12 to 14 are the translation. x = -1 gives s = 0 and x = 1 gives s = 1. Element
        // 10 is zeroed so that z has no influence and the depth is 0.5 everywhere.
        Matrix44 m = Matrix44::Identity();
        m.m[0] = 0.5f, m.m[5] = 0.5f, m.m[10] = 0.0f;
        m.m[12] = 0.5f, m.m[13] = 0.5f, m.m[14] = 0.5f;
        return m;
    }
    // One cascade (a depth map, or a colour map with colored) or two, with the settings.
    void Maps(uint32_t cascades, bool colored = false, uint16_t width = 4)
    {
        // Earlier maps go first. Otherwise a test going from two cascades to one would keep the
        // second, and a colour map could stay beside a depth map.
        D().ReleaseShadowMaps();
        for (uint32_t c = 0; c < cascades; ++c)
        {
            GFXTexture* map = colored ? Texture(0xFFFFFFFF, GFXTexture::kFormatRGBA, width)
                                      : DepthMap(width);
            if (colored)
                D().SetShadowColorMap(c, map);
            else
                D().SetShadowDepthMap(c, map);
            D().SetShadowMatrix(c, ScreenToMap());
        }
    }
    // One receiver between a begin and an end, lit by a directional light or a local one.
    bool Receive(bool local = false, bool fade = false, bool soft = false, float bias = 0.0f)
    {
        // Just one of the two is passed on: the direction with a radius of -1, or the position
        // with a radius of 5. The other is null, which is how the device tells the kinds of light
        // apart.
        const Vector3 direction(0.0f, 0.0f, -1.0f), position(1.0f, 2.0f, 3.0f);
        EXPECT_TRUE(D().BeginShadowReceivers(soft));
        // A soft receiver writes alpha only; a hard one writes all four channels, since it has to
        // change the visible colour.
        D().SetColorWriteMask(!soft, !soft, !soft, true);
        D().SetDepthState(true, false);
        const bool result = D().DrawShadowReceiver(false, local ? nullptr : &direction, local ? &position : nullptr,
                                                   local ? 5.0f : -1.0f, bias, fade);
        // The bracket is closed before the result is returned, so a failed draw does not leave the
        // device receiving shadows for the next call.
        EXPECT_TRUE(D().EndShadowReceivers());
        return result;
    }
    std::vector<uint8_t> Pixel(int x)
    {
        // Waits until the draws are finished before the pixel is read back.
        glFinish();
        return ReadPixelRGBA(x, kMiddleY);
    }
};
}

// Draws one receiver per row and compares the program left bound with the expected pair. The light
// direction raises the vertex program by one, 10 to 11 or 12 to 13, while filter, fade and map
// kind change only the fragment program. A filter radius of 0 switches PCF off whatever the sample
// count.
TEST_F(GFXDeviceShadowReceivers, ProgramTable)
{
    struct Case
    {
        const char* name;
        uint32_t    cascades;
        bool        colored;
        uint8_t     pcf;
        float       radius;
        bool        fade, light, local;
        ProgramKey  vertex, fragment; // 0, 0: the generic program
    };
    // The two-cascade rows show what is ignored there: 8 samples, a radius of 1 and fading still
    // give 12 and 15, the cascade pair without light direction.
    const Case cases[] = {
        {"plain", 1, false, 0, 0.0f, false, false, false, 10, 81},
        {"plain, fade", 1, false, 0, 0.0f, true, false, false, 10, 13},
        {"light direction", 1, false, 0, 0.0f, false, true, false, 11, 82},
        {"light direction, fade", 1, false, 0, 0.0f, true, true, false, 11, 24},
        {"PCF 8 with a radius of 0", 1, false, 8, 0.0f, false, false, false, 10, 81},
        {"PCF 4 with a radius of 0", 1, false, 4, 0.0f, true, false, false, 10, 13},
        {"PCF 8", 1, false, 8, 1.0f, false, false, false, 10, 84},
        {"PCF 8, fade, light", 1, false, 8, 1.0f, true, true, false, 11, 50},
        {"PCF 4", 1, false, 4, 1.0f, false, false, false, 10, 83},
        {"PCF 4, light", 1, false, 4, 1.0f, false, true, false, 11, 85},
        {"colour map", 1, true, 0, 0.0f, false, false, false, 10, 87},
        {"colour map, fade, light", 1, true, 0, 0.0f, true, true, false, 11, 68},
        {"colour map, PCF 8", 1, true, 8, 1.0f, false, false, false, 10, 90},
        {"colour map, PCF 4, fade, light", 1, true, 4, 1.0f, true, true, false, 11, 71},
        {"local light ignores PCF", 1, false, 8, 1.0f, false, false, true, 0, 0},
        {"local light, light direction", 1, false, 0, 0.0f, false, true, true, 0, 0},
        {"two cascades", 2, false, 8, 1.0f, true, false, false, 12, 15},
        {"two cascades, light direction", 2, false, 0, 0.0f, false, true, false, 13, 26},
    };
    for (const Case& c : cases)
    {
        // Maps and all settings are set anew for each row, so no row depends on the one before it.
        Maps(c.cascades, c.colored);
        D().SetShadowPCFSamples(c.pcf);
        D().SetShadowFilterRadius(c.radius);
        D().SetShadowLightDirection(c.light ? 1 : 0);
        const uint32_t before = Draws();
        EXPECT_TRUE(Receive(c.local, c.fade)) << c.name;
        EXPECT_EQ(Draws(), before + 1) << c.name;
        // Read after the bracket has closed: ending it leaves the receiver's program bound.
        const uint32_t bound = Ctx()->GetBoundProgram();
        if (c.fragment)
        {
            // Checked apart from the equality below, which would also hold if the pair had never
            // been linked and nothing was bound, 0 on both sides.
            EXPECT_NE(Linked(c.vertex, c.fragment), 0u) << c.name;
            EXPECT_EQ(bound, Linked(c.vertex, c.fragment)) << c.name;
        }
        else
            EXPECT_TRUE(IsGenericProgram(bound)) << c.name;
    }
}

// A single cascade with a local light asks for fragment program 14, or 25 with the light
// direction. Neither can be made, so the receiver still succeeds and is drawn with the generic
// program.
TEST_F(GFXDeviceShadowReceivers, LocalLightsFailOnceAndDrawGeneric)
{
    Maps(1);
    for (uint8_t light : {0, 1})
    {
        D().SetShadowLightDirection(light);
        // A new capture for each setting, so the count below covers the two receivers of this pass
        // only.
        LogCapture log;
        const uint32_t before = Draws();
        for (int receiver = 0; receiver < 2; ++receiver)
        {
            EXPECT_TRUE(Receive(true));
            EXPECT_TRUE(IsGenericProgram(Ctx()->GetBoundProgram()));
        }
        EXPECT_EQ(Draws(), before + 2);
        int failures = 0;
        // The comparison adds 1 for each matching entry and 0 for the others.
        for (const LogCapture::Entry& entry : log.Entries())
            failures += entry.text.find("Could not create special fragment program") != std::string::npos;
        // Two receivers but one message: the failed record stays in the cache and keeps the second
        // receiver from trying again.
        EXPECT_EQ(failures, 1) << int(light);
        const FragmentProgramRecord* record = D().GetFragmentProgramCache(true).Get(light ? 25 : 14);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->shader, kProgramFailed);
    }
}

// Makes programs 13 and 83 beforehand, then lets every further shader fail, so each wanted filter
// has to settle for a simpler program that exists.
TEST_F(GFXDeviceShadowReceivers, FilteredProgramsThatCannotBeMadeFallToTheNextRow)
{
    Maps(1);
    // With a radius of 0 the sample counts below would be ignored and no filtered program would be
    // asked for.
    D().SetShadowFilterRadius(1.0f);
    // One receiver of the fading row makes the generic fragment program of the step before the
    // choice, vertex program 10 and fragment program 13.
    EXPECT_TRUE(Receive(false, true));
    ASSERT_EQ(Ctx()->GetBoundProgram(), Linked(10, 13));
    // Made before failures are switched on; this is the program the 8-sample receiver has to fall
    // back to.
    ASSERT_TRUE(D().CreateSpecialFragmentProgram(83));
    GLES2Recorder gl(true);
    // From here on a pair can be linked only from shaders that exist already, such as 10 with 83.
    gl.SetFailShaderCreation(true); // every program not made yet fails

    struct Case
    {
        uint8_t    pcf;
        bool       fade;
        ProgramKey fragment;
    };
    // Without fading, 8 samples fall to the 4-sample program 83. With fading, both 4 and 8 samples
    // end at the unfiltered fading program 13.
    for (const Case& c : {Case{8, false, 83}, Case{4, true, 13}, Case{8, true, 13}})
    {
        D().SetShadowPCFSamples(c.pcf);
        EXPECT_TRUE(Receive(false, c.fade));
        EXPECT_EQ(Ctx()->GetBoundProgram(), Linked(10, c.fragment)) << int(c.pcf) << " " << c.fade;
        EXPECT_NE(Linked(10, c.fragment), 0u);
    }
    // The plain row without its program draws through the generic one.
    D().SetShadowPCFSamples(0);
    EXPECT_TRUE(Receive());
    const FragmentProgramRecord* plain = D().GetFragmentProgramCache(true).Get(81);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->shader, kProgramFailed);
    // A program that failed leaves a record in the fragment cache but no linked pair, so nothing
    // can bind it by mistake.
    EXPECT_FALSE(D().GetLinkedProgramCache(true).Get(LinkedProgramKey{10, 81}));
}

// A skinned vertex key is a base plus the number of influences: 17 without and 21 with the light
// direction for one cascade, so two influences give 19 and 23. The fragment keys stay those of
// unskinned receivers.
TEST_F(GFXDeviceShadowReceivers, SkinnedReceiversAddTheInfluencesToTheVertexKey)
{
    const Matrix44 bones[2] = {Matrix44::Identity(), Matrix44::Identity()};
    // The list takes the addresses of the matrices, so the array has to outlive the draws.
    D().GetBoneMatrices().Add(&bones[0]);
    D().GetBoneMatrices().Add(&bones[1]);
    GFXVertexBuffer* buffer = Buffer(2, 3);
    const SkinVertex v[3] = {{{-1, -1, 0}, {0, 0, 1}, {0, 0}, {128, 127, 0, 0}, {0, 1, 0, 0}},
                             {{1, -1, 0}, {0, 0, 1}, {1, 0}, {128, 127, 0, 0}, {0, 1, 0, 0}},
                             {{1, 1, 0}, {0, 0, 1}, {1, 1}, {128, 127, 0, 0}, {0, 1, 0, 0}}};
    ASSERT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    std::memcpy(buffer->GetLockPointer(), v, sizeof(v));
    buffer->Unlock();
    buffer->LimitInfluences(4);
    // The vertices use two weights, so a limit of 4 changes nothing and the count is 2. The keys
    // below rest on this number.
    ASSERT_EQ(buffer->GetInfluenceCount(), 2);
    D().SetVertexBuffer(buffer);

    Maps(1);
    D().SetShadowLightDirection(0);
    EXPECT_TRUE(Receive());
    EXPECT_EQ(Ctx()->GetBoundProgram(), Linked(2 + 17, 81));
    D().SetShadowLightDirection(1);
    EXPECT_TRUE(Receive());
    EXPECT_EQ(Ctx()->GetBoundProgram(), Linked(2 + 21, 82));
    EXPECT_NE(Linked(2 + 21, 82), 0u);

    // Two cascades ask for vertex programs 27 and 31, which this device does not have: the
    // receiver is counted and nothing is bound to draw it.
    Maps(2);
    for (uint8_t light : {0, 1})
    {
        D().SetShadowLightDirection(light);
        const uint32_t before = Draws();
        EXPECT_TRUE(Receive());
        EXPECT_EQ(Draws(), before + 1);
        EXPECT_EQ(Ctx()->GetBoundProgram(), 0u) << int(light);
        // No record at all, unlike a program that was tried and failed, which leaves one marked
        // kProgramFailed.
        EXPECT_EQ(D().GetVertexProgramCache(true).Get(light ? 31 : 27), nullptr);
    }
}

// Opens and closes the bracket once soft and once hard without drawing, and reads the stored
// states in between. Soft receivers add to the target (one, one). Hard ones multiply it, since the
// factors zero and source colour leave destination times source.
TEST_F(GFXDeviceShadowReceivers, TheBracketStoresItsStateAndFlag)
{
    typedef GFXDeviceContext C;
    Maps(1);
    struct Case
    {
        bool     soft;
        uint32_t source, destination;
    };
    for (const Case& c : {Case{true, C::kBlendOne, C::kBlendOne}, Case{false, C::kBlendZero, C::kBlendSourceColor}})
    {
        // On the second pass this also shows that the first bracket cleared its flag.
        EXPECT_FALSE(D().IsReceivingShadows());
        ASSERT_TRUE(D().BeginShadowReceivers(c.soft));
        EXPECT_TRUE(D().IsReceivingShadows());
        EXPECT_EQ(State(C::kStateBlendEnable), 1u);
        EXPECT_EQ(State(C::kStateBlendSource), c.source) << c.soft;
        EXPECT_EQ(State(C::kStateBlendDestination), c.destination) << c.soft;
        EXPECT_EQ(State(C::kStateDepthBiasEnable), 1u);
        // The bias is a float kept in an integer state, so its bits are compared and not its
        // value.
        EXPECT_EQ(State(C::kStateDepthBias), Bits(-1.0f));
        EXPECT_EQ(State(25), 0x4000000u);
        EXPECT_EQ(State(27), 256u) << "fog off";
        EXPECT_EQ(State(C::kStateCullEnable), 1u);
        EXPECT_EQ(State(C::kStateAlphaTest), 0u);
        EXPECT_EQ(State(C::kStateDepthWrite), 0u);
        EXPECT_EQ(State(C::kStateLighting), 0u);
        // The first cascade's map is bound as soon as the bracket opens, before any receiver is
        // drawn.
        EXPECT_EQ(Ctx()->GetTextureStage(0).texture, D().GetShadowDepthMap(0)->GetDeviceImage());
        EXPECT_TRUE(D().EndShadowReceivers());
        EXPECT_FALSE(D().IsReceivingShadows());
    }
}

TEST_F(GFXDeviceShadowReceivers, CascadeMapsTakeTheFirstStagesAndUnbindTheRest)
{
    typedef GFXDeviceContext C;
    // Two cascades, the second a colour-encoded map.
    D().SetShadowDepthMap(0, DepthMap(1));
    D().SetShadowColorMap(1, Texture());
    D().SetShadowMatrix(0, ScreenToMap());
    Matrix44 second = ScreenToMap();
    // A different depth translation from the first matrix, so that mixed-up cascades would show in
    // the depth row below.
    second.m[14] = 0.25f;
    D().SetShadowMatrix(1, second);
    // A depth map and a colour map count alike as cascades.
    ASSERT_EQ(D().GetShadowCascadeCount(), 2u);
    ASSERT_TRUE(D().BeginShadowReceivers(false));
    const GFXTextureStage& s0 = Ctx()->GetTextureStage(0);
    const GFXTextureStage& s1 = Ctx()->GetTextureStage(1);
    EXPECT_EQ(s0.texture, D().GetShadowDepthMap(0)->GetDeviceImage());
    EXPECT_EQ(s1.texture, D().GetShadowColorMap(1)->GetDeviceImage());
    for (const GFXTextureStage* s : {&s0, &s1})
    {
        EXPECT_EQ(s->wrapS, uint32_t(C::kWrapClamp));
        EXPECT_EQ(s->minFilter, uint32_t(C::kMinFilterNoMipmap));
        EXPECT_EQ(s->magFilter, uint32_t(C::kMagFilterNearest));
    }
    EXPECT_EQ(s1.colorOperation, 4u);
    EXPECT_EQ(s1.colorArgument1, 9u);
    EXPECT_EQ(s1.alphaArgument1, 6u);

    // The receiver draws each cascade's coordinates through its matrix, a row per coordinate.
    D().SetShadowLightDirection(1);
    const Vector3 direction(0.0f, 0.0f, -1.0f);
    EXPECT_TRUE(D().DrawShadowReceiver(false, &direction, nullptr, -1.0f, 0.0f, false));
    EXPECT_EQ(Ctx()->GetBoundProgram(), Linked(13, 26));
    for (uint32_t i = 0; i < 2; ++i)
    {
        const GFXTextureStage& s = Ctx()->GetTextureStage(i);
        EXPECT_EQ(s.texCoordSource, uint32_t(C::kTexCoordSourceProjective));
        // The stage keeps the matrix by rows: element 3 ends the s row and holds the matrix's
        // m[12], element 11 ends the depth row and holds m[14].
        EXPECT_EQ(s.texGenMatrix[3], 0.5f) << "s = 0.5 x + 0.5";
        EXPECT_EQ(s.texGenMatrix[11], i == 0 ? 0.5f : 0.25f) << "the depth row";
    }
    EXPECT_TRUE(D().EndShadowReceivers());

    // A map set on a later stage unbinds every stage after it, and leaves the earlier ones.
    const uint32_t units = D().GetCaps().maxTextureUnits < 8 ? D().GetCaps().maxTextureUnits : 8;
    // More than three units leave at least two stages after stage 1 to check.
    ASSERT_GT(units, 3u);
    // 77 is only a marker. Stage 0 has to keep it, stage 1 gets the map, and stages 2 and up go to
    // 0.
    for (uint32_t i = 0; i < units; ++i) Ctx()->GetTextureStage(i).texture = 77;
    D().SetShadowDepthMapStage(0, 1);
    EXPECT_EQ(Ctx()->GetTextureStage(0).texture, 77u);
    EXPECT_EQ(Ctx()->GetTextureStage(1).texture, D().GetShadowDepthMap(0)->GetDeviceImage());
    for (uint32_t i = 2; i < units; ++i) EXPECT_EQ(Ctx()->GetTextureStage(i).texture, 0u) << i;
    // Takes the markers out again so that no later step meets a texture name that was never
    // created.
    for (uint32_t i = 0; i < units; ++i) Ctx()->GetTextureStage(i).texture = 0;
}

// A world matrix scaled by -1 in x mirrors the quad and turns its winding round, so the culled
// face has to switch from back to front for the same side to stay visible.
TEST_F(GFXDeviceShadowReceivers, CullingFollowsTheWorldMatrixAndNoMapDrawsNothing)
{
    typedef GFXDeviceContext C;
    Maps(1);
    struct Case
    {
        float    scaleX;
        uint32_t face;
    };
    for (const Case& c : {Case{1.0f, C::kCullBack}, Case{-1.0f, C::kCullFront}})
    {
        Matrix44 world = Matrix44::Identity();
        world.m[0] = c.scaleX;
        D().SetWorldMatrix(world, &world);
        EXPECT_TRUE(Receive());
        EXPECT_EQ(State(C::kStateCullFace), c.face) << c.scaleX;
    }

    D().ReleaseShadowMaps();
    const uint32_t before = Draws();
    // Without a map the whole bracket still reports success; only the draw is left out.
    EXPECT_TRUE(Receive());
    EXPECT_EQ(Draws(), before);
}

// Draws three receivers with different settings and reads back the constants each one sent. The
// same slot has different contents by program: kCustom0 + 1 holds fade and bias for one cascade
// but the split distances for two.
TEST_F(GFXDeviceShadowReceivers, ConstantsOfTheReceiverPrograms)
{
    D().SetShadowColor(0x336699FF);
    D().SetShadowFadeDistances(10.0f, 30.0f);
    // Splits at 5, 10, 15 and 20.
    for (uint32_t i = 0; i < 4; ++i) D().SetShadowSplitDistance(i, float(i + 1) * 5.0f);
    ConstantSnapshot constants;
    float v[4];
    // The assertion returns from the lambda only, so one missing constant is reported and the
    // remaining ones are still checked.
    auto expect = [&](uint8_t uniform, std::vector<float> want, const char* what) {
        ASSERT_TRUE(constants.Get(true, uniform, v)) << what;
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(v[k], want[k]) << what << " component " << k;
    };

    // PCF 8 with the light direction, over a map 4 texels wide.
    Maps(1, false, 4);
    D().SetShadowPCFSamples(8);
    D().SetShadowFilterRadius(2.0f);
    D().SetShadowLightDirection(1);
    // Cleared before each receiver, so the values read afterwards come from that receiver and not
    // from an earlier one.
    constants.Clear();
    EXPECT_TRUE(Receive(false, false, false, 0.125f));
    // The filter radius of 2 texels divided by the map width of 4: the offsets are in map
    // coordinates.
    const float r = 0.5f;
    expect(kCustom0 + 0, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f}, "shadow colour");
    // The fade constant is the start and one over the span: 30 - 10 = 20 gives 1/20. The last
    // component is the bias passed to Receive.
    expect(kCustom0 + 1, {10.0f, 1.0f / 20.0f, 0.0f, 0.125f}, "fade and bias");
    expect(kCustom0 + 2, {r, 2.0f, -1.0f, 0.25f}, "radius");
    expect(kCustom0 + 4, {-r, r, 0.0f, 0.0f}, "second offset");
    expect(kCustom0 + 6, {0.0f, 2 * r, 0.0f, 0.0f}, "fourth offset");
    // The direction (0, 0, -1) is sent negated, pointing from the surface to the light.
    expect(kLight0Dir, {0.0f, 0.0f, 1.0f, 0.0f}, "toward the light");

    // Equal fade distances give no fade scale.
    D().SetShadowFadeDistances(10.0f, 10.0f);
    D().SetShadowPCFSamples(0);
    D().SetShadowLightDirection(0);
    constants.Clear();
    EXPECT_TRUE(Receive(false, true));
    // The span 10 - 10 is 0; the scale is sent as 0 where one over the span would be infinite.
    expect(kCustom0 + 1, {10.0f, 0.0f, 0.0f, 0.0f}, "no fade span");
    expect(kCustom0 + 2, {1.0f, 0.001f, 0.1f, -0.5f}, "plain row");

    // Two cascades: the split distances, and no direction for a local light.
    Maps(2);
    D().SetShadowLightDirection(1);
    constants.Clear();
    EXPECT_TRUE(Receive(true));
    // With two cascades a local light keeps the cascade pair and does not drop to the generic
    // program as it does with one.
    EXPECT_EQ(Ctx()->GetBoundProgram(), Linked(13, 26));
    expect(kCustom0 + 1, {5.0f, 10.0f, 15.0f, 20.0f}, "splits");
    expect(kCustom0 + 3, {1.0f, 0.0f, 0.1f, -0.5f}, "cascade constants");
    // A local light passes no direction, and zeros are sent in its place so that no earlier
    // direction lingers.
    expect(kLight0Dir, {0.0f, 0.0f, 0.0f, 0.0f}, "local light");
}

TEST_F(GFXDeviceShadowReceivers, HardShadowMultipliesTheFrameByTheShadowColour)
{
    // A map of two texels drawn as the casters would draw it: the left texel holds a nearer
    // occluder (0.25) than the receiver's depth of 0.5, the right one nothing (1).
    GFXTexture* color = CreateRenderTexture(2, 1);
    GFXTexture* depth = GFXTexture::CreateResource();
    textures.push_back(color);
    textures.push_back(depth);
    ASSERT_TRUE(depth->CreateImage(GFXTexture::kFormatDepth16, GFXTexture::kUsageRenderTexture, 0, 2, 1, 1, nullptr, 0,
                                   0, 0));
    uint32_t rtt = 0;
    ASSERT_TRUE(D().CreateRTT(color, depth, 0, rtt));
    ASSERT_TRUE(D().BeginRTT(rtt));
    // Leaves both texels at the far depth 1; the left one is overwritten below.
    D().Clear(false, true, false, true, 0, true, true, true, true);
    // The box and the test are saved because the next calls go to GL directly, past the device.
    // Whatever they change has to be put back for later draws.
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    // A clear respects the scissor box, so only the left texel gets 0.25.
    glScissor(0, 0, 1, 1);
    glClearDepthf(0.25f);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Back to the far depth, or later depth clears would fill with 0.25.
    glClearDepthf(1.0f);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissored) glDisable(GL_SCISSOR_TEST);
    // The target is closed before its depth texture is sampled; GL leaves reading a texture that
    // is also being rendered to undefined.
    ASSERT_TRUE(D().EndRTT());
    D().SetShadowDepthMap(0, depth);
    D().SetShadowMatrix(0, ScreenToMap());
    D().SetShadowColor(0x80402000);
    const std::vector<uint8_t> before = Pixel(kLeftX);
    // Shows that the cleared frame survived the switch to the texture target and back.
    ASSERT_EQ(before, (std::vector<uint8_t>{0xC8, 0x64, 0x32, 0xFF}));
    EXPECT_TRUE(Receive());
    EXPECT_EQ(Ctx()->GetBoundProgram(), Linked(10, 81));
    const std::vector<uint8_t> shadowed = Pixel(kLeftX), lit = Pixel(kRightX);
    // The frame times the shadow colour: 200 * 128 / 255 is about 100.4. The tolerance allows for
    // rounding to whole bytes.
    EXPECT_NEAR(shadowed[0], 0xC8 * 0x80 / 255.0, 1.5);
    EXPECT_NEAR(shadowed[1], 0x64 * 0x40 / 255.0, 1.5);
    EXPECT_NEAR(shadowed[2], 0x32 * 0x20 / 255.0, 1.5);
    // Exact, because an unshadowed pixel is multiplied by one.
    EXPECT_EQ(lit[0], 0xC8);
    EXPECT_EQ(lit[1], 0x64);
    EXPECT_EQ(lit[2], 0x32);
    // The map is the depth texture of the render target, so the device drops it before the target
    // is destroyed.
    D().ReleaseShadowMaps();
    D().DestroyRTT(rtt);
}
