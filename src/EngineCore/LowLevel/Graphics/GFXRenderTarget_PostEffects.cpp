// The post-effect chain of the render target: where each frame is drawn, and the drivers that
// run the enabled effects in their fixed order, each reading the image made so far (the other
// offscreen target's texture, or a copy of the window) and writing the next one. The last
// effect writes the window.
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
typedef GFXRenderTarget T;

// Slots that can end the chain on the window, in the order the last writer is looked for.
constexpr uint32_t kLastWriterOrder[] = {7, 11, 0, 9, 4, 15, 14, 3, 13};
// The drivers' order; in a single-effect frame levels and saturation run after the effect.
constexpr uint32_t kDriverOrder[]   = {10, 7, 11, 0, 1, 2, 9, 4, 15, 14, 3, 13};
// Levels and saturation tint whatever is on the current target, so here they must come after the
// effect that puts the scene on the window. The table needs as many entries as kDriverOrder, whose
// size bounds the loop for both.
constexpr uint32_t kShortcutOrder[] = {10, 7, 11, 0, 9, 4, 15, 14, 3, 13, 1, 2};
// The effects the single-effect shortcut counts.
constexpr uint32_t kShortcutEffects[] = {0, 4, 7, 9, 11, 13, 14, 15};
// Equal to no slot index, so the comparison slot == last is false for every driver and none of
// them writes to the window as the last one.
constexpr uint32_t kNoSlot            = 0xFFFFFFFFu;
// Keeps the opacity of the history below full, so the new frame still shows through however high
// the parameter is set.
constexpr float    kMotionBlurLimit   = 0.99f;

// Parameter words.
enum : uint32_t
{
    // Indices into m_parameters. A name ending in Red starts three consecutive words for red,
    // green and blue: the levels colour fills 6, 7 and 8, and the saturation factor follows at 9.
    kBloomIntensity = 0, kBloomThreshold = 1, kBloomIterations = 2, kBloomColoring = 3, kBloomMotionBlur = 4,
    kLevelsFactor = 5, kLevelsRed = 6, kSaturationFactor = 9, kSaturationRed = 10, kMotionBlurFactor = 13,
    kMonochromeFactor = 14, kMonochromeRed = 15, kDistortionFactor = 34, kDistortionAmplitude = 35,
    kDistortionFrequency = 36, kDistortionTiling = 37, kContrast = 48, kVelocityBlurFactor = 51,
    // A name ending in U starts a pair whose V word is the next index: offsets at 56 and 57,
    // scales at 58 and 59, modes at 60 and 61.
    kDistortionMapFactor = 54, kDistortionMapAmplitude = 55, kDistortionMapOffsetU = 56, kDistortionMapScaleU = 58,
    kDistortionMapModeU = 60, kDistortionMeshClear = 62, kDistortionMeshRed = 63, kGamma = 66,
    kGradingIntensity = 67, kGradingFade = 68, kGradingFiltering = 69,
};

// Truncates rather than rounds, so 127.5 gives 127. Clamping to 0..255 matters because callers
// shift the result into a packed colour, where a larger value would spill into the neighbouring
// channel.
uint32_t ClampedByte(float v)
{
    return uint32_t(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : int32_t(v)));
}

// Saves the matrices a chain changes and gives them back.
struct SavedMatrices
{
    explicit SavedMatrices(GFXDevice* d)
        : device(d), projection(d->GetProjectionMatrix()), view(d->GetViewMatrix()), view2(d->GetSecondViewMatrix())
    {
    }
    // Runs on every way out of the scope that holds the object, so an early return restores the
    // matrices too. The device must still exist at that point.
    ~SavedMatrices()
    {
        device->SetViewMatrix(view, &view2);
        device->SetProjectionMatrix(projection);
    }
    GFXDevice* device;
    Matrix44   projection, view, view2;
};
}

bool GFXRenderTarget::BeginOffscreen()
{
    // Cleared before any early return, so a frame whose target could not be started counts as
    // drawn on the window.
    m_flags &= ~kFlagDrawingOffscreen;
    // While offscreen rendering is requested, the blit setting decides whether the window gets the
    // image. If the request is off but the targets are still active, the image is presented
    // regardless of that setting.
    m_presentToWindow = m_offscreenRequested ? m_blitToScreen : m_offscreenActive;
    GFXDevice* device = GetDevice();
    if (!device) return true;
    if (m_offscreenActive)
    {
        // The frame starts in target 0, and the drivers take m_pingPong as the index of the image
        // made so far.
        m_pingPong = 0;
        if (EnsureOffscreenTarget(0) && device->BeginOffscreenTarget(m_offscreenTargets[0]))
        {
            device->Clear(true, true, true, true, device->GetClearColor(), true, true, true, true);
            m_flags |= kFlagDrawingOffscreen;
        }
        return true;
    }
    // One effect alone reads the scene straight from colour texture 0, with no copy.
    uint32_t effects = 0;
    for (uint32_t slot : kShortcutEffects) effects += m_active[slot] ? 1 : 0;
    // Levels and saturation are not counted: gamma with levels gives 1 and takes the shortcut,
    // gamma with contrast gives 2 and the scene goes to the window. Motion blur and velocity blur
    // rule it out because they copy the current target back, so they need the scene there.
    if (Kernel::GetInstance().GetRunMode() == 0 || effects != 1 || m_active[kEffectMotionBlur] ||
        m_active[kEffectVelocityBlur])
        return true;
    if (EnsureOffscreenTarget(0) && device->BeginOffscreenTarget(m_offscreenTargets[0]))
    {
        device->Clear(true, true, true, true, device->GetClearColor(), true, true, true, true);
        // This flag together with a zero m_offscreenActive is how ApplyPostEffects recognises a
        // single-effect frame.
        m_flags |= kFlagDrawingOffscreen;
    }
    return true;
}

bool GFXRenderTarget::ApplyMidFramePostEffects()
{
    GFXDevice* device = GetDevice();
    if (!device) return true;
    SavedMatrices saved(device);
    // Drawing since an earlier depth copy has made that copy stale; without the flag, the next
    // user has to take a new one.
    m_flags &= ~kFlagDepthCopied;
    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, device->GetPostEffectFlip());
    // The mid-frame effects (ambient occlusion and slot 8) are never supported here.
    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, 0);
    return true;
}

bool GFXRenderTarget::ApplyPostEffects()
{
    GFXDevice* device = GetDevice();
    // Has to be worked out before the flag is cleared at the end of the chain. Ending the target
    // sends the following passes to the window and lets them sample colour texture 0.
    const bool shortcut = !m_offscreenActive && (m_flags & kFlagDrawingOffscreen);
    if (shortcut && device) device->EndOffscreenTarget();
    if (!device) return true;

    SavedMatrices saved(device);
    // Copies taken during the frame no longer match the finished scene. kFlagDrawingOffscreen
    // stays set until the chain is done, because the drivers read it to learn that colour texture
    // 0 already holds the scene.
    m_flags &= ~(kFlagColorCopied | kFlagDepthCopied);
    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, device->GetPostEffectFlip());

    // The search runs through the whole table, so the latest active entry wins: with bloom and
    // gamma on, slot 0 is found first and then replaced by 14. For an offscreen frame that is not
    // presented, it stays kNoSlot and no driver targets the window.
    uint32_t last = kNoSlot;
    if (!m_offscreenActive || m_presentToWindow)
        for (uint32_t slot : kLastWriterOrder)
            if (m_active[slot]) last = slot;

    const uint32_t* order = shortcut ? kShortcutOrder : kDriverOrder;
    for (uint32_t k = 0; k < sizeof(kDriverOrder) / sizeof(kDriverOrder[0]); ++k)
    {
        const uint32_t slot = order[k];
        if (!m_active[slot]) continue;
        // The driver's result is not enough to tell whether something was drawn: on the window,
        // RunReadWritePass returns true even if its pass drew nothing. An unchanged draw-call
        // count reveals that case.
        const uint32_t drawsBefore = device->GetFrameStatistics().drawCalls;
        const bool     drawn       = RunEffect(slot, slot == last);
        // The scene of a single-effect frame is in colour texture 0: when its effect drew
        // nothing, the scene is shown as it is.
        if (shortcut && slot != kEffectLevels && slot != kEffectSaturation &&
            (!drawn || device->GetFrameStatistics().drawCalls == drawsBefore) && m_colorTextures[0] &&
            device->BeginPostEffect())
        {
            device->DrawTexturePass(m_colorTextures[0]);
            device->EndPostEffect();
        }
    }
    if (!m_active[kEffectVelocityBlur]) m_flags |= kFlagVelocityHistoryInvalid;
    // A history not refreshed this frame is out of date. When the effect is switched on again,
    // bloom starts with persistence 1 and motion blur with factor 0, so old images do not flash
    // up.
    if (!m_active[kEffectBloom]) m_flags |= kFlagBloomHistoryInvalid;
    if (!m_active[kEffectMotionBlur]) m_flags |= kFlagMotionHistoryInvalid;

    if (m_offscreenActive && last == kNoSlot)
    {
        // Read before the swap, which changes m_pingPong: i is the target holding the finished
        // image, and its texture is what the window gets.
        const uint32_t i = m_pingPong;
        SwapOffscreenTargets();
        if (m_presentToWindow && m_colorTextures[i] && device->BeginPostEffect())
        {
            device->DrawTexturePass(m_colorTextures[i]);
            device->EndPostEffect();
        }
    }
    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, 0);
    // Once the frame is over, colour texture 0 must not be taken for the current image, or a later
    // pass would skip its copy.
    m_flags &= ~(kFlagColorCopied | kFlagDepthCopied | kFlagDrawingOffscreen);
    return true;
}

// False means that the effect did not draw. Levels, saturation and velocity blur ignore the last
// argument, as they work on whichever target is current.
bool GFXRenderTarget::RunEffect(uint32_t slot, bool last)
{
    switch (slot)
    {
    case kEffectBloom:           return ApplyBloom(last);
    case kEffectLevels:          return ApplyColorLevels(last);
    case kEffectSaturation:      return ApplyColorSaturation(last);
    case kEffectMotionBlur:      return ApplyCameraMotionBlur(last);
    case kEffectMonochrome:      return ApplyMonochromeFilter(last);
    case kEffectDistortionWaves: return ApplyCameraDistortionWaves(last);
    case kEffectContrast:        return ApplyColorContrast(last);
    case kEffectVelocityBlur:    return ApplyCameraVelocityBlur(last);
    case kEffectDistortionMap:   return ApplyCameraDistortionMap(last);
    case kEffectDistortionMesh:  return ApplyCameraDistortionMesh(last);
    case kEffectGamma:           return ApplyGammaCorrection(last);
    case kEffectColorGrading:    return ApplyColorGrading(last);
    default:                     return false; // slots that never run here
    }
}

// The result differs by path: offscreen it tells whether the pass drew, on the window it is true
// once the input was ready. A pass that draws nothing on the window leaves the scene there, so no
// fallback is needed; the single-effect case is handled by ApplyPostEffects.
bool GFXRenderTarget::RunReadWritePass(bool last, const PassFunction& pass)
{
    GFXDevice* device = GetDevice();
    if (!device) return false;
    if (m_offscreenActive)
    {
        SwapOffscreenTargets();
        const uint32_t n = m_pingPong;
        // For the last effect no offscreen target is begun, so the pass draws to the window.
        if (!last && !device->BeginOffscreenTarget(m_offscreenTargets[n])) return false;
        if (!device->BeginPostEffect()) return false;
        // After the swap, n is the target to write and 1 - n the one just finished: with n = 1 the
        // pass reads texture 0. Reading and writing the same texture is thus avoided.
        GFXTexture* input = m_colorTextures[1 - n];
        const bool  drawn = pass(device, input);
        // After the swap the new target holds an earlier frame: a pass that drew nothing
        // passes its input on unchanged.
        if (!drawn) device->DrawTexturePass(input);
        device->EndPostEffect();
        return drawn;
    }
    if (!EnsureColorTexture(0)) return false;
    // The copy is skipped when one is still valid, or when the scene was drawn straight into
    // colour texture 0. In the latter case the window does not hold the scene, and copying would
    // overwrite the only image of it.
    if (!(m_flags & (kFlagColorCopied | kFlagDrawingOffscreen)) && !CopyToTexture(m_colorTextures[0])) return false;
    m_flags |= kFlagColorCopied;
    if (device->BeginPostEffect())
    {
        pass(device, m_colorTextures[0]);
        device->EndPostEffect();
    }
    // The pass has changed the window, so the next effect in the chain must take a fresh copy or
    // it would lose this one's result.
    m_flags &= ~kFlagColorCopied;
    return true;
}

bool GFXRenderTarget::ApplyCameraDistortionWaves(bool last)
{
    const float strength = GetEffectParameterF(kDistortionFactor) * GetEffectParameterF(kDistortionAmplitude);
    // The word named frequency is passed as the speed and the one named tiling as the frequency;
    // keep this order when changing either side.
    const float speed = GetEffectParameterF(kDistortionFrequency), frequency = GetEffectParameterF(kDistortionTiling);
    return RunReadWritePass(last, [&](GFXDevice* d, GFXTexture* input) {
        return d->DrawDistortionWavesPass(input, 0, 1.0f, strength, speed, frequency);
    });
}

bool GFXRenderTarget::ApplyCameraDistortionMap(bool last)
{
    const float strength = GetEffectParameterF(kDistortionMapFactor) * GetEffectParameterF(kDistortionMapAmplitude);
    return RunReadWritePass(last, [&](GFXDevice* d, GFXTexture* input) {
        // The modes are stored as floats like the other parameters and cut to whole bytes here, so
        // 1.0 becomes 1.
        return d->DrawDistortionMapPass(input, 0, 1.0f, strength, m_distortionMap,
                                        GetEffectParameterF(kDistortionMapOffsetU),
                                        GetEffectParameterF(kDistortionMapOffsetU + 1),
                                        GetEffectParameterF(kDistortionMapScaleU),
                                        GetEffectParameterF(kDistortionMapScaleU + 1),
                                        uint8_t(int32_t(GetEffectParameterF(kDistortionMapModeU))),
                                        uint8_t(int32_t(GetEffectParameterF(kDistortionMapModeU + 1))));
    });
}

bool GFXRenderTarget::ApplyColorContrast(bool last)
{
    const float contrast = GetEffectParameterF(kContrast);
    return RunReadWritePass(last, [&](GFXDevice* d, GFXTexture* input) { return d->DrawContrastPass(input, 0, contrast); });
}

bool GFXRenderTarget::ApplyMonochromeFilter(bool last)
{
    const float amount = GetEffectParameterF(kMonochromeFactor);
    const float r = GetEffectParameterF(kMonochromeRed), g = GetEffectParameterF(kMonochromeRed + 1),
                b = GetEffectParameterF(kMonochromeRed + 2);
    // On the window the blended form mixes over the scene; offscreen, and in a single-effect
    // frame whose scene is in colour texture 0, the opaque form computes the same image.
    const bool opaque = m_offscreenActive || (m_flags & kFlagDrawingOffscreen);
    return RunReadWritePass(last, [&](GFXDevice* d, GFXTexture* input) {
        return opaque ? d->DrawMonochromePass(input, amount, r, g, b)
                      : d->DrawMonochromeBlendPass(input, 1, amount, r, g, b);
    });
}

bool GFXRenderTarget::ApplyGammaCorrection(bool last)
{
    const float gamma = GetEffectParameterF(kGamma);
    return RunReadWritePass(last, [&](GFXDevice* d, GFXTexture* input) { return d->DrawGammaPass(input, gamma); });
}

bool GFXRenderTarget::ApplyColorGrading(bool last)
{
    const float   intensity = GetEffectParameterF(kGradingIntensity), fade = GetEffectParameterF(kGradingFade);
    const uint8_t filtering = uint8_t(uint32_t(GetEffectParameterF(kGradingFiltering)));
    const bool    offscreen = m_offscreenActive != 0;
    return RunReadWritePass(last, [&](GFXDevice* d, GFXTexture* input) {
        // Offscreen the new target first gets the image; the grading draws over it.
        const bool copied = offscreen && d->DrawTexturePass(input);
        // Evaluated on its own line so that a successful copy cannot short-circuit it. Counting
        // the copy as drawn keeps RunReadWritePass from drawing the input a second time.
        const bool graded = d->DrawColorGradingPass(input, intensity, m_gradingMaps[0], m_gradingMaps[1], fade, filtering);
        return copied || graded;
    });
}

bool GFXRenderTarget::ApplyCameraDistortionMesh(bool last)
{
    // Leaves before any swap, so the image made so far stays current for the next driver.
    if (!m_distortionMesh) return false;
    const bool offscreen = m_offscreenActive != 0;
    return RunReadWritePass(last, [&](GFXDevice* d, GFXTexture* input) {
        // The clear comes before the mesh, so the chosen colour remains wherever the mesh does not
        // cover the target.
        if (GetEffectParameterF(kDistortionMeshClear) > 0.0f)
            d->Clear(true, false, false, offscreen,
                     PackOpaqueColor(GetEffectParameterF(kDistortionMeshRed), GetEffectParameterF(kDistortionMeshRed + 1),
                                     GetEffectParameterF(kDistortionMeshRed + 2)),
                     true, true, true, true);
        return d->DrawDistortionMeshPass(input, m_distortionMesh);
    });
}

bool GFXRenderTarget::ApplyColorLevels(bool)
{
    GFXDevice* device = GetDevice();
    if (!device) return false;
    // The colour is halved because the overlay doubles it, which lets a channel be brightened up
    // to twice. With k = 1 and a level of 1.0, 0.5 x 255 truncates to 127, almost neutral; a level
    // of 2.0 gives 255, and anything higher is clamped. With k = 0 the levels have no effect.
    const float k     = GetEffectParameterF(kLevelsFactor);
    uint32_t    color = 0xFF;
    for (uint32_t c = 0; c < 3; ++c)
        color |= ClampedByte(((1.0f - k) + k * GetEffectParameterF(kLevelsRed + c)) * 0.5f * 255.0f) << (24 - 8 * c);
    if (!device->BeginPostEffect()) return false;
    // Double multiply: the image times twice the colour, (1 - k) + k x level per channel.
    const bool drawn = device->DrawColorOverlay(color, 3, 1.0f);
    device->EndPostEffect();
    return drawn;
}

bool GFXRenderTarget::ApplyColorSaturation(bool)
{
    GFXDevice* device = GetDevice();
    if (!device) return false;
    // The overlay can only add light, since negative products clamp to 0. With p = 0.5 and a
    // colour of 1, 0, 0 the packed word is 0x7F0000FF.
    const float p     = GetEffectParameterF(kSaturationFactor);
    // Opaque, so that the additive mode adds the whole colour.
    uint32_t    color = 0xFF;
    for (uint32_t c = 0; c < 3; ++c)
        color |= ClampedByte(p * GetEffectParameterF(kSaturationRed + c) * 255.0f) << (24 - 8 * c);
    if (!device->BeginPostEffect()) return false;
    const bool drawn = device->DrawColorOverlay(color, 4, 1.0f);
    device->EndPostEffect();
    return drawn;
}

// True means that the target was bound, not that the pass drew. The device is not checked here, so
// callers must have done it; a zero name, a target that was not made, is refused.
bool GFXRenderTarget::DrawIntoBlurTarget(uint32_t name, const PassFunction& pass, GFXTexture* input)
{
    GFXDevice* device = GetDevice();
    if (!name || !device->BeginRTT(name)) return false;
    if (device->BeginPostEffect())
    {
        pass(device, input);
        device->EndPostEffect();
    }
    // Pairs with BeginRTT even if the post-effect state could not be started; otherwise later
    // draws would still go to the blur texture.
    device->EndRTT();
    return true;
}

bool GFXRenderTarget::ApplyBloom(bool last)
{
    GFXDevice* device = GetDevice();
    if (!device) return false;
    if (!m_offscreenActive && !EnsureColorTexture(0)) return false;
    // Checked before the current offscreen target is ended, so a failure here leaves the chain as
    // it was.
    if (!EnsureBloomTarget()) return false;
    uint32_t s = 0;
    if (m_offscreenActive)
    {
        s = m_pingPong;
        device->EndOffscreenTarget();
    }
    else
    {
        if (!(m_flags & (kFlagColorCopied | kFlagDrawingOffscreen)) && !CopyToTexture(m_colorTextures[0])) return false;
        m_flags |= kFlagColorCopied;
    }
    // A blur parameter of 0.3 gives 0.7. An invalid history gets 1, the same value as a parameter
    // of 0.
    const float persistence = (m_flags & kFlagBloomHistoryInvalid) ? 1.0f : 1.0f - GetEffectParameterF(kBloomMotionBlur);
    m_flags &= ~kFlagBloomHistoryInvalid;
    const float threshold = GetEffectParameterF(kBloomThreshold), intensity = GetEffectParameterF(kBloomIntensity);
    const float coloring  = GetEffectParameterF(kBloomColoring);
    // The fraction is dropped, so 2.9 gives 2; zero or a negative value skips the loop, and the
    // first blurs are combined directly.
    const int32_t iterations = int32_t(GetEffectParameterF(kBloomIterations));

    GFXTexture* source = m_colorTextures[s];
    DrawIntoBlurTarget(m_blurTargets[0], [&](GFXDevice* d, GFXTexture* in) {
        return d->DrawBloomBrightPass(in, m_bloomTexture, persistence, threshold, coloring);
    }, source);
    auto blur = [](bool vertical, uint32_t mode, float opacity) {
        // Captures by value because the returned closure outlives the call that made it and its
        // arguments.
        return [=](GFXDevice* d, GFXTexture* in) {
            return vertical ? d->DrawBlurPassVertical(in, mode, opacity, 1.0f) : d->DrawBlurPassHorizontal(in, mode, opacity, 1.0f);
        };
    };
    // PassFunction keeps only the address of the closure; the temporary lives until the end of
    // this statement, which is long enough for the call.
    DrawIntoBlurTarget(m_blurTargets[2], blur(false, 0, 1.0f), m_blurTextures[0]);
    DrawIntoBlurTarget(m_blurTargets[4], blur(true, 0, 1.0f), m_blurTextures[2]);
    uint32_t e = 0;
    // Each size alternates between its two textures, reading e and writing w, and between blur
    // directions. The quarter size starts after a horizontal pass and the sixteenth after a
    // vertical one, hence the opposite conditions. With one iteration, textures 3 and 5 are
    // written, by a vertical and a horizontal pass, and e ends at 1.
    for (int32_t it = 0; it < iterations; ++it)
    {
        const uint32_t w = 1 - e;
        DrawIntoBlurTarget(m_blurTargets[2 + w], blur(e == 0, 0, 1.0f), m_blurTextures[2 + e]);
        DrawIntoBlurTarget(m_blurTargets[4 + w], blur(e != 0, 0, 1.0f), m_blurTextures[4 + e]);
        e = w;
    }
    if (device->BeginRTT(m_bloomTarget))
    {
        if (device->BeginPostEffect())
        {
            // Combining is one more blur step that continues the alternation of each size. The
            // quarter size goes first with a third of the intensity, then the sixteenth is added
            // with half of it. The result also serves as the history for the next frame's bright
            // pass.
            blur(e == 0, 0, intensity / 3.0f)(device, m_blurTextures[2 + e]);
            blur(e != 0, 4, intensity * 0.5f)(device, m_blurTextures[4 + e]);
            device->EndPostEffect();
        }
        device->EndRTT();
    }

    if (m_offscreenActive && !last)
    {
        // Target s still holds the scene, so the glow is simply added on top and no swap is
        // needed.
        if (device->BeginOffscreenTarget(m_offscreenTargets[s]) && device->BeginPostEffect())
        {
            device->DrawTextureBlendPass(m_bloomTexture, 4, 1.0f);
            device->EndPostEffect();
        }
    }
    else if (device->BeginPostEffect())
    {
        // Scene and glow are drawn together here, because the window may not hold the scene, as in
        // an offscreen or single-effect frame.
        device->DrawBloomCombinePass(source, 0, 1.0f, m_bloomTexture, 1.0f);
        device->EndPostEffect();
    }
    m_flags &= ~kFlagColorCopied;
    return true;
}

bool GFXRenderTarget::ApplyCameraMotionBlur(bool last)
{
    GFXDevice* device = GetDevice();
    if (!device) return false;
    if (!m_offscreenActive && !EnsureColorTexture(0)) return false;
    if (!EnsureMotionBlurTarget()) return false;
    float factor = GetEffectParameterF(kMotionBlurFactor);
    if (factor > kMotionBlurLimit) factor = kMotionBlurLimit;
    // With no usable history the old image is blended at zero opacity, and this frame becomes the
    // first history.
    if (m_flags & kFlagMotionHistoryInvalid) factor = 0.0f;

    if (device->BeginPostEffect())
    {
        // The blended result is saved as the new history below, so older frames fade step by step:
        // with a factor of 0.5 their share halves every frame.
        device->DrawTextureBlendPass(m_motionHistory, 1, factor);
        device->EndPostEffect();
    }
    if (!m_offscreenActive)
        CopyToTexture(m_motionHistory);
    else
    {
        const uint32_t i = m_pingPong;
        // The target is ended so that its texture can be read for the history copy. If more
        // effects follow, the same target is begun again without a swap, so m_pingPong still names
        // the current image.
        device->EndOffscreenTarget();
        if (m_motionTarget && device->BeginRTT(m_motionTarget))
        {
            if (device->BeginPostEffect())
            {
                device->DrawTexturePass(m_colorTextures[i]);
                device->EndPostEffect();
            }
            device->EndRTT();
        }
        if (last)
        {
            if (device->BeginPostEffect())
            {
                device->DrawTexturePass(m_colorTextures[i]);
                device->EndPostEffect();
            }
        }
        else
            device->BeginOffscreenTarget(m_offscreenTargets[i]);
    }
    m_flags &= ~kFlagMotionHistoryInvalid;
    return true;
}

bool GFXRenderTarget::ApplyCameraVelocityBlur(bool)
{
    GFXDevice* device = GetDevice();
    if (!device || m_offscreenActive) return false;
    if (!EnsureColorTexture(0) || !EnsureDepthTexture(0)) return false;
    if (!(m_flags & kFlagColorCopied))
    {
        if (!CopyToTexture(m_colorTextures[0])) return false;
        // Remains set if the driver stops at the depth copy. Nothing has been drawn by then, so
        // the next effect can use this copy instead of taking another.
        m_flags |= kFlagColorCopied;
    }
    // The device refuses copies into depth textures: here the driver stops.
    if (!(m_flags & kFlagDepthCopied))
    {
        if (!CopyToTexture(m_depthTextures[0])) return false;
        m_flags |= kFlagDepthCopied;
    }
    if (device->BeginPostEffect())
    {
        device->DrawVelocityBlurPass(m_colorTextures[0], 0, GetEffectParameterF(kVelocityBlurFactor), m_depthTextures[0],
                                     m_previousViewProjection, m_viewProjection);
        device->EndPostEffect();
    }
    // Stored only after the pass, which needs the matrix of the earlier frame next to the current
    // one.
    m_previousViewProjection = m_viewProjection;
    m_flags &= ~kFlagVelocityHistoryInvalid;
    return true;
}
