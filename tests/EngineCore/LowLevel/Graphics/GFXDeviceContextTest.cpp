/*
 * Checks how a context holds numbered 32-bit states as a pending value, an applied value and a
 * dirty bit, and which GL calls a commit makes of them. SetStateValue changes the pending value,
 * Commit issues the changed states, takes them as applied and clears the bits, and ResetState
 * restores defaults and marks everything dirty again. The first tests use a bare context; most
 * GLES2 tests take the context of an initialised Mesa device and compare the calls a recorder saw,
 * and the last reads the states back from GL. The back end is static, so a test that changes it
 * must put it back.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformTest.h"
#include "support/GLContext.h"
#include "support/GLES2Recorder.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceContext C;

// States are plain 32-bit words, so a float state such as the depth bias is handed over as its bit
// pattern: -2.0f becomes 0xC0000000. A numeric cast would store another value, and memcpy avoids
// reading a float through an integer pointer.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// The context of an initialised device, current, with everything committed once.
GFXDeviceContext* CurrentContext(MesaDevice& mesa)
{
    return mesa.Device().GetCurrentRenderTarget()->GetContext();
}
}

TEST(GFXDeviceContext, ConstructionResetsEveryState)
{
    // The position in the table is the state number, so an inserted or removed entry shifts the
    // expectation of every state behind it. Entry 28, for example, is the depth function with
    // 0x800, and the last entry, 52, is the scissor height.
    static const uint32_t kExpected[C::kStateCount] = {
        0, 0x100, 0x200, 0, 4096, 0, 0, 15, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0x8000,
        0, 0xFFFFFFFF, 0x40000, 0x40000, 0x40000, 0x4000000, 0x2000000, 256, 0x800, 0,
        0 /* 30: not reset, cleared at construction */, 1, 0, 0, 255, 0, 64, 255, 0, 0, 0,
        0, 0, 0, 0, 0, 32, 16, 1, 0, 0, 0, 0};
    GFXDeviceContext context;
    for (uint32_t s = 0; s < C::kStateCount; ++s) EXPECT_EQ(context.GetStateValue(s), kExpected[s]) << "state " << s;
    // Both words are compared as a whole. The table has 53 states, so word 1 needs only its low 21
    // bits (32 + 21 = 53), yet a reset sets its unused high bits as well, and a commit has to
    // clear them too.
    EXPECT_EQ(context.GetDirtyWord(0), 0xFFFFFFFFu);
    EXPECT_EQ(context.GetDirtyWord(1), 0xFFFFFFFFu);
    EXPECT_FALSE(context.IsInScene());
}

TEST(GFXDeviceContext, ResetKeepsStates30_39_40AndResetsTheOthers)
{
    GFXDeviceContext context;
    // The state number is part of the value, so a state that is written to or read from the wrong
    // slot shows up as a wrong low half.
    for (uint32_t s = 0; s < C::kStateCount; ++s) context.SetStateValue(s, 0xABCD0000u + s);
    // A context without a device can be committed too: the pending values become the applied ones,
    // which the check of the depth function below relies on.
    context.Commit();
    context.ResetState();
    for (uint32_t s : {30u, 39u, 40u}) EXPECT_EQ(context.GetStateValue(s), 0xABCD0000u + s) << s;
    EXPECT_EQ(context.GetStateValue(C::kStateDepthFunction), 0x800u);
    EXPECT_EQ(context.GetStateValue(C::kStateShininess), 64u);
    // The applied values are not touched; every state is dirty again.
    EXPECT_EQ(context.GetAppliedStateValue(C::kStateDepthFunction), 0xABCD0000u + 28);
    EXPECT_EQ(context.GetDirtyWord(0), 0xFFFFFFFFu);
    EXPECT_EQ(context.GetDirtyWord(1), 0xFFFFFFFFu);
}

TEST(GFXDeviceContext, DirtyBitsFollowThePendingValue)
{
    GFXDeviceContext context;
    // Construction leaves everything dirty. This commit gives a clean start with applied values
    // equal to the reset values, without which no single bit could be observed below.
    context.Commit();
    EXPECT_EQ(context.GetDirtyWord(0), 0u);
    EXPECT_EQ(context.GetDirtyWord(1), 0u);

    context.SetStateValue(C::kStateDepthTest, 0); // the applied value: stays clean
    EXPECT_FALSE(context.IsStateDirty(C::kStateDepthTest));
    context.SetStateValue(C::kStateDepthTest, 1);
    // Returning to the applied value does not take the bit away; only the commit clears it. The
    // price is one redundant GL call, which the recorder test further down expects.
    context.SetStateValue(C::kStateDepthTest, 0); // and back: stays dirty
    EXPECT_TRUE(context.IsStateDirty(C::kStateDepthTest));
    // Depth test is state 9, so it lives in word 0 at bit 9. Comparing the whole word also proves
    // that no neighbouring state was marked.
    EXPECT_EQ(context.GetDirtyWord(0), 1u << 9);

    context.SetStateValue(C::kStateScissorHeight, 7); // state 52: bit 20 of word 1
    EXPECT_EQ(context.GetDirtyWord(1), 1u << 20);
    context.SetStateValue(C::kStateCount, 1); // out of range: ignored
    context.Commit();
    EXPECT_EQ(context.GetAppliedStateValue(C::kStateScissorHeight), 7u);
    EXPECT_EQ(context.GetDirtyWord(1), 0u);
}

TEST(GFXDeviceContext, ScenesAndDrawOverride)
{
    // The back end belongs to the class and not to this context, so it would leak into later
    // tests. The checks up to the restore are EXPECTs, which do not return on failure, so the
    // restore is reached.
    const uint8_t saved = C::GetBackEnd();
    GFXDeviceContext context;
    C::SetBackEnd(0);
    EXPECT_FALSE(context.BeginScene());
    // With back end 0 a scene cannot begin; with 3 it can. Scenes do not nest: an end without a
    // begin and a second begin both return false, and the refused begin leaves the scene open.
    C::SetBackEnd(3);
    EXPECT_FALSE(context.EndScene());
    EXPECT_TRUE(context.BeginScene());
    EXPECT_FALSE(context.BeginScene());
    EXPECT_TRUE(context.IsInScene());
    EXPECT_TRUE(context.EndScene());
    EXPECT_FALSE(context.IsInScene());
    C::SetBackEnd(saved);

    int a = 0, b = 0;
    EXPECT_FALSE(context.SetDrawOverride(0, &a, &b));
    EXPECT_TRUE(context.SetDrawOverride(5, &a, &b));
}

TEST(GFXDeviceContextGLES2, OnlyChangedStatesReachTheLibrary)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = CurrentContext(mesa);
    // The recorder is created after the device, so the calls of the device's own initialisation
    // are not in its list and the first commit can be expected to be empty.
    GLES2Recorder gl;

    context->Commit();
    EXPECT_TRUE(gl.Calls().empty());

    context->SetStateValue(C::kStateDepthTest, 1);
    context->SetStateValue(C::kStateDepthTest, 0); // set and back before the commit: issued once
    context->SetStateValue(C::kStateViewportWidth, 320);
    context->SetStateValue(C::kStateBlendSource, C::kBlendOne);
    context->SetStateValue(C::kStateScissorX, 4);
    context->Commit();
    // The order is that of the commit, not that of the setters: depth test was set first and comes
    // out last. States that share a GL call are issued together, so a new viewport width repeats
    // x, y and height, and a new blend source repeats the destination, still at its default. A
    // changed scissor rectangle also enables the scissor test.
    const std::vector<GLES2Recorder::Call> expected = {
        {"Viewport", {0, 0, 320, 0}},          {"Scissor", {4, 0, 0, 0}}, {"Enable", {GL_SCISSOR_TEST}},
        {"BlendFunc", {GL_ONE, GL_ONE_MINUS_SRC_ALPHA}}, {"Disable", {GL_DEPTH_TEST}}};
    EXPECT_EQ(gl.Calls(), expected);

    gl.Clear();
    context->Commit();
    EXPECT_TRUE(gl.Calls().empty());

    // States that only the uniform upload and the drawing code read reach no library call, and
    // the commit still takes each as applied; a library state changed with them is issued.
    const uint32_t readByTheDeviceAlone[] = {C::kStateAlphaTest, C::kStateAlphaReference, C::kStateVertexColorStream,
                                             C::kStateFogColor,  C::kStateLighting,       C::kStateLineWidth,
                                             C::kStateEmissive,  C::kStateDiffuse,        C::kStateSpecular,
                                             C::kStateShininess};
    for (uint32_t state : readByTheDeviceAlone)
    {
        SCOPED_TRACE(state);
        // One more than the applied value is sure to be a change, whatever the device's
        // initialisation left there, so the state really becomes dirty before the commit.
        const uint32_t value = context->GetAppliedStateValue(state) + 1;
        context->SetStateValue(state, value);
        context->Commit();
        EXPECT_TRUE(gl.Calls().empty());
        EXPECT_EQ(context->GetAppliedStateValue(state), value);
        EXPECT_FALSE(context->IsStateDirty(state));
    }
    // Flips whatever is applied now. A fixed value could equal the applied one, and then no
    // DepthMask call would be issued.
    const uint32_t depthWrite = context->GetAppliedStateValue(C::kStateDepthWrite) ? 0 : 1;
    context->SetStateValue(C::kStateDiffuse, 7);
    context->SetStateValue(C::kStateDepthWrite, depthWrite);
    context->Commit();
    EXPECT_EQ(gl.Calls(), (std::vector<GLES2Recorder::Call>{{"DepthMask", {double(depthWrite ? GL_TRUE : GL_FALSE)}}}));
    EXPECT_EQ(context->GetAppliedStateValue(C::kStateDiffuse), 7u);
    gl.Clear();

    // A reset issues every state once.
    context->ResetState();
    context->Commit();
    EXPECT_EQ(gl.Count("Viewport"), 1);
    EXPECT_EQ(gl.Count("BlendFunc"), 1);
    EXPECT_EQ(gl.Count("ColorMask"), 1);
    EXPECT_EQ(gl.Count("DepthMask"), 1);
    EXPECT_EQ(gl.Count("PolygonOffset"), 1);
    EXPECT_TRUE(gl.Has("CullFace", {GL_BACK}));
    // The reset value 0x800 of the depth function arrives in GL as GL_LEQUAL.
    EXPECT_TRUE(gl.Has("DepthFunc", {GL_LEQUAL}));
}

// Writes the same code to the source and the destination, because the two are translated
// differently: 0x40 is GL_SRC_COLOR as a destination but GL_ZERO as a source, and 0x80 is
// GL_DST_COLOR only as a source. A code outside the list, such as 0x3, gives GL_ZERO on both
// sides.
TEST(GFXDeviceContextGLES2, BlendFactorCodes)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = CurrentContext(mesa);
    struct Case { uint32_t code; GLenum source, destination; };
    const Case cases[] = {
        {0x10, GL_ZERO, GL_ZERO},         {0x20, GL_ONE, GL_ONE},
        {0x40, GL_ZERO, GL_SRC_COLOR},    {0x80, GL_DST_COLOR, GL_ZERO}, // destination colour as destination: zero
        {0x100, GL_SRC_ALPHA, GL_SRC_ALPHA}, {0x200, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {0x400, GL_ZERO, GL_ONE_MINUS_SRC_COLOR}, {0x3, GL_ZERO, GL_ZERO},
    };
    GLES2Recorder gl;
    for (const Case& c : cases)
    {
        gl.Clear();
        context->SetStateValue(C::kStateBlendSource, c.code);
        context->SetStateValue(C::kStateBlendDestination, c.code);
        context->SetStateValue(C::kStateBlendEnable, 1);
        context->Commit();
        // The casts are needed because a braced list does not accept the narrowing conversion of a
        // runtime integer to double.
        EXPECT_TRUE(gl.Has("BlendFunc", {double(c.source), double(c.destination)})) << std::hex << c.code;
        // Commits a code that no case uses, so that both factors differ from the applied ones when
        // the next case sets them and BlendFunc is certain to be issued again.
        context->SetStateValue(C::kStateBlendSource, 0xDEAD);
        context->SetStateValue(C::kStateBlendDestination, 0xDEAD);
        context->Commit();
    }
}

TEST(GFXDeviceContextGLES2, DepthCullAndMaskCodes)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = CurrentContext(mesa);
    GLES2Recorder gl;

    context->SetStateValue(C::kStateDepthFunction, C::kCompareGreater);
    context->SetStateValue(C::kStateCullFace, C::kCullFront);
    // The bits count up from red: 0x5 is binary 0101, so red (bit 0) and blue (bit 2) are written
    // while green and alpha are masked.
    context->SetStateValue(C::kStateColorWriteMask, 0x5); // red and blue
    // Any value but 0 would do here; 7 shows that GL receives GL_TRUE and not the number itself.
    context->SetStateValue(C::kStateDepthWrite, 7);
    context->Commit();
    EXPECT_TRUE(gl.Has("DepthFunc", {GL_GREATER}));
    EXPECT_TRUE(gl.Has("CullFace", {GL_FRONT}));
    EXPECT_TRUE(gl.Has("ColorMask", {1, 0, 1, 0}));
    EXPECT_TRUE(gl.Has("DepthMask", {GL_TRUE}));

    gl.Clear();
    // Both states change and are committed, but these two codes lead to no call, so GL keeps
    // GL_GREATER and GL_FRONT from the commit above. The stencil function does translate its
    // greater-or-equal code, so the two comparisons cannot share one expectation.
    context->SetStateValue(C::kStateDepthFunction, C::kCompareGreaterEqual); // not issued
    context->SetStateValue(C::kStateCullFace, 0x4000000);                     // not issued
    context->Commit();
    EXPECT_TRUE(gl.Calls().empty());
}

TEST(GFXDeviceContextGLES2, DepthBiasUsesTheStateForFactorAndUnits)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = CurrentContext(mesa);
    GLES2Recorder gl;
    context->SetStateValue(C::kStateDepthBiasEnable, 1);
    // One state feeds both arguments of PolygonOffset: the bits of -2.0f come out as factor -2 and
    // units -2.
    context->SetStateValue(C::kStateDepthBias, FloatBits(-2.0f));
    context->Commit();
    EXPECT_TRUE(gl.Has("Enable", {GL_POLYGON_OFFSET_FILL}));
    EXPECT_TRUE(gl.Has("PolygonOffset", {-2.0, -2.0}));
}

TEST(GFXDeviceContextGLES2, DepthBiasOfVendors2And10)
{
    struct Case { const char* vendor; double factor, units; };
    for (const Case& c : {Case{"Qualcomm", -2.0, 0.0}, Case{"QNX Software", 0.0, 0.0}})
    {
        // The recorder has to exist and carry the vendor string before the device is created,
        // because the device chooses its depth bias handling by vendor. That order also records
        // the initialisation, so the list is cleared before the state is set.
        GLES2Recorder gl;
        gl.SetString(GL_VENDOR, c.vendor);
        MesaDevice mesa;
        ASSERT_TRUE(mesa.IsValid());
        GFXDeviceContext* context = CurrentContext(mesa);
        gl.Clear();
        // The same bias of -2 is split by vendor: the first keeps it as the factor and gets 0
        // units, the second gets 0 for both. PolygonOffset is issued although the enabling state
        // is not touched here.
        context->SetStateValue(C::kStateDepthBias, FloatBits(-2.0f));
        context->Commit();
        EXPECT_TRUE(gl.Has("PolygonOffset", {c.factor, c.units})) << c.vendor;
    }
}

TEST(GFXDeviceContextGLES2, StencilStatesAreSkippedWithoutStencilBits)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // A default Mesa device has no stencil bits. If that changed, the counts of 0 below would no
    // longer test the skipping, so the test stops here.
    ASSERT_FALSE(mesa.Device().HasCapability(GFXDevice::kCapStencilPresent));
    GFXDeviceContext* context = CurrentContext(mesa);
    GLES2Recorder gl;
    context->ResetState();
    context->SetStateValue(C::kStateStencilTest, 1);
    context->Commit();
    for (const char* name : {"StencilMask", "StencilFunc", "StencilOp"}) EXPECT_EQ(gl.Count(name), 0) << name;
    EXPECT_FALSE(gl.Has("Enable", {GL_STENCIL_TEST}));
    EXPECT_FALSE(gl.Has("Disable", {GL_STENCIL_TEST}));
    EXPECT_EQ(context->GetDirtyWord(0), 0u); // the commit still clears their bits
}

TEST(GFXDeviceContextGLES2, StencilCodesWithStencilBits)
{
    MesaDevice mesa(true);
    ASSERT_TRUE(mesa.IsValid());
    ASSERT_TRUE(mesa.Device().HasCapability(GFXDevice::kCapStencilPresent));
    GFXDeviceContext* context = CurrentContext(mesa);
    GLES2Recorder gl;

    context->ResetState();
    // The defaults in GL terms: function 0x8000 is GL_ALWAYS with reference 0 and a full mask, and
    // the three operations of 0x40000 are GL_KEEP.
    context->Commit();
    EXPECT_TRUE(gl.Has("Disable", {GL_STENCIL_TEST}));
    EXPECT_TRUE(gl.Has("StencilMask", {double(0xFFFFFFFFu)}));
    EXPECT_TRUE(gl.Has("StencilFunc", {GL_ALWAYS, 0, double(0xFFFFFFFFu)}));
    EXPECT_TRUE(gl.Has("StencilOp", {GL_KEEP, GL_KEEP, GL_KEEP}));

    struct Compare { uint32_t code; GLenum gl; };
    // The comparison codes are single bits from 0x400 to 0x20000. The last case is not one of
    // them: its call is still issued, with 0 as the function.
    for (Compare c : {Compare{0x400, GL_LESS}, Compare{0x800, GL_LEQUAL}, Compare{0x1000, GL_GREATER},
                      Compare{0x2000, GL_GEQUAL}, Compare{0x4000, GL_NEVER}, Compare{0x8000, GL_ALWAYS},
                      Compare{0x10000, GL_EQUAL}, Compare{0x20000, GL_NOTEQUAL}, Compare{0x3, 0}})
    {
        gl.Clear();
        context->SetStateValue(C::kStateStencilFunction, c.code);
        // The reference goes to 1 here and back to 0 at the end of the loop, so StencilFunc is due
        // in each case whatever the function code was before. Function and reference change
        // together but share one call, hence the size of 1.
        context->SetStateValue(C::kStateStencilReference, 1);
        context->Commit();
        EXPECT_EQ(gl.CallsNamed("StencilFunc").size(), 1u);
        EXPECT_TRUE(gl.Has("StencilFunc", {double(c.gl), 1, double(0xFFFFFFFFu)})) << std::hex << c.code;
        context->SetStateValue(C::kStateStencilReference, 0);
        context->Commit();
    }
    // Fail, depth fail (state 24) and depth pass (state 23), in the library's order.
    struct Op { uint32_t code; GLenum gl; };
    for (Op o : {Op{0x40000, GL_KEEP}, Op{0x100000, GL_REPLACE}, Op{0x200000, GL_INCR}, Op{0x400000, GL_DECR},
                 Op{0x800000, GL_INVERT}, Op{0x80000, GL_ZERO}})
    {
        gl.Clear();
        // Depth fail and depth pass keep the same values in each round, so from the second case on
        // only the fail operation changes. The call must still carry all three, since GL takes
        // them together.
        context->SetStateValue(C::kStateStencilFail, o.code);
        context->SetStateValue(C::kStateStencilDepthFail, C::kStencilReplace);
        context->SetStateValue(C::kStateStencilDepthPass, C::kStencilInvert);
        context->Commit();
        EXPECT_TRUE(gl.Has("StencilOp", {double(o.gl), GL_REPLACE, GL_INVERT})) << std::hex << o.code;
        context->SetStateValue(C::kStateStencilFail, 0xDEAD);
        context->Commit();
    }
}

TEST(GFXDeviceContextGLES2, TextureStagesAreBoundWhileAProgramWithSamplersIsBound)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // The counts of 8 below are the device's texture units, so another unit count would make them
    // meaningless.
    ASSERT_EQ(mesa.Device().GetCaps().maxTextureUnits, 8u);
    GFXDeviceContext* context = CurrentContext(mesa);
    GLES2Recorder gl;

    // A reset gives each of the device's stages its reset values.
    context->GetTextureStage(7).wrapS = 0;
    context->ResetState();
    const GFXTextureStage& reset = context->GetTextureStage(7);
    EXPECT_EQ(reset.texture, 0u);
    EXPECT_EQ(reset.wrapS, 19u);
    EXPECT_EQ(reset.wrapT, 19u);
    EXPECT_EQ(reset.minFilter, 23u);
    EXPECT_EQ(reset.magFilter, 29u);
    EXPECT_EQ(reset.maxAnisotropy, 1u);
    EXPECT_EQ(reset.colorOperation, 15u);
    EXPECT_EQ(reset.alphaArgument1, 4u);
    EXPECT_EQ(reset.texCoordSource, 31u);
    EXPECT_EQ(reset.dirty, 0xFFFFFFFFu);
    context->Commit();
    gl.Clear();

    // No program: nothing is bound and the active unit is left alone.
    context->GetTextureStage(0).texture = 5;
    context->Commit();
    EXPECT_EQ(gl.Count("ActiveTexture"), 0);
    EXPECT_EQ(gl.Count("BindTexture"), 0);

    // The index is the texture unit and the value is the location of its sampler uniform, -1 for a
    // unit the program does not sample. Locations 3 and 9 therefore receive units 0 and 2.
    const int32_t samplers[8] = {3, -1, 9, -1, -1, -1, -1, -1};
    GFXTextureStage& stage0 = context->GetTextureStage(0);
    stage0.wrapS     = C::kWrapMirroredRepeat;
    stage0.wrapT     = 99; // unknown: the wrap mode is left as it is
    stage0.minFilter = C::kMinFilterLinearMipmap2;
    stage0.magFilter = C::kMagFilterLinear;
    stage0.maxAnisotropy = 4;
    context->GetTextureStage(1).texture = 6; // no sampler: bound, not set up
    GFXTextureStage& stage2 = context->GetTextureStage(2);
    stage2.texture   = 7;
    stage2.minFilter = C::kMinFilterNearestMipmap;
    context->SetBoundProgram(42, samplers);
    context->Commit();

    EXPECT_EQ(gl.CallsNamed("UseProgram"), (std::vector<GLES2Recorder::Call>{{"UseProgram", {42}}}));
    // After the reset no unit is known: each is selected and bound once, and its texture's
    // parameters are set while it is selected.
    EXPECT_EQ(gl.Count("BindTexture"), 8);
    // Eight binds for eight units: textures 5, 6 and 7 on the first three and 0 on the five
    // others.
    EXPECT_EQ(gl.Count("ActiveTexture"), 8);
    EXPECT_TRUE(gl.Has("BindTexture", {GL_TEXTURE_2D, 5}));
    EXPECT_TRUE(gl.Has("BindTexture", {GL_TEXTURE_2D, 6}));
    EXPECT_TRUE(gl.Has("BindTexture", {GL_TEXTURE_2D, 0}));
    EXPECT_EQ(gl.CallsNamed("Uniform1i"), (std::vector<GLES2Recorder::Call>{{"Uniform1i", {3, 0}}, {"Uniform1i", {9, 2}}}));
    // Three calls for stage 0, whose wrap T of 99 is passed over, and four for stage 2, whose wrap
    // modes and magnification still have their reset values. Stage 1 has no sampler and adds none.
    const std::vector<GLES2Recorder::Call> parameters = {
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST}},
    };
    EXPECT_EQ(gl.CallsNamed("TexParameteri"), parameters);
    EXPECT_TRUE(gl.Has("TexParameterf", {GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 4}));

    // The next commit finds every unit and texture as it left them: nothing but the sampler
    // uniforms of a program without a uniform record, which are set at every commit.
    gl.Clear();
    context->Commit();
    EXPECT_EQ(gl.Count("UseProgram"), 0);
    EXPECT_EQ(gl.Count("ActiveTexture") + gl.Count("BindTexture") + gl.Count("TexParameteri") + gl.Count("TexParameterf"),
              0);
    EXPECT_EQ(gl.Count("Uniform1i"), 2);

    // One stage changes: its unit alone; a texture's parameters follow the texture.
    gl.Clear();
    // Texture 5 is now on units 0 and 2. Filters and wrap modes belong to the texture object in
    // GL, so the commit has to compare stage 2 with what texture 5 was last given, not with what
    // stage 2 last issued.
    stage2.texture = 5;
    context->Commit();
    EXPECT_EQ(gl.CallsNamed("ActiveTexture"), (std::vector<GLES2Recorder::Call>{{"ActiveTexture", {GL_TEXTURE2}}}));
    EXPECT_EQ(gl.CallsNamed("BindTexture"), (std::vector<GLES2Recorder::Call>{{"BindTexture", {GL_TEXTURE_2D, 5}}}));
    // Texture 5 holds stage 0's parameters; its wrap T was never set, so it is not known.
    const std::vector<GLES2Recorder::Call> texture5 = {
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST}},
        {"TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST}},
    };
    EXPECT_EQ(gl.CallsNamed("TexParameteri"), texture5);

    // A reset forgets what GL holds: the next commit binds every unit again.
    context->ResetState();
    context->SetBoundProgram(42, samplers);
    gl.Clear();
    context->Commit();
    EXPECT_EQ(gl.Count("BindTexture"), 8);
    // The local sampler table ends before the device does, so the context is left with neither a
    // program nor a table.
    context->SetBoundProgram(0, nullptr);
}

// The states really reach the library: read back after a commit on a plain GL context.
TEST(GFXDeviceContextGLES2, CommittedStatesReadBackFromTheLibrary)
{
    GLContext gl(32, 32);
    ASSERT_TRUE(gl.IsValid());
    const uint8_t saved = C::GetBackEnd();
    // Back end 3 is needed only for the commit and is put back straight after it. The one ASSERT
    // stands before the change, so no early return can skip the restore.
    C::SetBackEnd(3);
    GFXDevice device; // no capabilities: no stencil, no texture units
    GFXDeviceContext context;
    context.SetDevice(&device);
    context.SetStateValue(C::kStateViewportX, 2);
    context.SetStateValue(C::kStateViewportWidth, 20);
    context.SetStateValue(C::kStateViewportHeight, 10);
    context.SetStateValue(C::kStateBlendEnable, 1);
    context.SetStateValue(C::kStateBlendSource, C::kBlendDestinationColor);
    context.SetStateValue(C::kStateColorWriteMask, 0x9); // red and alpha
    context.SetStateValue(C::kStateDepthWrite, 1);
    context.SetStateValue(C::kStateCullFace, C::kCullFront);
    context.Commit();
    C::SetBackEnd(saved);

    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 2);
    EXPECT_EQ(viewport[2], 20);
    EXPECT_EQ(viewport[3], 10);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    // No scissor state was set, but a new context is dirty throughout, so the first commit issues
    // the scissor too and enables its test.
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLint value = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &value);
    EXPECT_EQ(value, GL_DST_COLOR);
    glGetIntegerv(GL_CULL_FACE_MODE, &value);
    EXPECT_EQ(value, GL_FRONT);
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask, GL_TRUE);

    // The colour mask shows in the pixels: a white clear writes only red and alpha.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<uint8_t> pixel = gl.ReadPixels(0, 0, 1, 1);
    // Mask 0x9 is bit 0 and bit 3. Green and blue keep the 0 they had before the white clear.
    EXPECT_EQ(pixel, (std::vector<uint8_t>{255, 0, 0, 255}));
}
