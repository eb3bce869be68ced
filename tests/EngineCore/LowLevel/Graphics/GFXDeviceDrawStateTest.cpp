// What a draw binds is issued to GL only where GL holds something else: each kind of state still
// reaches the picture when it alone changes, and after the device's own resets of what it knows
// of GL (context loss, a render target switch, post-effects, 2D drawing, GL code of others
// between two scenes) the next draw is right again.
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2CallCounter.h"
#include "support/KernelDeviceFixture.h"

namespace
{
typedef GFXDeviceContext C;

struct RGB
{
    int r, g, b;
};

std::string Text(const RGB& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Material draws of quads over the small window, probed at one pixel. The material shows its
// effect map 0 as it is (emissive 0x80808000: the program doubles the vertex colour).
class GFXDeviceDrawState : public KernelWindowFixture
{
protected:
    static constexpr uint32_t kBackground = 0x0000FFFF;

    void SetUp() override
    {
        KernelWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        material = GFXMaterial::Create();
        ASSERT_NE(material, nullptr);
        material->SetEmissive(0x80808000);
        d->SetMaterial(material);
    }
    void TearDown() override
    {
        if (d->IsInScene()) d->EndScene();
        d->SetMaterial(nullptr);
        d->SetVertexBuffer(nullptr);
        for (GFXVertexBuffer* b : buffers) b->Release();
        for (GFXTexture* x : textures) x->Release();
        if (material) material->Release();
        KernelWindowFixture::TearDown();
    }

    // A 2 x 1 texture: the left texel, the right texel (0xRRGGBBAA).
    GFXTexture* Texture(uint32_t left, uint32_t right)
    {
        uint8_t pixels[8];
        for (int c = 0; c < 4; ++c)
        {
            pixels[c]     = uint8_t(left >> (24 - 8 * c));
            pixels[4 + c] = uint8_t(right >> (24 - 8 * c));
        }
        GFXTexture* texture = GFXTexture::CreateResource();
        EXPECT_TRUE(texture->Create(2, 1, 1, GFXTexture::kUsageStatic, 0, 0, pixels, sizeof(pixels),
                                    GFXTexture::kFormatRGBA, 1));
        textures.push_back(texture);
        return texture;
    }
    // A quad over the whole window whose u runs from u0 (left) to u1 (right), in vertex format
    // 1 (position, normal, coordinates) or 17 (coordinates, normal, position: same stride,
    // other offsets).
    GFXVertexBuffer* Quad(float u0, float u1, uint8_t format = 1)
    {
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(format, 0, 6, buffer));
        if (!buffer) return nullptr;
        buffers.push_back(buffer);
        Fill(buffer, u0, u1, format);
        return buffer;
    }
    // Writes the quad's six vertices into the buffer, its u running from u0 to u1.
    static void Fill(GFXVertexBuffer* buffer, float u0, float u1, uint8_t format = 1)
    {
        const float corners[6][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        EXPECT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        float* v = static_cast<float*>(buffer->GetLockPointer());
        for (const auto& c : corners)
        {
            const float position[3] = {c[0], c[1], c[2]}, normal[3] = {0, 0, 1};
            const float uv[2] = {c[0] < 0 ? u0 : u1, c[1] < 0 ? 0.0f : 1.0f};
            if (format == 17)
            {
                std::memcpy(v, uv, sizeof(uv));
                std::memcpy(v + 2, normal, sizeof(normal));
                std::memcpy(v + 5, position, sizeof(position));
            }
            else
            {
                std::memcpy(v, position, sizeof(position));
                std::memcpy(v + 3, normal, sizeof(normal));
                std::memcpy(v + 6, uv, sizeof(uv));
            }
            v += 8;
        }
        buffer->Unlock();
    }

    // One material draw of the bound quad inside the open scene (begun when none is), over
    // the background; the probe's colour.
    RGB Draw(int x = kProbeX)
    {
        if (!d->IsInScene())
        {
            d->SetClearColor(kBackground);
            EXPECT_TRUE(d->BeginScene(true, true, false));
        }
        else
            d->Clear(true, true, false, true, kBackground, true, true, true, true);
        d->DrawGeometry(false, false, 15, opacityFactor, 0.0f, 1.0f);
        glFinish();
        const std::vector<uint8_t> p = ReadPixelRGBA(x, kSize / 2);
        return {p[0], p[1], p[2]};
    }
    static void Expect(const RGB& got, const RGB& want, const std::string& what)
    {
        EXPECT_TRUE(std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
            << what << ": got " << Text(got) << ", expected " << Text(want);
    }

    // The probe sits at u = 0.6 of a quad whose u runs 0 to 1: the right texel with nearest
    // filtering, 0.7 of the way from the left texel to the right one with linear filtering.
    static constexpr int kProbeX = int(0.6f * kSize);
    // The opacity factor of the draws.
    float opacityFactor = 1.0f;

    // One change of a table of steps drawn in turn, and the colour the probe then shows.
    struct Step
    {
        const char*           change;
        std::function<void()> apply;
        RGB                   expected;
    };

    GFXMaterial*                  material = nullptr;
    std::vector<GFXVertexBuffer*> buffers;
    std::vector<GFXTexture*>      textures;
};
}

// One change at a time, each kept for the steps after it; every step is drawn in the same
// scene, so nothing but the change itself makes the device issue anything.
TEST_F(GFXDeviceDrawState, EachChangeOfStateReachesThePicture)
{
    GFXTexture* red   = Texture(0xFF0000FF, 0xFF0000FF);
    GFXTexture* green = Texture(0x00FF00FF, 0x00FF00FF);
    GFXTexture* ramp  = Texture(0x000000FF, 0xFFFFFFFF);
    GFXTexture* ramp2 = Texture(0x000000FF, 0xFFFFFFFF);
    GFXVertexBuffer* once     = Quad(0.0f, 1.0f);
    GFXVertexBuffer* twice    = Quad(0.0f, 2.0f);
    GFXVertexBuffer* reversed = Quad(1.0f, 0.0f, 17);
    // Linear filtering between the texel centres (u = 0.25 and 0.75) at the probe's centre.
    const float probeU = (kProbeX + 0.5f) / kSize;
    const int   linear = int((2.0f * probeU - 0.5f) * 255.0f + 0.5f);
    const int half   = 128; // white at emissive 0x40: 2 x 0.25

    const std::vector<Step> steps = {
        {"first draw",
         [&] {
             material->SetEffectMap0Texture(red);
             material->SetTextureFilteringMode(0);
             material->SetTextureAddressingMode(0);
             d->SetVertexBuffer(once);
         },
         {255, 0, 0}},
        {"texture", [&] { material->SetEffectMap0Texture(green); }, {0, 255, 0}},
        {"texture with two texels", [&] { material->SetEffectMap0Texture(ramp); }, {255, 255, 255}},
        {"filter: linear", [&] { material->SetTextureFilteringMode(1); }, {linear, linear, linear}},
        {"filter: nearest again", [&] { material->SetTextureFilteringMode(0); }, {255, 255, 255}},
        // u = 1.2 at the probe: repeated, the left texel.
        {"vertex buffer", [&] { d->SetVertexBuffer(twice); }, {0, 0, 0}},
        {"wrap mode: clamp", [&] { material->SetTextureAddressingMode(1); }, {255, 255, 255}},
        {"uniform: emissive", [&] { material->SetEmissive(0x40404000); }, {half, half, half}},
        // The same quad with u running backwards, stored with other component offsets.
        {"stream layout", [&] { d->SetVertexBuffer(reversed); }, {0, 0, 0}},
        {"vertex buffer back", [&] { d->SetVertexBuffer(twice); }, {half, half, half}},
        // Sampler parameters belong to the texture: the second ramp is set up on its own.
        {"other texture, same look", [&] { material->SetEffectMap0Texture(ramp2); }, {half, half, half}},
        {"wrap mode: repeat", [&] { material->SetTextureAddressingMode(0); }, {0, 0, 0}},
        {"first ramp, whose own clamp must give way", [&] { material->SetEffectMap0Texture(ramp); }, {0, 0, 0}},
        {"uniform: emissive back", [&] { material->SetEmissive(0x80808000); }, {0, 0, 0}},
        {"vertex buffer: once", [&] { d->SetVertexBuffer(once); }, {255, 255, 255}},
    };
    RGB previous = {-1, -1, -1};
    for (const Step& step : steps)
    {
        step.apply();
        const RGB got = Draw();
        Expect(got, step.expected, step.change);
        if (previous.r >= 0 && (step.expected.r != previous.r || step.expected.g != previous.g))
        {
            EXPECT_TRUE(got.r != previous.r || got.g != previous.g) << step.change << ": the change does not show";
        }
        previous = got;
    }
}

// The steady draw issues nothing but what changed: the world matrix's rows and the draw.
TEST_F(GFXDeviceDrawState, ARepeatedDrawIssuesOnlyWhatChanged)
{
    material->SetEffectMap0Texture(Texture(0xFF0000FF, 0xFF0000FF));
    d->SetVertexBuffer(Quad(0.0f, 1.0f));
    Expect(Draw(), {255, 0, 0}, "first draw");

    GLES2CallCounter gl;
    const uint64_t repeated = d->GetRepeatedDraws();
    Expect(Draw(), {255, 0, 0}, "same draw");
    EXPECT_EQ(d->GetRepeatedDraws(), repeated + 1) << "the same draw again repeats the first one's set-up";
    EXPECT_EQ(gl.Count("BindTexture") + gl.Count("ActiveTexture") + gl.Count("TexParameteri") +
                  gl.Count("Uniform1i") + gl.Count("BindBuffer") + gl.Count("VertexAttribPointer") +
                  gl.Count("EnableVertexAttribArray") + gl.Count("DisableVertexAttribArray") + gl.Count("Uniform4fv") +
                  gl.Count("UseProgram"),
              0u)
        << gl.Summary();
    EXPECT_EQ(gl.Count("DrawArrays"), 1u) << gl.Summary();

    // A new world matrix: the rows of the matrices that hold it, nothing else.
    gl.Clear();
    Matrix44 world = Matrix44::Identity();
    world.m[12]    = 0.5f;
    d->SetWorldMatrix(world, nullptr);
    Draw(kSize / 4);
    EXPECT_EQ(d->GetRepeatedDraws(), repeated + 2) << "only the world matrix changed";
    const std::vector<uint8_t> left = ReadPixelRGBA(kSize / 8, kSize / 2);
    EXPECT_EQ(left[2], 255) << "the quad moved right, the background shows on the left";
    // One call per matrix whose rows hold it: model-view-projection, inverse-transpose.
    EXPECT_GE(gl.Count("Uniform4fv"), 1u);
    EXPECT_LE(gl.Count("Uniform4fv"), 2u) << gl.Summary();
    EXPECT_EQ(gl.Count("BindTexture") + gl.Count("TexParameteri") + gl.Count("VertexAttribPointer"), 0u)
        << gl.Summary();
}

// Each way the device forgets what GL holds, between two identical draws: the second one
// must show the same picture although GL was changed in between.
TEST_F(GFXDeviceDrawState, DrawsRightAfterTheDevicesResets)
{
    // The texture keeps a copy of its pixels, as on platforms whose context can be lost.
    d->GetCapsForUpdate().keepsTextureCopies = 1;
    GFXTexture*      ramp = Texture(0x000000FF, 0xFFFFFFFF);
    GFXVertexBuffer* quad = Quad(0.0f, 2.0f);
    material->SetEffectMap0Texture(ramp);
    material->SetTextureFilteringMode(0);
    material->SetTextureAddressingMode(1); // clamped: u = 1.2 shows the right texel
    d->SetVertexBuffer(quad);

    // GL code of others, as a native plug-in's drawing hook may run between two scenes: it
    // binds its own texture, buffer and program, changes unit 0's texture parameters, sets
    // the device's program's uniforms and leaves arrays as it likes.
    GLuint foreignTexture = 0, foreignBuffer = 0;
    glGenTextures(1, &foreignTexture);
    glGenBuffers(1, &foreignBuffer);
    auto foreign = [&](GLuint program) {
        glUseProgram(program);
        GLint count = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        for (GLint i = 0; i < count; ++i)
        {
            char    name[64];
            GLint   size = 0;
            GLenum  type = 0;
            glGetActiveUniform(program, GLuint(i), sizeof(name), nullptr, &size, &type, name);
            if (type == GL_FLOAT_VEC4) glUniform4f(glGetUniformLocation(program, name), 0.0f, 0.0f, 0.0f, 0.0f);
        }
        for (GLuint unit = 0; unit < 8; ++unit)
        {
            glActiveTexture(GL_TEXTURE0 + unit);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glBindTexture(GL_TEXTURE_2D, foreignTexture);
        }
        glActiveTexture(GL_TEXTURE3);
        glBindBuffer(GL_ARRAY_BUFFER, foreignBuffer);
        glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
        for (GLuint slot = 0; slot < 8; ++slot)
        {
            glVertexAttribPointer(slot, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
            glDisableVertexAttribArray(slot);
        }
        glUseProgram(0);
    };

    struct Reset
    {
        const char*           name;
        std::function<void()> run;
    };
    const std::vector<Reset> resets = {
        {"GL code of others between two scenes",
         [&] {
             const GLuint program = t->GetContext()->GetLastUsedProgram(); // the draw's
             d->EndScene();
             foreign(program);
         }},
        {"device lost and restored",
         [&] {
             d->EndScene();
             GFXVertexBuffer* vertexBuffers[] = {quad};
             GFXTexture*      restored[]      = {ramp};
             d->RestoreDeviceObjects(vertexBuffers, 1, nullptr, 0, restored, 1);
         }},
        {"render target switch",
         [&] {
             const GLuint program = t->GetContext()->GetLastUsedProgram();
             d->EndScene();
             ASSERT_TRUE(d->SetCurrentRenderTarget(nullptr));
             ASSERT_TRUE(d->SetCurrentRenderTarget(t));
             foreign(program);
             d->BeginScene(true, true, false);
         }},
        {"post-effect chain",
         [&] {
             ASSERT_TRUE(t->ReleaseEffectBuffers(true));
             t->SetEffectEnabled(GFXRenderTarget::kEffectLevels, true);
             ASSERT_TRUE(t->BeginOffscreen());
             ASSERT_TRUE(t->ApplyMidFramePostEffects());
             ASSERT_TRUE(t->ApplyPostEffects());
             t->SetEffectEnabled(GFXRenderTarget::kEffectLevels, false);
         }},
        {"2D drawing (the HUD)",
         [&] {
             d->Begin2D(false, 1.0f);
             d->DrawRectangle(0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 1, 0xFFFFFFFF, 0, Texture(0x00FF00FF, 0xFF00FFFF), 0, 0,
                              0, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 1);
             d->End2D();
         }},
    };
    for (const Reset& reset : resets)
    {
        Expect(Draw(), {255, 255, 255}, std::string("before ") + reset.name);
        reset.run();
        d->SetMaterial(material);
        d->SetVertexBuffer(quad);
        Expect(Draw(), {255, 255, 255}, std::string("after ") + reset.name);
    }
    glDeleteTextures(1, &foreignTexture);
    glDeleteBuffers(1, &foreignBuffer);
}

// Draws of one set-up in a row, with nothing between them, leave the render states the set-up
// keeps where they stand; other code that writes the context's states between two of them has
// the next draw set them again. The draws are not cleared between:
// an additive draw adds to the one before.
TEST_F(GFXDeviceDrawState, KeptRenderStatesStandUntilOthersWriteStates)
{
    struct Case
    {
        const char*           name;
        bool                  additive;
        std::function<void()> between;
        RGB                   expected;  // of the draw after `between`, the fourth
    };
    const std::vector<Case> cases = {
        {"others blend an opaque draw",
         false,
         [] {
             C* c = C::GetCurrent();
             c->SetStateValue(C::kStateBlendEnable, 1);
             c->SetStateValue(C::kStateBlendSource, C::kBlendOne);
             c->SetStateValue(C::kStateBlendDestination, C::kBlendOne);
         },
         {64, 0, 0}},
        {"others turn an additive draw's blending off",
         true,
         [] { C::GetCurrent()->SetStateValue(C::kStateBlendEnable, 0); },
         {255, 0, 255}},
    };
    GFXVertexBuffer* quad = Quad(0.0f, 1.0f);
    material->SetEffectMap0Texture(Texture(0xFFFFFFFF, 0xFFFFFFFF));
    material->SetEmissive(0x20000000);
    d->SetVertexBuffer(quad);
    for (const Case& test : cases)
    {
        material->SetAdditive(test.additive);
        // Cleared to the background, then two draws of the same set-up over it.
        const RGB first = Draw();
        const int step  = test.additive ? 64 : 0;
        Expect(first, {64, 0, test.additive ? 255 : 0}, std::string(test.name) + ": first draw");
        for (int k = 1; k < 3; ++k)
        {
            d->DrawGeometry(false, false, 15, 1.0f, 0.0f, 1.0f);
            glFinish();
            const std::vector<uint8_t> p = ReadPixelRGBA(kProbeX, kSize / 2);
            Expect({p[0], p[1], p[2]}, {64 + k * step, 0, first.b}, std::string(test.name) + ": draw " +
                                                                       std::to_string(k + 1));
        }
        test.between();
        d->DrawGeometry(false, false, 15, 1.0f, 0.0f, 1.0f);
        glFinish();
        const std::vector<uint8_t> p = ReadPixelRGBA(kProbeX, kSize / 2);
        Expect({p[0], p[1], p[2]}, test.expected, std::string(test.name) + ": the draw after");
    }
    material->SetAdditive(false);
}

// The second of two draws in one scene takes nothing over from the first that one of its own
// inputs changed: one input at a time, each kept for the steps after it. From the texture step
// on the quad's texture is grey, so every colour is then half the lit vertex colour doubled.
TEST_F(GFXDeviceDrawState, EachInputOfTheSetUpReachesTheNextDraw)
{
    GFXTexture*      white = Texture(0xFFFFFFFF, 0xFFFFFFFF);
    GFXTexture*      grey  = Texture(0x808080FF, 0x808080FF);
    GFXTexture*      ramp  = Texture(0x000000FF, 0xFFFFFFFF);
    GFXVertexBuffer* quad  = Quad(0.0f, 1.0f);
    GFXVertexBuffer* reversed = Quad(1.0f, 0.0f, 17);
    // The probe between the ramp's texel centres with linear filtering: white at 0.7.
    const float probeU = (kProbeX + 0.5f) / kSize;
    const int   linear = int((2.0f * probeU - 0.5f) * 128.0f + 0.5f);
    // Lights shining straight at the quad, the way the viewer looks.
    const GFXLightRecord greyLight  = {GFXLightRecord::kKindDirectional, 0, {0.0f, 0.0f, -1.0f}, 0.0f, 0x404040FF};
    const GFXLightRecord greenLight = {GFXLightRecord::kKindDirectional, 0, {0.0f, 0.0f, -1.0f}, 0.0f, 0x004000FF};
    // The grey light turned aside: 0.8 of its light reaches the quad.
    const GFXLightRecord slantLight = {GFXLightRecord::kKindDirectional, 0, {0.6f, 0.0f, -0.8f}, 0.0f, 0x404040FF};
    // The grey light again, as a record the steps change in place.
    GFXLightRecord changing = greyLight;
    // A light of the second group: drawn by a pass of its own, added over the first.
    const GFXLightRecord laterLight = {GFXLightRecord::kKindDirectional, GFXLightRecord::kFlagGroup, {0.0f, 0.0f, -1.0f},
                                       0.0f, 0x404040FF};
    // A step that leaves one light alone in the set.
    const auto onlyLight = [this](const GFXLightRecord* light) -> std::function<void()> {
        return [this, light] {
            d->ClearLights();
            d->AddLight(light);
        };
    };
    // A step that sets effect map 0's u offset and scale.
    const auto mapU = [this](float offset, float scale) -> std::function<void()> {
        return [this, offset, scale] {
            GFXTexCoordTransform uv = d->GetTexCoordTransforms()[0];
            uv.offset[0]            = offset;
            uv.scale[0]             = scale;
            d->SetTexCoordTransform(0, uv);
        };
    };
    // A step that makes the ramp again in place, its right texel of another colour, as RGB
    // (format 1, no alpha) or RGBA (0xRRGGBBAA): the same texture object with another format.
    const auto remakeRamp = [&ramp](uint32_t right, uint8_t format) -> std::function<void()> {
        return [&ramp, right, format] {
            uint8_t pixels[8] = {0, 0, 0, 0xFF};
            const uint32_t size = format == GFXTexture::kFormatRGB ? 3 : 4;
            for (uint32_t c = 0; c < size; ++c) pixels[size + c] = uint8_t(right >> (24 - 8 * c));
            EXPECT_TRUE(ramp->Create(2, 1, 1, GFXTexture::kUsageStatic, 0, 0, pixels, 2 * size, format, 1));
        };
    };
    // A quarter of the window to the right.
    Matrix44 shifted = Matrix44::Identity();
    shifted.m[12]    = 0.5f;
    // A step that sets the window's viewport to the columns from x, width wide (in fractions).
    const auto viewport = [this](float x, float width) -> std::function<void()> {
        return [this, x, width] {
            float* r = d->GetCurrentRenderTarget()->m_viewport;
            r[0]     = x;
            r[2]     = width;
        };
    };

    const std::vector<Step> steps = {
        {"first draw",
         [&] {
             material->SetEffectMap0Texture(white);
             material->SetTextureFilteringMode(0);
             material->SetEmissive(0x40404000);
             material->SetDiffuse(0xFFFFFFFF);
             d->SetVertexBuffer(quad);
         },
         {128, 128, 128}},
        {"material colour", [&] { material->SetEmissive(0x40000000); }, {128, 0, 0}},
        {"texture", [&] { material->SetEffectMap0Texture(grey); }, {64, 0, 0}},
        {"light set: one light", [&] { d->AddLight(&greyLight); }, {128, 64, 64}},
        // Only what the lit colours are derived from changes: the light's direction, the
        // material's diffuse colour.
        {"light set: the light turned", onlyLight(&slantLight), {115, 51, 51}},
        {"light set: the light back", onlyLight(&changing), {128, 64, 64}},
        // The same light record, its colour changed between two draws.
        {"light set: the light's colour changed in place", [&] { changing.color = 0x004000FF; }, {64, 64, 0}},
        {"light set: the light's colour back in place", [&] { changing.color = 0x404040FF; }, {128, 64, 64}},
        // A black specular colour draws with a program that leaves the highlight out: a
        // specular colour, and then its power, reach the next draw all the same. The half
        // vector is the viewer's way: straight at the quad for the straight light, 0.949 of the
        // way for the turned one (0.949 to the power 64, and to the power 1).
        {"material colour: specular, lit", [&] { material->SetSpecular(0x404040FF); }, {193, 128, 128}},
        // The renderer fades the specular colour object by object with a black override: half
        // the highlight, then the context forgets what it held (its fixed light entries too)
        // between two draws that differ only in the fade.
        {"specular override: faded to half", [&] { d->SetColorOverride(3, 0x00000080); }, {161, 96, 96}},
        {"specular override: none, after a reset of the context",
         [&] {
             C* c = C::GetCurrent();
             c->ResetState();
             c->Commit();
             d->SetColorOverride(3, 0);
         },
         {193, 128, 128}},
        {"light set: the light turned, specular", onlyLight(&slantLight), {118, 54, 54}},
        {"material power: a wide highlight", [&] { material->SetShininess(2); }, {177, 112, 112}},
        // The power overridden at full weight: the narrow highlight of power 128 again.
        {"power override: a narrow highlight", [&] { d->SetShininessOverride(GFXValueOverride{1.0f, 1.0f}); },
         {118, 54, 54}},
        {"power override: none", [&] { d->SetShininessOverride(GFXValueOverride{0.0f, 0.0f}); }, {177, 112, 112}},
        {"material colour: specular off", [&] { material->SetSpecular(0x000000FF); }, {115, 51, 51}},
        {"light set and power: back",
         [&] {
             d->ClearLights();
             d->AddLight(&greyLight);
             material->SetShininess(128);
         },
         {128, 64, 64}},
        {"material colour: diffuse, lit", [&] { material->SetDiffuse(0x00FF00FF); }, {64, 64, 0}},
        {"material colour: diffuse back", [&] { material->SetDiffuse(0xFFFFFFFF); }, {128, 64, 64}},
        // The diffuse colour overridden at full weight, then again the material's own.
        {"diffuse override", [&] { d->SetColorOverride(2, 0x00FF00FF); }, {64, 64, 0}},
        {"no diffuse override", [&] { d->SetColorOverride(2, 0); }, {128, 64, 64}},
        {"light set: another light", onlyLight(&greenLight), {64, 64, 0}},
        {"light set: none", [&] { d->ClearLights(); }, {64, 0, 0}},
        // Added to the blue background.
        {"blend mode: additive", [&] { material->SetAdditive(true); }, {64, 0, 255}},
        {"blend mode: opaque", [&] { material->SetAdditive(false); }, {64, 0, 0}},
        // Dense fog: its colour alone.
        {"fog",
         [&] {
             GFXFogSettings fog = d->GetFog();
             fog.color          = 0x00FF00FF;
             fog.density        = 8.0f;
             fog.distanceFog    = 1;
             fog.heightFog      = 0;
             fog.distanceStart  = -20.0f;
             d->SetFog(fog);
             d->SetFogOn(1);
         },
         {0, 255, 0}},
        // Only the fog's colour: the same programs, another fragment register.
        {"fog colour", [&] { d->SetFogValue(&GFXFogSettings::color, 0xFF0000FF); }, {255, 0, 0}},
        // Only the density (another fragment register): one unit of fog (w = 1 with the
        // identity projection, the fog starting at the eye) at ln 2 leaves half the colour.
        {"fog density",
         [&] {
             d->SetFogValue(&GFXFogSettings::distanceStart, 0.0f);
             d->SetFogValue(&GFXFogSettings::density, 0.693147f);
         },
         {160, 0, 0}},
        {"no fog", [&] { d->SetFogOn(0); }, {64, 0, 0}},
        // Only the opacity: blended over the blue background by the alpha register.
        {"opacity: half", [&] { material->SetOpacity(128); }, {32, 0, 127}},
        {"opacity: a quarter", [&] { material->SetOpacity(64); }, {16, 0, 191}},
        {"opacity: whole", [&] { material->SetOpacity(255); }, {64, 0, 0}},
        // The opacity overridden at full weight, then the draw's own opacity factor.
        {"opacity override: half", [&] { d->SetValueOverride(1, GFXValueOverride{0.5f, 1.0f}); }, {32, 0, 127}},
        {"opacity override: none", [&] { d->SetValueOverride(1, GFXValueOverride{0.0f, 0.0f}); }, {64, 0, 0}},
        {"opacity factor: half", [&] { opacityFactor = 0.5f; }, {32, 0, 127}},
        {"opacity factor: whole", [&] { opacityFactor = 1.0f; }, {64, 0, 0}},
        // The emissive colour overridden at full weight.
        {"override", [&] { d->SetColorOverride(0, 0x000040FF); }, {0, 0, 64}},
        {"no override", [&] { d->ResetDrawOverrides(); }, {64, 0, 0}},
        // The same draw then takes a second, additive pass for the light.
        {"pass: a second pass", [&] { d->AddLight(&laterLight); }, {128, 64, 64}},
        {"pass: one pass", [&] { d->ClearLights(); }, {64, 0, 0}},
        // The texture stages are kept from draw to draw as well: each of their inputs.
        {"stages: texture with two texels", [&] { material->SetEffectMap0Texture(ramp); }, {128, 0, 0}},
        // u = 1.1 at the probe, repeated: the left texel.
        {"stages: coordinates shifted", mapU(0.5f, 1.0f), {0, 0, 0}},
        // Another shift with the same program (a coordinate transform either way): u = 0.85 at
        // the probe, the right texel, and back.
        {"stages: coordinates shifted less", mapU(0.25f, 1.0f), {128, 0, 0}},
        {"stages: coordinates shifted again", mapU(0.5f, 1.0f), {0, 0, 0}},
        {"stages: coordinates back", mapU(0.0f, 1.0f), {128, 0, 0}},
        // u = 0.3 at the probe: the left texel.
        {"stages: coordinates scaled", mapU(0.0f, 0.5f), {0, 0, 0}},
        {"stages: scale back", mapU(0.0f, 1.0f), {128, 0, 0}},
        {"stages: filter linear", [&] { material->SetTextureFilteringMode(1); }, {linear, 0, 0}},
        {"stages: filter nearest", [&] { material->SetTextureFilteringMode(0); }, {128, 0, 0}},
        {"stages: map override", [&] { d->SetMapOverride(0, kMapTypeTexture, grey); }, {64, 0, 0}},
        {"stages: no map override", [&] { d->SetMapOverride(0, kMapTypeTexture, nullptr); }, {128, 0, 0}},
        // Whether the map has alpha to blend by follows its texture's format, which a texture
        // made again in place changes: without alpha (and a grey texel to show the step; the
        // material, written with the value it has, is set up again without blending), then with
        // half alpha over the blue background, then opaque again.
        {"stages: the texture made again without alpha",
         [&] {
             remakeRamp(0x808080FF, GFXTexture::kFormatRGB)();
             material->SetAdditive(false);
         },
         {64, 0, 0}},
        {"stages: the texture made again with half alpha", remakeRamp(0xFFFFFF80, GFXTexture::kFormatRGBA),
         {64, 0, 127}},
        {"stages: the texture made again opaque", remakeRamp(0xFFFFFFFF, GFXTexture::kFormatRGBA), {128, 0, 0}},
        // Other code writes the stages between two draws (here it unbinds stage 0); the
        // emissive colour, which the stages do not read, changes so that the step shows.
        {"stages: written by others",
         [&] {
             C::GetCurrent()->GetTextureStage(0).texture = 0;
             material->SetEmissive(0x00400000);
         },
         {0, 128, 0}},
        // A texture made between two draws is bound on a unit the stages use.
        {"stages: a texture made between draws",
         [&] {
             Texture(0xFF00FFFF, 0xFF00FFFF);
             material->SetEmissive(0x40400000);
         },
         {128, 128, 0}},
        // The base colour takes in the scene's ambient colour through the material's.
        {"scene ambient colour",
         [&] {
             material->SetAmbient(0xFFFFFFFF);
             d->SetAmbientColor(0x00004000);
         },
         {128, 128, 128}},
        // The material's ambient colour overridden by black at full weight, then again its own.
        {"ambient override", [&] { d->SetColorOverride(1, 0x000000FF); }, {128, 128, 0}},
        {"no ambient override", [&] { d->SetColorOverride(1, 0); }, {128, 128, 128}},
        {"scene ambient colour back", [&] { d->SetAmbientColor(0x00000000); }, {128, 128, 0}},
        // The viewport is kept from draw to draw: the right half of the window holds the whole
        // quad, whose left texel then reaches the probe.
        {"viewport: the right half", viewport(0.5f, 0.5f), {0, 0, 0}},
        {"viewport: the whole window", viewport(0.0f, 1.0f), {128, 128, 0}},
        // Other code writes render states the set-up keeps (an additive blend) between two
        // draws; the viewport changes so that the step shows.
        {"render states: written by others",
         [&] {
             C* c = C::GetCurrent();
             c->SetStateValue(C::kStateBlendEnable, 1);
             c->SetStateValue(C::kStateBlendSource, C::kBlendOne);
             c->SetStateValue(C::kStateBlendDestination, C::kBlendOne);
             viewport(0.5f, 0.5f)();
         },
         {0, 0, 0}},
        {"viewport: the whole window again", viewport(0.0f, 1.0f), {128, 128, 0}},
        // The vertex streams are set over those of the previous draw: a mesh of another vertex
        // format (u runs the other way) moves every stream, and the first mesh moves them back.
        {"mesh: another vertex format", [&] { d->SetVertexBuffer(reversed); }, {0, 0, 0}},
        {"mesh: the first vertex format", [&] { d->SetVertexBuffer(quad); }, {128, 128, 0}},

        // The uniform upload keeps with each program the projection, view and world matrices
        // its matrix entries were sent from. Each of them moved a quarter of the window to the
        // right shows the quad's left texel at the probe.
        {"matrices: view moved", [&] { d->SetViewMatrix(shifted, nullptr); }, {0, 0, 0}},
        // Another program (lit) draws with the view back; the first one, which holds the
        // entries of the moved view, takes the view back when it draws again.
        {"matrices: view back, another program",
         [&] {
             d->AddLight(&greyLight);
             d->SetViewMatrix(Matrix44::Identity(), nullptr);
         },
         {255, 255, 128}},
        {"matrices: the first program again", [&] { d->ClearLights(); }, {128, 128, 0}},
        {"matrices: projection moved", [&] { d->SetProjectionMatrix(shifted); }, {0, 0, 0}},
        {"matrices: projection back", [&] { d->SetProjectionMatrix(Matrix44::Identity()); }, {128, 128, 0}},
        {"matrices: world moved", [&] { d->SetWorldMatrix(shifted, nullptr); }, {0, 0, 0}},
        {"matrices: world back", [&] { d->SetWorldMatrix(Matrix44::Identity(), nullptr); }, {128, 128, 0}},

        // The context numbers its camera and world matrix and the upload sends the entries again
        // only for a new number. Other code writes the context's view in place (a quarter of the
        // window to the left) while the device moves the world to the right: the draw takes the
        // device's view again, so only the world's move shows.
        {"matrix numbers: the context's view written by others, the world moved",
         [&] {
             C::GetCurrent()->GetView()[12] = -0.5f;
             d->SetWorldMatrix(shifted, nullptr);
         },
         {0, 0, 0}},
        // A reset of the context between two draws sets its matrices to the identity.
        {"matrix numbers: a reset of the context, the world back",
         [&] {
             C* c = C::GetCurrent();
             c->ResetState();
             c->Commit();
             d->SetWorldMatrix(Matrix44::Identity(), nullptr);
         },
         {128, 128, 0}},
        // Upside down (as into a render target): the projection's second column is negated,
        // and the culled face turns with it.
        {"matrix numbers: the projection flipped, the world moved",
         [&] {
             d->SetDrawParameter(&GFXDrawParameters::projectionFlip, 1);
             d->SetWorldMatrix(shifted, nullptr);
         },
         {0, 0, 0}},
        {"matrix numbers: the projection upright, the world back",
         [&] {
             d->SetDrawParameter(&GFXDrawParameters::projectionFlip, 0);
             d->SetWorldMatrix(Matrix44::Identity(), nullptr);
         },
         {128, 128, 0}},

        // The device's draw path: what it keeps from draw to draw besides the set-up.
        // The streams are left as the draw before set them while no one wrote them since: other
        // code that empties them between two draws makes the next draw set them all again (the
        // emissive colour changes so that the step shows).
        {"streams: emptied by others",
         [&] {
             C::GetCurrent()->ClearStreams();
             material->SetEmissive(0x00404000);
         },
         {0, 128, 128}},
        // A draw that repeats the one before takes the bound buffer's streams as they were:
        // the buffer written again in place (u running the other way) is drawn as written.
        {"streams: the vertex buffer written again in place", [&] { Fill(quad, 1.0f, 0.0f); }, {0, 0, 0}},
        {"streams: the vertex buffer written back in place", [&] { Fill(quad, 0.0f, 1.0f); }, {0, 128, 128}},
        // The specular colour after its override is blended once per weight and kept: the same
        // weight over another material colour, and over another override colour, is blended
        // again.
        {"kept blends: a faded specular light",
         [&] {
             d->AddLight(&greyLight);
             material->SetEmissive(0x00000000);
             material->SetSpecular(0x404040FF);
             d->SetColorOverride(3, 0x00000080);
         },
         {192, 192, 192}},
        {"kept blends: the same weight, another material colour", [&] { material->SetSpecular(0x400000FF); },
         {192, 128, 128}},
        {"kept blends: the same weight, another override colour", [&] { d->SetColorOverride(3, 0x00400080); },
         {192, 192, 128}},
        {"kept blends: the first weight and colours again",
         [&] {
             material->SetSpecular(0x404040FF);
             d->SetColorOverride(3, 0x00000080);
         },
         {192, 192, 192}},
        // A draw that repeats the one before takes its light lists as they were while no one
        // changed them: a list handed out for change counts as changed (here its light is
        // swapped for another in place).
        {"light lists: a light swapped in place", [&] { d->GetLightList(1)[0] = &greenLight; }, {64, 192, 64}},
        {"light lists: emptied in place",
         [&] {
             for (uint32_t list = 1; list <= GFXDevice::kLightListCount; ++list) d->GetLightList(list).RemoveAll(false);
         },
         {0, 0, 0}},
    };
    RGB previous = {-1, -1, -1};
    for (const Step& step : steps)
    {
        step.apply();
        const RGB got = Draw();
        Expect(got, step.expected, step.change);
        if (previous.r >= 0)
        {
            EXPECT_TRUE(got.r != previous.r || got.g != previous.g || got.b != previous.b)
                << step.change << ": the change does not show";
        }
        previous = got;
    }
    d->ClearLights();
}
