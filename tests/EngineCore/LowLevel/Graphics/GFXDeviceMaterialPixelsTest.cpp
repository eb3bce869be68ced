// Whole material draws on Mesa, checked by the centre pixel against the lighting, fog, effect
// and depth formulas, and a sweep of generated draws that must all bind and draw.
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <sstream>
#include "MaterialDrawFixture.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterialMapParams.h"
#include "support/GFXTestObjects.h"

namespace
{
// The centre of a target 1024 pixels wide. Clip x = 0 falls on column 512, which the skinning test
// relies on when it checks that the quad has moved away.
constexpr int kCentreX = 512, kCentreY = 300;

// Draws a quad with the fixture's material and compares one pixel with a colour worked out by
// hand. Quad fills the vertices, Draw runs the set-up, the draw and the read-back, and ExpectColor
// compares the channels. The scene opened by the first Draw is closed in TearDown, so a test may
// draw repeatedly and change just one setting in between.
class GFXDeviceMaterialPixels : public MaterialDrawFixture
{
protected:
    // A quad of format 1 (position, normal, coordinates) over the whole target at depth z,
    // facing the viewer, or a part of it.
    GFXVertexBuffer* Quad(float z = 0.0f, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1)
    {
        GFXVertexBuffer* buffer = Buffer(1, 6);
        // Two triangles of three vertices, eight floats each. The array is copied as it stands, 6
        // * 32 = 192 bytes, so its columns must match the layout of buffer format 1.
        const float v[6][8] = {{x0, y0, z, 0, 0, 1, 0, 0}, {x1, y0, z, 0, 0, 1, 1, 0}, {x1, y1, z, 0, 0, 1, 1, 1},
                               {x0, y0, z, 0, 0, 1, 0, 0}, {x1, y1, z, 0, 0, 1, 1, 1}, {x0, y1, z, 0, 0, 1, 0, 1}};
        EXPECT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        std::memcpy(buffer->GetLockPointer(), v, sizeof(v));
        buffer->Unlock();
        return buffer;
    }
    // Runs one material draw of the bound buffers over the given clear colour and reads the
    // pixel back; empty when a step refused the draw. The frame stays open from the first draw
    // to the end of the test, so lights, fog and bindings stay as the test set them.
    std::vector<uint8_t> Draw(uint32_t clear = 0x000000FF, int x = kCentreX, int y = kCentreY)
    {
        // Only the first draw opens the scene. Later ones clear the open scene instead, so each
        // draw starts from its own clear colour without losing what the test has bound.
        if (!D().IsInScene())
        {
            D().SetClearColor(clear);
            EXPECT_TRUE(D().BeginScene(true, true, false));
        }
        else
            D().Clear(true, true, false, true, clear, true, true, true, true);
        D().UpdateViewport(1.0f);
        std::vector<uint8_t> pixel;
        const bool steps = Steps();
        // The keys must be taken before ResetDrawState, which zeroes the records they are computed
        // from. They are taken for a refused draw too, so that the sweep below can name the
        // programs that failed.
        lastKeys[0] = D().ComputeGenericVertexProgramKey(V());
        lastKeys[1] = D().ComputeGenericFragmentProgramKey(F());
        if (steps)
        {
            D().DrawPrimitives();
            g_gles2.Finish();
            pixel = ReadPixelRGBA(x, y);
        }
        // Runs for refused draws as well, so a half-finished set-up does not reach the next one.
        D().ResetDrawState();
        return pixel;
    }
    void TearDown() override
    {
        // The scene has to be closed while the device still exists, hence before the base class
        // tears down.
        if (D().IsInScene()) D().EndScene();
        MaterialDrawFixture::TearDown();
    }
    ProgramKey lastKeys[2] = {0, 0};
    void ExpectColor(const std::vector<uint8_t>& pixel, float r, float g, float b, const char* what, float tolerance = 2.0f)
    {
        // A refused draw gives an empty vector, and this check keeps the indexing below from
        // reading past its end. ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(pixel.size(), 4u) << what << ": not drawn";
        // The tolerance is in steps of 1/255, so the default of 2 allows for rounding in the
        // shader and in the target.
        EXPECT_NEAR(pixel[0], r * 255.0f, tolerance) << what;
        EXPECT_NEAR(pixel[1], g * 255.0f, tolerance) << what;
        EXPECT_NEAR(pixel[2], b * 255.0f, tolerance) << what;
    }
};

// Takes one byte of a colour as 0 to 1. Red is at shift 24, green at 16, blue at 8 and alpha at 0,
// so Channel(0x80C040FF, 16) is 0xC0 / 255, about 0.753. Shift 0 also converts a bare byte.
float Channel(uint32_t color, int shift) { return float((color >> shift) & 0xFF) / 255.0f; }
}

TEST_F(GFXDeviceMaterialPixels, EmissiveAndOneDirectionalLight)
{
    material->SetEmissive(0x20304000);
    D().SetVertexBuffer(Quad());
    // The emissive colour is doubled: red 0x20 is 32 and comes out as 64, green as 96 and blue as
    // 128.
    ExpectColor(Draw(), 2 * Channel(0x20, 0), 2 * Channel(0x30, 0), 2 * Channel(0x40, 0), "unlit emissive");

    // 2 (E + max(n.l, 0) c m), per vertex and per pixel alike.
    material->SetDiffuse(0x404040FF);
    // The light points along -z and the quad's normal along +z, so n.l is 1 and drops out of the
    // expected values. Red is 2 * (0.1255 + 0.502 * 0.251), about 0.503, or 128 of 255.
    Directional(0x80FF40FF, 0.0f, 0.0f, -1.0f);
    const float expected[3] = {2 * (Channel(0x20, 0) + Channel(0x80, 0) * Channel(0x40, 0)),
                               2 * (Channel(0x30, 0) + 1.0f * Channel(0x40, 0)),
                               2 * (Channel(0x40, 0) + Channel(0x40, 0) * Channel(0x40, 0))};
    ExpectColor(Draw(), expected[0], expected[1], expected[2], "per vertex");
    material->SetPerPixelLighting(true);
    D().SetPerPixelAllowed(1);
    // The normal is the same at all six vertices, so interpolating the lighting or computing it
    // per pixel has to give the same colour.
    ExpectColor(Draw(), expected[0], expected[1], expected[2], "per pixel");
    EXPECT_EQ(F().directionalLights, 0) << "records cleared after the draw";
}

TEST_F(GFXDeviceMaterialPixels, DistanceFog)
{
    material->SetEmissive(0x40404000);
    D().SetVertexBuffer(Quad());
    D().SetFogOn(1);
    D().SetFogValue(&GFXFogSettings::density, 0.5f);
    D().SetFogValue(&GFXFogSettings::distanceFog, 1);
    D().SetFogValue(&GFXFogSettings::color, 0xFF0000FF);
    D().SetFogValue(&GFXFogSettings::distanceStart, 0.0f);
    // f is the share of the material colour that is left: exp(-0.5), about 0.607. With c about
    // 0.502, red is 0.393 + 0.304, about 0.698 or 178 of 255, and green and blue are 0.304, about
    // 78.
    const float f = std::exp(-0.5f * 1.0f); // w = 1 with the identity projection
    const float c = 2 * Channel(0x40, 0);
    ExpectColor(Draw(), (1 - f) * 1.0f + f * c, f * c, f * c, "fog");
}

TEST_F(GFXDeviceMaterialPixels, CutOutBelowTheReferenceIsDiscarded)
{
    material->SetEmissive(0x80808000);
    // Alpha 0x40 is below the threshold 0x80, so the pixel is dropped and the blue clear colour
    // stays. Alpha 0xC0 further down is above it, and the white map comes through.
    material->SetEffectMap0Texture(Texture(0xFFFFFF40));
    material->SetAlphaMode(1);
    material->SetOpacityThreshold(0x80);
    D().SetVertexBuffer(Quad());
    ExpectColor(Draw(0x0000FFFF), 0, 0, 1, "discarded");
    material->SetEffectMap0Texture(Texture(0xFFFFFFC0));
    ExpectColor(Draw(0x0000FFFF), 1, 1, 1, "kept");
}

TEST_F(GFXDeviceMaterialPixels, EffectModes)
{
    // The alpha of b is 0x80 so that mode 4, which weights by it, really mixes: at 0 or 0xFF one
    // of the two maps would vanish from the result.
    const uint32_t a = 0x80C040FF, b = 0x4080FF80;
    material->SetEmissive(0x80808000); // vColor 0.5: the doubling gives the plain mix
    material->SetEffectMap0Texture(Texture(a));
    material->SetEffectMap1Texture(Texture(b));
    D().SetVertexBuffer(Quad());
    const float e = 2 * Channel(0x80, 0);
    for (uint8_t mode : {1, 2, 3, 4, 6})
    {
        material->SetType(mode);
        if (mode == 3)
        {
            // Blend by the vertex colour's alpha: opaque colours keep effect map 0.
            GFXVertexBuffer* colours = Buffer(3, 6);
            ASSERT_TRUE(colours->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
            // Four bytes of 0xFF for each of the six vertices: opaque white. The alpha of 1 makes
            // mode 3 keep effect map 0, as the expected value below assumes.
            std::memset(colours->GetLockPointer(), 0xFF, 6 * 4);
            colours->Unlock();
            D().SetColorBuffer(colours);
        }
        else
            D().SetColorBuffer(nullptr);
        float out[3];
        for (int i = 0; i < 3; ++i)
        {
            // i runs over red, green and blue at shifts 24, 16 and 8; wb is the alpha of effect
            // map 1.
            const float ca = Channel(a, 24 - 8 * i), cb = Channel(b, 24 - 8 * i), wb = Channel(b, 0);
            switch (mode)
            {
            case 1: out[i] = ca; break;
            case 2: out[i] = ca * cb; break;
            case 3: out[i] = ca; break;
            // For red this is 0.502 * 0.251 + 0.498 * 0.502, about 0.376, which is 96 of 255 after
            // the factor e.
            case 4: out[i] = wb * cb + (1 - wb) * ca; break;
            // Mode 6 adds the maps and stops at 1: green is 192 + 128 = 320 of 255 and so becomes
            // 1.
            default: out[i] = std::min(ca + cb, 1.0f); break;
            }
            // e is 2 * 128 / 255, slightly above 1, so a full channel has to be clamped again to
            // match what the target can store.
            out[i] = std::min(out[i] * e, 1.0f);
        }
        const std::string what = "mode " + std::to_string(mode);
        ExpectColor(Draw(), out[0], out[1], out[2], what.c_str());
    }
}

TEST_F(GFXDeviceMaterialPixels, DepthToColourUnpacksToTheClipDepth)
{
    D().SetVertexBuffer(Quad(0.3f));
    D().SetDrawParameter(&GFXDrawParameters::depthToColor, 1);
    const std::vector<uint8_t> pixel = Draw();
    ASSERT_EQ(pixel.size(), 4u);
    // The depth is spread over the four bytes in powers of 255: 255, 255^2 = 65025, 255^3 and
    // 255^4. Clip z 0.3 maps to 0.5 * 0.3 + 0.5 = 0.65, and the tolerance is one step of the first
    // byte.
    const double depth = pixel[0] / 255.0 + pixel[1] / 65025.0 + pixel[2] / 16581375.0 + pixel[3] / 4228250625.0;
    EXPECT_NEAR(depth, 0.5 * 0.3 + 0.5, 1.0 / 255.0);
}

TEST_F(GFXDeviceMaterialPixels, SkinnedInTheProgramAndOnTheProcessorLandAlike)
{
    material->SetEmissive(0x80808000);
    Matrix44 bone = Matrix44::Identity();
    // Element 12 is the x translation, so the bone shifts the quad right by 0.5 in clip space.
    bone.m[12] = 0.5f;
    D().GetBoneMatrices().Add(&bone);
    GFXVertexBuffer* skinned = Buffer(2, 6);
    // Must match buffer format 2 byte for byte, as the array is copied whole: 12 + 12 + 8 + 4 + 4
    // = 40 bytes. Weight 255 on the first of four bones, index 0, gives that bone full influence.
    struct V { float p[3], n[3], uv[2]; uint8_t w[4], i[4]; };
    const float s = 0.2f;
    const V quad[6] = {{{-s, -s, 0}, {0, 0, 1}, {0, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}},
                       {{s, -s, 0}, {0, 0, 1}, {1, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}},
                       {{s, s, 0}, {0, 0, 1}, {1, 1}, {255, 0, 0, 0}, {0, 0, 0, 0}},
                       {{-s, -s, 0}, {0, 0, 1}, {0, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}},
                       {{s, s, 0}, {0, 0, 1}, {1, 1}, {255, 0, 0, 0}, {0, 0, 0, 0}},
                       {{-s, s, 0}, {0, 0, 1}, {0, 1}, {255, 0, 0, 0}, {0, 0, 0, 0}}};
    ASSERT_TRUE(skinned->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    std::memcpy(skinned->GetLockPointer(), quad, sizeof(quad));
    skinned->Unlock();
    D().SetVertexBuffer(skinned);
    // The column where the quad's centre lands: 1.5 * 0.5 * 1024 = 768. The shifted quad covers x
    // from 0.3 to 0.7, so column 512 must show the clear colour; an unskinned quad would cover it.
    const int moved = int((0.5f + 1.0f) * 0.5f * 1024);
    const uint32_t uniforms = D().GetCaps().maxVertexUniforms;
    for (bool inProgram : {true, false})
    {
        // A limit of 1 uniform leaves no room for bone matrices, which forces skinning on the
        // processor. The real limit keeps it in the vertex program, and both ways must light the
        // same pixels.
        D().GetCapsForUpdate().maxVertexUniforms = inProgram ? uniforms : 1;
        const char* what = inProgram ? "in the program" : "on the processor";
        ExpectColor(Draw(0x0000FFFF, moved, kCentreY), 1, 1, 1, what);
        ExpectColor(Draw(0x0000FFFF, kCentreX, kCentreY), 0, 0, 1, what);
    }
}

// 300 random material records, each drawn with the generated programs of its keys. Nearly every
// record compiles programs of its own, so the records are drawn in twenty parts of 15, each within
// a minute on a cold shader cache; every part replays the whole random stream and draws its own
// records.
class GFXDeviceGeneratedDraws : public GFXDeviceMaterialPixels, public ::testing::WithParamInterface<int>
{
public:
    // kRecords has to stay a multiple of kRecordsPerPart. The number of parts is an integer
    // division, so the records of a remainder would belong to no part and go undrawn.
    static constexpr int kRecords = 300, kRecordsPerPart = 15;
};

TEST_P(GFXDeviceGeneratedDraws, AllBind)
{
    ASSERT_GE(D().GetCaps().maxTextureUnits, 4u);
    // The seed is fixed, and the values are cut down with a plain modulo instead of a library
    // distribution, whose results may differ between implementations. Record numbers therefore
    // mean the same material in each run.
    std::mt19937 random(26);
    auto chance = [&random](int percent) { return int(random() % 100) < percent; };
    auto pick = [&random](uint32_t count) { return uint32_t(random() % count); };
    GFXTexture* rgba = Texture(0xFFFFFF80);
    GFXTexture* rgb = Texture(0x808080FF, GFXTexture::kFormatRGB);
    GFXTexture* lightmap = Texture(0x404040FF);
    GFXVertexBuffer* colours = Buffer(3, 6);
    GFXVertexBuffer* tangents = Buffer(4, 6);
    GFXVertexBuffer* coords = Buffer(11, 6);
    const uint8_t formats[] = {1, 9, 2, 8, 14};
    GFXVertexBuffer* vertexBuffers[5];
    for (int i = 0; i < 5; ++i) vertexBuffers[i] = Buffer(formats[i], 6);
    Matrix44 bone = Matrix44::Identity();
    // An identity bone for the skinned vertex formats, so skinning has a matrix to read.
    D().GetBoneMatrices().Add(&bone);

    int failures = 0;
    for (int record = 0; record < kRecords; ++record)
    {
        // A new material for each record keeps the settings of the previous one from carrying
        // over, since several setters below are called only by chance.
        GFXMaterial* m = Material();
        m->SetType(uint8_t(pick(11)));
        if (chance(80)) m->SetEffectMap0Texture(chance(50) ? rgba : rgb);
        if (chance(60)) m->SetEffectMap1Texture(chance(50) ? rgba : rgb);
        if (chance(40)) m->SetNormalMapTexture(chance(50) ? rgba : rgb);
        if (chance(40)) m->SetSpecularMapTexture(rgb);
        m->SetPerPixelLighting(chance(50));
        m->SetUseVertexColors(chance(30));
        m->SetVertexColorMode(chance(50) ? 2 : 0);
        m->SetAlphaMode(uint8_t(pick(4)));
        m->SetToonLighting(chance(20));
        m->SetFresnelAlpha(chance(20));
        if (chance(15)) m->SetInverseFresnelAlpha(true);
        m->SetFresnelColor(chance(30) ? 0x8080FF80 : 0);
        m->SetVertexAlpha(chance(20));
        m->SetAdditive(chance(15));
        m->SetNormalMapUsesEffectUV(chance(30));
        m->SetSpecularMapUsesEffectUV(chance(30));
        m->SetSpecular(chance(50) ? 0xFFFFFFFF : 0x000000FF);
        m->SetDiffuse(chance(90) ? 0x808080FF : 0x000000FF);
        m->SetOpacityThreshold(uint8_t(pick(256)));
        // pick runs only when the chance came up and the parameters were created, so the number of
        // random values used varies with the record. Adding, removing or moving a random call
        // changes what all later records contain.
        if (chance(40) && m->CreateEffectMap0Params()) m->GetEffectMap0Params()->texGenMode = uint8_t(pick(9));
        if (chance(30) && m->CreateEffectMap1Params()) m->GetEffectMap1Params()->texGenMode = uint8_t(pick(9));
        if (chance(20)) m->SetFloatParameter(0, 0.5f);
        D().SetMaterial(m);

        D().SetVertexBuffer(vertexBuffers[pick(5)]);
        D().SetColorBuffer(chance(40) ? colours : nullptr);
        D().SetTangentBuffer(chance(50) ? tangents : nullptr);
        // One random value decides both the coordinates and the texture, so a lightmap comes with
        // its coordinate buffer.
        const bool lightmapped = chance(40);
        D().SetLightmapCoordinateBuffer(lightmapped ? coords : nullptr);
        D().SetLightmapTexture(lightmapped ? lightmap : nullptr);
        D().ClearLights();
        // pick runs once, in the loop's initialiser, and gives 0 to 3 lights of each sort; the
        // priority chance in the next two loops is taken anew for each light.
        for (uint32_t i = pick(4); i > 0; --i) Directional();
        for (uint32_t i = pick(4); i > 0; --i) Point(chance(50) ? GFXLightRecord::kFlagPriority : 0);
        for (uint32_t i = pick(4); i > 0; --i) Secondary(chance(50) ? GFXLightRecord::kFlagPriority : 0);
        D().SetPerPixelAllowed(chance(60));
        D().SetDrawParameter(&GFXDrawParameters::additionalPass, chance(25));
        // Fog as the renderer sets it: on only with the distance or the height byte.
        const bool fog = chance(40);
        D().SetFogOn(fog);
        D().SetFogValue(&GFXFogSettings::density, 0.2f);
        D().SetFogValue(&GFXFogSettings::distanceFog, fog && chance(60));
        // Reads back the distance byte set just above, so the order matters. With fog on and no
        // distance fog, height fog is forced on, which leaves no record with fog on and both bytes
        // clear.
        D().SetFogValue(&GFXFogSettings::heightFog, fog && (!D().GetFog().distanceFog || chance(50)));
        D().SetFogValue(&GFXFogSettings::option3, chance(50));

        // Has to stay below the last random call of the record: a part that skipped earlier would
        // use fewer values and build different records. Record 47, for example, belongs to part 47
        // / 15 = 3.
        if (record / kRecordsPerPart != GetParam()) continue;
        // Checks that the draw was accepted, not its colour. The two program keys are printed in
        // hex to identify the failing combination.
        if (Draw().empty())
        {
            ++failures;
            std::ostringstream keys;
            keys << std::hex << lastKeys[0] << " " << lastKeys[1];
            ADD_FAILURE() << "record " << record << " did not bind: " << keys.str();
        }
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, GFXDeviceGeneratedDraws,
                         ::testing::Range(0, GFXDeviceGeneratedDraws::kRecords / GFXDeviceGeneratedDraws::kRecordsPerPart));

// The reset after a draw clears what the draw's set-up derived and keeps what the caller set
// for the following passes; a 2D overlay drawn after a fogged, lit, translucent material draw
// draws its own colour, and its end lets the material go.
TEST_F(GFXDeviceMaterialPixels, ResetAndTheOverlayAfterAMaterialDraw)
{
    material->SetEmissive(0x40404000);
    material->SetDiffuse(0x808080FF);
    material->SetOpacity(0x80);
    Directional(0xFFFFFFFF);
    D().SetFogOn(1);
    D().SetFogValue(&GFXFogSettings::density, 0.5f);
    D().SetFogValue(&GFXFogSettings::distanceFog, 1);
    D().SetFogValue(&GFXFogSettings::color, 0xFF0000FF);
    D().SetFogValue(&GFXFogSettings::distanceStart, 0.0f);
    GFXVertexBuffer* colours = Buffer(3, 6);
    ASSERT_TRUE(colours->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    std::memset(colours->GetLockPointer(), 0xFF, 6 * 4);
    colours->Unlock();
    D().SetColorBuffer(colours);
    D().SetVertexBuffer(Quad());
    // A reference to the device's own parameters, so the sum checked after the reset sees the
    // values at that time.
    const GFXDrawParameters& draw = D().GetDrawParameters();
    for (uint8_t GFXDrawParameters::*field :
         {&GFXDrawParameters::mirrored, &GFXDrawParameters::additionalPass, &GFXDrawParameters::forcedOffset})
        D().SetDrawParameter(field, 1);
    D().SetPerPixelAllowed(1);
    ASSERT_EQ(Draw().size(), 4u);

    // Draw has already reset its state, so the steps run once more without drawing. The asserts
    // that follow make sure there is something to clear; otherwise the zeros after the reset would
    // prove nothing.
    ASSERT_TRUE(Steps());
    ASSERT_TRUE(D().IsColorStreamBound());
    ASSERT_NEAR(D().GetDrawOpacity(), 128.0f / 255.0f, 1e-6f);
    ASSERT_NE(Ctx()->GetVertexProgramShader(), 0);
    D().ResetDrawState();
    EXPECT_EQ(Ctx()->GetVertexProgramShader(), 0);
    EXPECT_EQ(Ctx()->GetFragmentProgramShader(), 0);
    EXPECT_EQ(State(6), 0u);
    const GFXVertexFeatures   noVertex   = {};
    const GFXFragmentFeatures noFragment = {};
    // Comparing the bytes of the whole record covers each of its fields, so a field added later is
    // checked as well.
    EXPECT_EQ(std::memcmp(&V(), &noVertex, sizeof(noVertex)), 0);
    EXPECT_EQ(std::memcmp(&F(), &noFragment, sizeof(noFragment)), 0);
    EXPECT_FALSE(D().IsColorStreamBound());
    EXPECT_FALSE(D().IsSkinned());
    EXPECT_FALSE(D().IsSkinnedInProgram());
    EXPECT_EQ(D().GetDrawOpacity(), 0.0f);
    // The caller's flags hold for the next pass of the same object.
    EXPECT_EQ(draw.mirrored + draw.additionalPass + draw.forcedOffset + draw.perPixelAllowed, 4);
    // The reset leaves these flags standing, so the test takes them back itself before the overlay
    // is drawn.
    for (uint8_t GFXDrawParameters::*field :
         {&GFXDrawParameters::mirrored, &GFXDrawParameters::additionalPass, &GFXDrawParameters::forcedOffset})
        D().SetDrawParameter(field, 0);
    D().SetPerPixelAllowed(0);

    // The overlay: the material stays bound into the bracket, yet the shape is drawn opaque in
    // its own colour, unfogged and unlit.
    const uint32_t references = material->GetRefCount();
    // Makes sure the translucent material is still bound when the bracket opens; without it the
    // checks on blending and colour below would show nothing.
    ASSERT_EQ(D().GetMaterial(), material);
    ASSERT_EQ(D().Begin2D(false, 1.0f), 1u);
    EXPECT_EQ(State(27), 256u) << "fog off";
    const uint32_t calls = D().GetFrameStatistics().drawCalls;
    ASSERT_EQ(D().DrawRectangle(-1, -1, 1, 1, 0, 1, 0x402010FF, 0, nullptr, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 4), 1u);
    EXPECT_EQ(D().GetFrameStatistics().drawCalls, calls + 1);
    // The overlay colour has alpha 0xFF, so blending must be off although the bound material has
    // opacity 0x80.
    EXPECT_EQ(State(C::kStateBlendEnable), 0u);
    g_gles2.Finish();
    std::vector<uint8_t> pixel = ReadPixelRGBA(kCentreX, kCentreY);
    ASSERT_EQ(pixel.size(), 4u);
    // The target shows twice the colour passed in: 0x40 is 64 and reads as 128, 0x20 as 64 and
    // 0x10 as 32.
    EXPECT_NEAR(pixel[0], 128, 1);
    EXPECT_NEAR(pixel[1], 64, 1);
    EXPECT_NEAR(pixel[2], 32, 1);
    ASSERT_EQ(D().End2D(), 1u);
    EXPECT_EQ(D().GetMaterial(), nullptr);
    // End2D gives up the device's reference to the material and no other, hence one less than
    // before the bracket.
    EXPECT_EQ(material->GetRefCount(), references - 1);

    // With no material bound at all the next overlay draws the same way.
    ASSERT_EQ(D().Begin2D(false, 1.0f), 1u);
    // The colour bytes are in the opposite order to the first overlay, so a pixel left over from
    // that one could not pass the checks below.
    ASSERT_EQ(D().DrawRectangle(-1, -1, 1, 1, 0, 1, 0x102040FF, 0, nullptr, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 4), 1u);
    g_gles2.Finish();
    pixel = ReadPixelRGBA(kCentreX, kCentreY);
    ASSERT_EQ(pixel.size(), 4u);
    EXPECT_NEAR(pixel[0], 32, 1);
    EXPECT_NEAR(pixel[1], 64, 1);
    EXPECT_NEAR(pixel[2], 128, 1);
    D().End2D();
}
