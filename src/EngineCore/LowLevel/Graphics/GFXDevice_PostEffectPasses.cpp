// The effect passes of the post-effect chain: the seven-tap blurs and the bloom passes, the
// colour adjustments (gamma, monochrome, contrast) and the distortion and motion passes. Each
// is one fan draw of the quad that BeginPostEffect bound.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include <cmath>

namespace
{
// Turns effect parameters into shader constants and texture stages, then issues one draw per pass.
// The passes share one path: check the textures and the current context, bind a program pair, load
// constants, set the stages and the blend mode, draw. A false return comes from that opening
// check, before the pass itself touches a constant or a stage. What they share is the current
// context, whose stages outlive a draw, so a pass that fills stage 1 or changes a filter or wrap
// mode puts it back before returning.
typedef GFXDeviceContext C;

// Uniform indices of the constant slots: uFPCustom n is 5 + n, uVPCustom n is 64 + n.
constexpr uint8_t FPCustom(uint32_t n) { return uint8_t(5 + n); }
// A constant is named twice in each call, by slot and by uniform index, and the two must agree:
// slot 3 goes with VPCustom(3), which is 67. Fragment indices would run into the vertex range from
// n = 59 on; the highest used here is FPCustom(9), 14.
constexpr uint8_t VPCustom(uint32_t n) { return uint8_t(64 + n); }

// Program pairs.
constexpr ProgramKey kVertexBlurHorizontal = 1;
constexpr ProgramKey kVertexBlurVertical   = 2;
constexpr ProgramKey kFragmentBlur         = 3;
constexpr ProgramKey kVertexTwoCoordinates = 8;
constexpr ProgramKey kFragmentBright       = 80;
constexpr ProgramKey kVertexTextured       = 58;
// The same number as kVertexTwoCoordinates without a clash: vertex and fragment programs are kept
// in separate caches, and the argument position in BindSpecialProgram decides which is meant. Keys
// 1 and 2 are shared in the same way.
constexpr ProgramKey kFragmentCombine      = 8;
constexpr ProgramKey kVertexGamma          = 53;
constexpr ProgramKey kFragmentGamma        = 61;
constexpr ProgramKey kFragmentMonochrome   = 66;
constexpr ProgramKey kFragmentMonoBlend    = 1;
constexpr ProgramKey kFragmentContrast     = 2;
constexpr ProgramKey kFragmentWaves        = 11;
constexpr ProgramKey kFragmentDistortMap   = 12;
constexpr ProgramKey kFragmentVelocityBlur = 10;

// The blur taps lie 0.75, 1.75 and 2.75 texels from the centre so that each filtered sample
// blends two texels; the weights 0.3 + 2 x (0.2 + 0.1 + 0.05) add up to 1.
constexpr float kBlurTaps[3]    = {0.75f, 1.75f, 2.75f};
constexpr float kBlurWeights[4] = {0.3f, 0.2f, 0.1f, 0.05f};
// The Rec. 601 luma weights. They add up to 1, so the weighted sum of a grey pixel is its own
// level.
constexpr float kLuminance[3]   = {0.299f, 0.587f, 0.114f};
constexpr float kTwoPi          = 6.28318530717959f;
// A distortion map texel of 127 is the zero offset: 2 x 127/255 - 254/255.
constexpr float kMapScale  = 2.0f;
// The exact zero at 127 makes the range slightly uneven: texel 0 gives about -0.996 and texel 255
// about 1.004.
constexpr float kMapOffset = -254.0f / 255.0f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Edits the context's stage record in place, so nearest filtering stays on after the draw until a
// second call with false restores linear magnification.
void SetStageFiltering(C* context, uint32_t stage, bool nearest)
{
    GFXTextureStage& s = context->GetTextureStage(stage);
    s.minFilter = nearest ? C::kMinFilterNoMipmap : C::kMinFilterNoMipmap2;
    s.magFilter = nearest ? C::kMagFilterNearest : C::kMagFilterLinear;
}
}

// Blurs along one axis only. A blur in both directions takes a vertical and a horizontal call, the
// second reading what the first drew, which costs 7 + 7 samples a pixel instead of 49.
bool GFXDevice::DrawBlurPass(GFXTexture* texture, uint32_t blendMode, float opacity, float spread, bool vertical)
{
    C* context = C::GetCurrent();
    // The bind stands last in the condition, so a missing texture or context ends the pass before
    // any program is looked up.
    if (!texture || !context ||
        !BindSpecialProgram(vertical ? kVertexBlurVertical : kVertexBlurHorizontal, kFragmentBlur))
        return false;
    // Converts texel distances to texture coordinates along the blurred axis. At width 256 and
    // spread 1, s is 1/256 and the first tap lies about 0.0029 away; spread 2 moves the taps out
    // to 1.5, 3.5 and 5.5 texels without adding samples.
    const float s = Math::SafeReciprocal(float(vertical ? texture->GetHeight() : texture->GetWidth())) * spread;
    context->SetVertexConstant(0, VPCustom(0), kBlurTaps[0] * s, kBlurTaps[1] * s, kBlurTaps[2] * s, 0.0f);
    context->SetVertexConstant(1, VPCustom(1), 1.0f, 1.0f, 1.0f, 1.0f);
    context->SetFragmentConstant(0, FPCustom(0), kBlurWeights[0], kBlurWeights[1], kBlurWeights[2], kBlurWeights[3]);
    context->SetFragmentConstant(1, FPCustom(1), opacity, opacity, opacity, opacity);
    SetPostEffectStage(0, texture);
    SetPostEffectBlendMode(blendMode, opacity);
    DrawPostEffectQuad();
    return true;
}

bool GFXDevice::DrawBlurPassVertical(GFXTexture* texture, uint32_t blendMode, float opacity, float spread)
{
    return DrawBlurPass(texture, blendMode, opacity, spread, true);
}

bool GFXDevice::DrawBlurPassHorizontal(GFXTexture* texture, uint32_t blendMode, float opacity, float spread)
{
    return DrawBlurPass(texture, blendMode, opacity, spread, false);
}

// Both textures are required, even at persistence 0. Persistence reaches the program as a
// constant, not the blend mode, which is fixed.
bool GFXDevice::DrawBloomBrightPass(GFXTexture* source, GFXTexture* previous, float persistence, float threshold,
                                    float coloring)
{
    C* context = C::GetCurrent();
    if (!source || !previous || !context || !BindSpecialProgram(kVertexTwoCoordinates, kFragmentBright)) return false;
    context->SetVertexConstant(0, VPCustom(0), 0.0f, 0.0f, 0.0f, 0.0f);
    context->SetVertexConstant(1, VPCustom(1), 1.0f, 1.0f, 1.0f, 1.0f);
    // DrawDistortionMapPass uses the same vertex program and loads a map offset and scale into
    // slots 2 and 3. Offset 0 and scale 1 here keep such values from shifting the second
    // coordinates.
    context->SetVertexConstant(2, VPCustom(2), 0.0f, 0.0f, 0.0f, 0.0f);
    context->SetVertexConstant(3, VPCustom(3), 1.0f, 1.0f, 1.0f, 1.0f);
    context->SetFragmentConstant(0, FPCustom(0), threshold, 0.0f, 1.0f, persistence);
    context->SetFragmentConstant(1, FPCustom(1), kLuminance[0], kLuminance[1], kLuminance[2], coloring);
    SetPostEffectStage(0, source);
    SetPostEffectStage(1, previous);
    SetPostEffectBlendMode(0, 1.0f);
    DrawPostEffectQuad();
    // The blur, colour and wave passes set stage 0 only, so a texture left here would stay bound
    // through them.
    SetPostEffectStage(1, nullptr);
    return true;
}

bool GFXDevice::DrawBloomCombinePass(GFXTexture* texture0, uint32_t blendMode, float opacity, GFXTexture* texture1,
                                     float intensity)
{
    C* context = C::GetCurrent();
    if (!texture0 || !texture1 || !context || !BindSpecialProgram(kVertexTextured, kFragmentCombine)) return false;
    SetPostEffectCoordinates();
    context->SetFragmentConstant(0, FPCustom(0), intensity, intensity, intensity, opacity);
    context->SetFragmentConstant(1, FPCustom(1), float(texture0->GetWidth()), float(texture0->GetHeight()),
                                 float(texture1->GetWidth()), float(texture1->GetHeight()));
    SetPostEffectStage(0, texture0);
    SetPostEffectStage(1, texture1);
    // Only texture0 switches to nearest filtering; stage 1 keeps the filtering it has.
    SetStageFiltering(context, 0, true);
    SetPostEffectBlendMode(blendMode, opacity);
    DrawPostEffectQuad();
    SetPostEffectStage(1, nullptr);
    SetStageFiltering(context, 0, false);
    return true;
}

bool GFXDevice::DrawGammaPass(GFXTexture* texture, float gamma)
{
    C* context = C::GetCurrent();
    if (!texture || !context || !BindSpecialProgram(kVertexGamma, kFragmentGamma)) return false;
    SetPostEffectCoordinates();
    // Gamma 2.2 gives an exponent of about 0.45, and 0.5 raised to that is about 0.73: values
    // above 1 brighten the midtones, and 1 leaves the image unchanged.
    const float exponent = Math::SafeReciprocal(gamma);
    context->SetFragmentConstant(0, FPCustom(0), exponent, exponent, exponent, 0.0f);
    SetPostEffectStage(0, texture);
    SetStageFiltering(context, 0, true);
    SetPostEffectBlendMode(0, 1.0f);
    DrawPostEffectQuad();
    SetStageFiltering(context, 0, false);
    return true;
}

// Amount goes to the program alone, and the blend mode is fixed. DrawMonochromeBlendPass takes the
// same colour inputs but lets the caller choose the blend mode and passes amount as its opacity
// too.
bool GFXDevice::DrawMonochromePass(GFXTexture* texture, float amount, float red, float green, float blue)
{
    C* context = C::GetCurrent();
    if (!texture || !context || !BindSpecialProgram(kVertexTextured, kFragmentMonochrome)) return false;
    SetPostEffectCoordinates();
    context->SetFragmentConstant(0, FPCustom(0), red, green, blue, amount);
    SetPostEffectStage(0, texture);
    SetStageFiltering(context, 0, true);
    SetPostEffectBlendMode(0, 1.0f);
    DrawPostEffectQuad();
    SetStageFiltering(context, 0, false);
    return true;
}

bool GFXDevice::DrawMonochromeBlendPass(GFXTexture* texture, uint32_t blendMode, float amount, float red,
                                        float green, float blue)
{
    C* context = C::GetCurrent();
    if (!texture || !context || !BindSpecialProgram(kVertexTextured, kFragmentMonoBlend)) return false;
    SetPostEffectCoordinates();
    context->SetFragmentConstant(0, FPCustom(0), red, green, blue, amount);
    SetPostEffectStage(0, texture);
    SetStageFiltering(context, 0, true);
    SetPostEffectBlendMode(blendMode, amount);
    DrawPostEffectQuad();
    SetStageFiltering(context, 0, false);
    return true;
}

bool GFXDevice::DrawContrastPass(GFXTexture* texture, uint32_t blendMode, float contrast)
{
    C* context = C::GetCurrent();
    if (!texture || !context || !BindSpecialProgram(kVertexTextured, kFragmentContrast)) return false;
    SetPostEffectCoordinates();
    context->SetFragmentConstant(0, FPCustom(0), 0.5f, 0.5f, 0.5f, 0.5f);
    context->SetFragmentConstant(1, FPCustom(1), contrast, contrast, contrast, contrast);
    SetPostEffectStage(0, texture);
    // The pass has no separate opacity, so contrast serves as both the program's constant and the
    // blend opacity.
    SetPostEffectBlendMode(blendMode, contrast);
    DrawPostEffectQuad();
    return true;
}

bool GFXDevice::DrawDistortionWavesPass(GFXTexture* texture, uint32_t blendMode, float opacity, float strength,
                                        float speed, float frequency)
{
    C* context = C::GetCurrent();
    if (!texture || !context || !BindSpecialProgram(kVertexTextured, kFragmentWaves)) return false;
    const float amplitude = Clamp(strength, 0.0f, 1.0f);
    speed     = Clamp(speed, 0.0f, 10.0f);
    // Strength and speed may fall to 0, which stills the waves, but frequency is held at 0.1 or
    // more.
    frequency = Clamp(frequency, 0.1f, 1000.0f);
    SetPostEffectCoordinates();
    // The phase is worked out from the total device time, with nothing stored between frames.
    // Speed 0.5 at time 3 gives about 9.42, one and a half turns. A change of speed therefore
    // shifts the phase at once, by more the longer the device has run.
    context->SetFragmentConstant(0, FPCustom(0), frequency, frequency, speed * kTwoPi * m_deviceTime, amplitude);
    // The border weight 1 - min(|2 uv - 1|, 1) is 1 at the centre and 0 at the edges.
    context->SetFragmentConstant(1, FPCustom(1), 2.0f, -1.0f, 1.0f, 5.0f);
    context->SetFragmentConstant(2, FPCustom(2), float(texture->GetWidth()), float(texture->GetHeight()), 0.0f, 0.0f);
    SetPostEffectStage(0, texture);
    SetPostEffectBlendMode(blendMode, opacity);
    DrawPostEffectQuad();
    return true;
}

bool GFXDevice::DrawDistortionMapPass(GFXTexture* source, uint32_t blendMode, float opacity, float strength,
                                      GFXTexture* map, float mapOffsetU, float mapOffsetV, float mapScaleU,
                                      float mapScaleV, uint8_t clampU, uint8_t clampV)
{
    C* context = C::GetCurrent();
    if (!source || !map || !context || !BindSpecialProgram(kVertexTwoCoordinates, kFragmentDistortMap)) return false;
    SetPostEffectCoordinates();
    // Offset and scale apply to the second coordinate set, so the map can scroll or tile without
    // moving the source image.
    context->SetVertexConstant(2, VPCustom(2), mapOffsetU, mapOffsetV, 0.0f, 0.0f);
    context->SetVertexConstant(3, VPCustom(3), mapScaleU, mapScaleV, 1.0f, 1.0f);
    context->SetFragmentConstant(0, FPCustom(0), float(source->GetWidth()), float(source->GetHeight()), strength, 0.0f);
    context->SetFragmentConstant(1, FPCustom(1), kMapScale, kMapOffset, 0.0f, 0.0f);
    SetPostEffectStage(0, source);
    SetPostEffectStage(1, map);
    GFXTextureStage& stage = context->GetTextureStage(1);
    // Only the value 1 clamps; any other repeats. With repeat, a map coordinate of 1.25 reads the
    // texel at 0.25, so a growing offset scrolls endlessly.
    stage.wrapS = clampU == 1 ? C::kWrapClampToEdge : C::kWrapRepeat;
    stage.wrapT = clampV == 1 ? C::kWrapClampToEdge : C::kWrapRepeat;
    SetPostEffectBlendMode(blendMode, opacity);
    DrawPostEffectQuad();
    SetPostEffectStage(1, nullptr);
    // The reference belongs to the context's stage, not to the map, so it still holds after the
    // texture is removed. The other passes that use stage 1 set no wrap mode of their own and
    // would inherit repeat.
    stage.wrapS = stage.wrapT = C::kWrapClampToEdge;
    return true;
}

bool GFXDevice::DrawVelocityBlurPass(GFXTexture* color, uint32_t blendMode, float intensity, GFXTexture* depth,
                                     const Matrix44& a, const Matrix44& b)
{
    C* context = C::GetCurrent();
    // This device has no source for the velocity program: the bind fails and nothing is drawn.
    if (!color || !depth || !context || !BindSpecialProgram(kVertexTextured, kFragmentVelocityBlur)) return false;
    SetPostEffectCoordinates();
    context->SetFragmentConstant(0, FPCustom(0), float(color->GetWidth()), float(color->GetHeight()),
                                 float(depth->GetWidth()), float(depth->GetHeight()));
    context->SetFragmentConstant(1, FPCustom(1), intensity * 0.5f / 7.0f, 0.5f, 1.0f, 2.0f);
    for (uint32_t j = 0; j < 4; ++j)
    {
        // Takes elements four apart, so each constant gathers one component from each group of
        // four. For j = 1, elements 1, 5, 9 and 13 of a go to slot 3 and those of b to slot 7;
        // together the matrices fill slots 2 to 9.
        context->SetFragmentConstant(2 + j, FPCustom(2 + j), a.m[j], a.m[4 + j], a.m[8 + j], a.m[12 + j]);
        context->SetFragmentConstant(6 + j, FPCustom(6 + j), b.m[j], b.m[4 + j], b.m[8 + j], b.m[12 + j]);
    }
    SetPostEffectStage(0, color);
    SetPostEffectStage(1, depth);
    // Depth must not be filtered: a blend across an object's edge gives a distance that belongs to
    // neither surface.
    SetStageFiltering(context, 1, true);
    // Intensity acts only through the program's constant, so the blend opacity stays at 1.
    SetPostEffectBlendMode(blendMode, 1.0f);
    DrawPostEffectQuad();
    SetPostEffectStage(1, nullptr);
    SetStageFiltering(context, 1, false);
    return true;
}
