// Geometry drawing: one request of the renderer becomes a base pass lit by the first batch of
// lights, additive passes for the further batches and for the lights of the second group,
// and one pass per projector whose volume touches the geometry.
//
// Every pass is a whole material draw (the four set-up steps, the draw call, the reset). The
// overrides, flags and scissor rectangle the passes change are put back before they return.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include <cmath>
#include <cstring>

namespace
{
typedef GFXDeviceContext C;

constexpr float    kMinOpacity      = 0.000001f;
constexpr float    kMinInverseRange = 0.000001f;
constexpr float    kMinRampSpan     = 0.000001f;
constexpr float    kPi              = 3.14159265358979f;
// An override colour of black at full weight: the pass adds only what its lights give.
constexpr uint32_t kBlackFullWeight = 0x000000FF;
constexpr uint32_t kWhite           = 0xFFFFFFFF;
constexpr uint32_t kGrey            = 0x7F7F7FFF;
constexpr uint8_t  kMapKindTexture  = 1;
// The per-kind order of the limit array: directional, point, spot, in all.
constexpr uint32_t kLimitInAll = 3;
constexpr uint32_t kMaxLightsPerPass = 6;

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Extra passes a kind needs beyond the first: none without lights or without a limit.
uint32_t ExtraPasses(uint32_t count, uint32_t limit)
{
    if (count == 0 || limit == 0) return 0;
    return (count + limit - 1) / limit - 1;
}

uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The pass list becomes the n lights of the source from `from` on. Draw after draw the list
// holds these very lights already: it is then left as it is.
void TakeLights(Array<const GFXLightRecord*>& pass, const Array<const GFXLightRecord*>& source, uint32_t from,
                uint32_t n)
{
    if (pass.GetCount() == n)
    {
        uint32_t same = 0;
        while (same < n && pass[same] == source[from + same]) ++same;
        if (same == n) return;
    }
    pass.RemoveAll(false);
    for (uint32_t i = 0; i < n; ++i) pass.Add(source[from + i]);
}

bool IsFinite(const float* values, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// The screen bounds, in normalised device coordinates, of a set of boxes.
struct ScreenBounds
{
    float min[2] = {999999.0f, 999999.0f};
    float max[2] = {-999999.0f, -999999.0f};

    void Whole()
    {
        min[0] = min[1] = -1.0f;
        max[0] = max[1] = 1.0f;
    }
    void Add(const float (&lo)[2], const float (&hi)[2])
    {
        for (int a = 0; a < 2; ++a)
        {
            if (lo[a] < min[a]) min[a] = lo[a];
            if (hi[a] > max[a]) max[a] = hi[a];
        }
    }
    // A box is the whole screen when it reaches behind the camera, or when a value that is
    // not a number would otherwise reach the pixel conversion.
    void AddBox(const Matrix44& viewProjection, const float boxMin[3], const float boxMax[3])
    {
        float lo[2] = {999999.0f, 999999.0f}, hi[2] = {-999999.0f, -999999.0f};
        bool whole = !IsFinite(boxMin, 3) || !IsFinite(boxMax, 3);
        for (int corner = 0; corner < 8 && !whole; ++corner)
        {
            const Vector3 p(corner & 1 ? boxMax[0] : boxMin[0], corner & 2 ? boxMax[1] : boxMin[1],
                            corner & 4 ? boxMax[2] : boxMin[2]);
            const Vector3 q = viewProjection.ProjectPoint(p);
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || q.z >= 1.0f)
            {
                whole = true;
                break;
            }
            if (q.x < lo[0]) lo[0] = q.x;
            if (q.y < lo[1]) lo[1] = q.y;
            if (q.x > hi[0]) hi[0] = q.x;
            if (q.y > hi[1]) hi[1] = q.y;
        }
        if (whole)
        {
            lo[0] = lo[1] = -1.0f;
            hi[0] = hi[1] = 1.0f;
        }
        Add(lo, hi);
    }
    // Clamped to the screen and turned into the pending scissor rectangle (origin bottom left).
    void Store(C* context, const uint16_t viewport[4]) const
    {
        float lo[2], hi[2];
        for (int a = 0; a < 2; ++a)
        {
            lo[a] = min[a] < -1.0f ? -1.0f : (min[a] > 1.0f ? 1.0f : min[a]);
            hi[a] = max[a] < -1.0f ? -1.0f : (max[a] > 1.0f ? 1.0f : max[a]);
        }
        const float x0 = float(viewport[0]) + (lo[0] + 1.0f) * 0.5f * float(viewport[2]);
        const float y0 = float(viewport[1]) + (lo[1] + 1.0f) * 0.5f * float(viewport[3]);
        const float x1 = float(viewport[0]) + (hi[0] + 1.0f) * 0.5f * float(viewport[2]);
        const float y1 = float(viewport[1]) + (hi[1] + 1.0f) * 0.5f * float(viewport[3]);
        auto toUnsigned = [](float v) { return v > 0.0f ? uint32_t(v) : 0u; };
        context->SetStateValue(C::kStateScissorX, toUnsigned(x0));
        context->SetStateValue(C::kStateScissorY, toUnsigned(y0));
        context->SetStateValue(C::kStateScissorWidth, toUnsigned(x1 - x0));
        context->SetStateValue(C::kStateScissorHeight, toUnsigned(y1 - y0));
    }
};

// What a projector's blend kind sets: the depth-range texture of stage 1 (0 white, 1 grey),
// the material type, whether the emissive override takes the colour's alpha as its weight,
// the fog colour (0: the device's own) and the blend factors.
struct ProjectorKind
{
    uint32_t rangeTexture;
    uint8_t  type;
    bool     alphaWeighted;
    uint32_t fogColor;
    uint32_t source;
    uint32_t destination;
};

const ProjectorKind kProjectorKinds[4] = {
    {0, 8, false, 0, C::kBlendSourceAlpha, C::kBlendOneMinusSourceAlpha},
    {0, 9, true, kWhite, C::kBlendZero, C::kBlendSourceColor},
    {0, 2, false, kBlackFullWeight, C::kBlendSourceAlpha, C::kBlendOne},
    {1, 9, true, kGrey, C::kBlendDestinationColor, C::kBlendSourceColor},
};
}

void GFXDevice::SetLightsPerPass(bool perPixel, uint32_t count)
{
    const uint32_t limit = count < kMaxLightsPerPass ? count : kMaxLightsPerPass;
    WriteDrawValue([perPixel, limit](SetterValues& v) { v.lightBudget[2 * kLimitInAll + (perPixel ? 1 : 0)] = limit; });
}

bool GFXDevice::DrawMaterialPass()
{
    // Most draws repeat the previous one's material, buffers, lights, overrides and pass: what
    // those decide (render states, features, programs) is taken over instead of computed and
    // looked up again.
    // A pass drawn here is not the one a repeated draw takes over until the geometry draw
    // around it says so.
    m_repeat.valid = false;
    SetUpInputs inputs;
    CaptureSetUpInputs(inputs);
    bool ready;
    // The kept render states stand in the context while no state was written since the last
    // material draw left them there (the states of this draw's own are written after this).
    bool statesHeld = false;
    if (m_kept.valid && std::memcmp(&inputs, &m_kept.inputs, sizeof(inputs)) == 0)
    {
        statesHeld = m_keptStatesHeld && m_keptStatesAt == C::GetStateWrites();
        ready      = ApplyKeptConstants(inputs, statesHeld) && ReuseKeptSetUp();
    }
    else
    {
        m_kept.valid = false;
        ready = UpdateProgramConstants() && SetupVertexProcessing() && SetupFragmentProcessing() &&
                BindGenericProgramPair();
        if (ready && m_vertexFeatures.skinInfluences == 0 && !m_skinned && !m_stateRecord.overflow)
        {
            m_kept.inputs           = inputs;
            m_kept.vertexFeatures   = m_vertexFeatures;
            m_kept.fragmentFeatures = m_fragmentFeatures;
            m_kept.skinned          = m_skinned;
            m_kept.skinnedInProgram = m_skinnedInProgram;
            m_kept.states           = m_stateRecord;
            m_kept.drawOpacity      = m_drawOpacity;
            m_kept.valid            = true;
        }
    }
    if (ready) DrawPrimitives();
    ++m_materialPasses;
    ResetDrawState();
    // Where the kept states were set in this draw, whether the rest of it left them alone; where
    // they were held, the same steps of the same inputs did before. Only the states of the
    // constants' step are kept, and those this draw sets on its own (culling, lit colours of a
    // material) are none of them.
    m_keptStatesHeld = m_kept.valid && (statesHeld || KeptStatesPending());
    m_keptStatesAt   = C::GetStateWrites();
    return ready;
}

bool GFXDevice::DrawGeometry(bool useDepthOffset, bool flipCulling, int32_t /*passFlags*/, float opacityFactor,
                             float depthBias, float lineWidth)
{
    SetDrawParameter(&GFXDrawParameters::forcedOffset, useDepthOffset ? 1 : 0);
    SetDrawParameter(&GFXDrawParameters::mirrored, flipCulling ? 1 : 0);
    if (lineWidth < m_caps.minLineWidth) lineWidth = m_caps.minLineWidth;
    if (lineWidth > m_caps.maxLineWidth) lineWidth = m_caps.maxLineWidth;
    if (lineWidth != m_values.lineWidth) WriteDrawValue([lineWidth](SetterValues& v) { v.lineWidth = lineWidth; });
    SetDrawParameter(&GFXDrawParameters::opacityMultiplier, opacityFactor);
    if (!ViewportStillHolds())
    {
        UpdateViewport(1.0f);
        KeepViewport();
    }
    if (!m_boundVertexBuffer || !m_boundMaterial) return true;

    const GFXValueOverride& o = m_valueOverrides[1];
    const float opacity =
        (o.weight * o.value + (1.0f - o.weight) * float(m_boundMaterial->GetOpacity()) / 255.0f) * opacityFactor;
    if (!(opacity > kMinOpacity)) return true;

    C* context = C::GetCurrent();
    if (m_repeat.valid)
    {
        uint32_t diffuse, specular;
        OverriddenColors(diffuse, specular);
        if (RepeatHolds(context, depthBias, diffuse, specular))
        {
            // Lists filled again with the same lights: the next draws compare the count alone.
            m_repeat.lightListWrites = m_lightListWrites;
            return DrawRepeatedPass(context, depthBias, diffuse, specular);
        }
        m_repeat.valid = false;
    }
    const uint32_t passesBefore = m_materialPasses;
    const bool drawn = DrawLightPasses(context, depthBias, 1, false);
    // The second group adds passes only with lights of its own, or draws the base pass the
    // first could not.
    const bool second =
        !drawn || m_lightLists[1].GetCount() + m_lightLists[3].GetCount() + m_lightLists[5].GetCount() != 0;
    if (second) DrawLightPasses(context, depthBias, 2, drawn);
    const bool projected = !m_draw.forcedOffset && m_values.projectorsPresent && m_projectors.GetCount() != 0;
    if (!m_draw.forcedOffset) DrawProjectorPasses(context, depthBias);
    // One base pass of the kept set-up and nothing else: the next draw may repeat it.
    if (!second && !projected && m_materialPasses == passesBefore + 1 && m_kept.valid && context && m_boundMaterial)
    {
        uint32_t diffuse, specular;
        OverriddenColors(diffuse, specular);
        KeepRepeat(context, depthBias, diffuse, specular);
    }
    return true;
}

bool GFXDevice::DrawRepeatedPass(GFXDeviceContext* context, float depthBias, uint32_t diffuse, uint32_t specular)
{
    // The base pass of the first group, as DrawLightPasses sets it; the pass's light lists hold
    // its lights already.
    SetDrawParameter(&GFXDrawParameters::additionalPass, 0);
    SetDrawParameter(&GFXDrawParameters::depthBias, -depthBias);
    ++m_materialPasses;
    ++m_repeatedDraws;
    // The constants' step of the kept set-up (see ApplyKeptConstants): the fixed lights'
    // entries are those of the recorded draw, only the lighting switch is set again.
    const bool statesHeld = m_keptStatesHeld && m_keptStatesAt == C::GetStateWrites();
    ApplyKeptMatricesAndStates(context, statesHeld);
    if (LightList(kPassDirectionalList).GetCount() + LightList(kPassPointList).GetCount() +
            LightList(kPassSpotList).GetCount() != 0)
    {
        context->SetStateValue(C::kStateDiffuse, diffuse);
        context->SetStateValue(C::kStateSpecular, specular);
    }
    context->SetStateValue(C::kStateLighting, m_repeat.lighting);
    const bool ready = ReuseKeptSetUp(true);
    if (ready) DrawPrimitives();
    ResetDrawState();
    m_keptStatesHeld = m_kept.valid && (statesHeld || KeptStatesPending());
    m_keptStatesAt   = C::GetStateWrites();
    if (!m_kept.valid || !ready) m_repeat.valid = false;
    // As the whole draw: a base pass that could not be drawn is the second group's to draw.
    if (!ready) DrawLightPasses(context, depthBias, 2, false);
    return true;
}

void GFXDevice::KeepViewport()
{
    KeptViewport& k = m_keptViewport;
    k.valid = false;
    GFXRenderTarget*  target  = m_currentRenderTarget;
    GFXDeviceContext* context = target ? target->GetContext() : nullptr;
    C*                current = C::GetCurrent();
    if (!context || !current || m_rttBinding.name || m_offscreenBinding.name) return;
    k.target   = target;
    k.context  = context;
    k.current  = current;
    k.size[0]  = context->GetWidth();
    k.size[1]  = context->GetHeight();
    std::memcpy(k.rectangle, target->m_viewport, sizeof(k.rectangle));
    std::memcpy(k.viewport, m_viewport, sizeof(k.viewport));
    k.aspect   = m_aspectRatio;
    k.rotation = m_viewportRotation;
    k.flip     = HasCapability(kCapFlipViewport);
    for (uint32_t i = 0; i < 4; ++i)
    {
        k.states[i]     = current->GetStateValue(C::kStateViewportX + i);
        k.states[4 + i] = current->GetStateValue(C::kStateScissorX + i);
    }
    k.valid = true;
}

bool GFXDevice::ViewportStillHolds() const
{
    const KeptViewport& k = m_keptViewport;
    const GFXRenderTarget* target = m_currentRenderTarget;
    if (!k.valid || target != k.target || m_rttBinding.name || m_offscreenBinding.name) return false;
    const GFXDeviceContext* context = target->GetContext();
    const C*                current = C::GetCurrent();
    if (context != k.context || current != k.current || context->GetWidth() != k.size[0] ||
        context->GetHeight() != k.size[1] || std::memcmp(target->m_viewport, k.rectangle, sizeof(k.rectangle)) != 0 ||
        std::memcmp(m_viewport, k.viewport, sizeof(k.viewport)) != 0 || m_aspectRatio != k.aspect ||
        m_viewportRotation != k.rotation || HasCapability(kCapFlipViewport) != k.flip)
        return false;
    // No state written since the last material pass ended: the viewport and scissor states
    // are those that pass found or set (a pass that changes the scissor puts it back after).
    if (C::GetStateWrites() == m_keptStatesAt) return true;
    for (uint32_t i = 0; i < 4; ++i)
        if (current->GetStateValue(C::kStateViewportX + i) != k.states[i] ||
            current->GetStateValue(C::kStateScissorX + i) != k.states[4 + i])
            return false;
    return true;
}

bool GFXDevice::DrawLightPasses(GFXDeviceContext* context, float depthBias, uint32_t group, bool drawn)
{
    const uint32_t g = group == 2 ? 1 : 0;
    const Array<const GFXLightRecord*>* sources[3] = {&m_lightLists[0 + g], &m_lightLists[2 + g], &m_lightLists[4 + g]};
    const uint32_t counts[3] = {sources[0]->GetCount(), sources[1]->GetCount(), sources[2]->GetCount()};
    const uint32_t total     = counts[0] + counts[1] + counts[2];
    if (total == 0 && drawn) return false;

    bool contributes = false;
    if (total > 0 && m_boundMaterial)
    {
        const uint32_t diffuse  = OverriddenColor(0);
        const uint32_t specular = OverriddenColor(1);
        contributes = diffuse > 255 || specular > 255;
    }

    const uint32_t savedEmissive = m_colorOverrides[0];
    const uint32_t savedAmbient  = m_colorOverrides[1];
    const uint8_t  savedPerPixel = m_draw.perPixelAllowed;
    // Only a pass limited to its lights' bounds changes the scissor rectangle: it is saved then.
    uint32_t savedScissor[4] = {0, 0, 0, 0};
    bool     scissored       = false;
    if (g) SetPerPixelAllowed(0);
    const uint32_t set = IsPerPixelLit() ? 1 : 0;
    const uint32_t* budget   = m_values.lightBudget;
    const uint32_t limits[4] = {budget[set], budget[2 + set], budget[4 + set], budget[6 + set]};

    uint32_t passes = 1;
    if (contributes)
    {
        uint32_t extra = ExtraPasses(total, limits[kLimitInAll]);
        for (uint32_t kind = 0; kind < 3; ++kind)
        {
            const uint32_t e = ExtraPasses(counts[kind], limits[kind]);
            if (e > extra) extra = e;
        }
        passes += extra;
    }

    Array<const GFXLightRecord*>* pass[3] = {&GetLightList(kPassDirectionalList), &GetLightList(kPassPointList),
                                             &GetLightList(kPassSpotList)};
    uint32_t next[3] = {0, 0, 0};
    bool ok = true;
    for (uint32_t k = 0; k < passes && ok; ++k)
    {
        const bool additive = k > 0 || drawn;
        SetDrawParameter(&GFXDrawParameters::additionalPass, additive ? 1 : 0);
        SetDrawParameter(&GFXDrawParameters::depthBias, additive ? -depthBias - 1.0f : -depthBias);
        if (additive)
        {
            SetColorOverride(0, kBlackFullWeight);
            SetColorOverride(1, kBlackFullWeight);
        }

        uint32_t taken = 0;
        for (uint32_t kind = 0; kind < 3; ++kind)
        {
            uint32_t n = 0;
            if (contributes)
            {
                n = Smaller(limits[kind], counts[kind] - next[kind]);
                n = Smaller(n, limits[kLimitInAll] - taken);
            }
            TakeLights(*pass[kind], *sources[kind], next[kind], n);
            next[kind] += n;
            taken += n;
        }

        if (additive && set && pass[0]->GetCount() == 0 && context)
        {
            if (!scissored)
                for (uint32_t i = 0; i < 4; ++i) savedScissor[i] = context->GetStateValue(C::kStateScissorX + i);
            scissored = true;
            Matrix44 viewProjection;
            viewProjection.Multiply(m_projection, m_view);
            ScreenBounds bounds;
            for (uint32_t kind = 1; kind < 3; ++kind)
                for (uint32_t i = 0; i < pass[kind]->GetCount(); ++i)
                {
                    const GFXLightRecord* light = (*pass[kind])[i];
                    const float range =
                        std::fabs(light->inverseRange) < kMinInverseRange ? 0.0f : 1.0f / light->inverseRange;
                    const float lo[3] = {light->vector[0] - range, light->vector[1] - range, light->vector[2] - range};
                    const float hi[3] = {light->vector[0] + range, light->vector[1] + range, light->vector[2] + range};
                    bounds.AddBox(viewProjection, lo, hi);
                }
            bounds.Store(context, m_viewport);
        }
        ok = DrawMaterialPass();
    }

    SetDrawParameter(&GFXDrawParameters::additionalPass, 0);
    SetColorOverride(0, savedEmissive);
    SetColorOverride(1, savedAmbient);
    SetPerPixelAllowed(savedPerPixel);
    if (scissored)
        for (uint32_t i = 0; i < 4; ++i) context->SetStateValue(C::kStateScissorX + i, savedScissor[i]);
    return ok;
}

bool GFXDevice::DrawProjectorPasses(GFXDeviceContext* context, float depthBias)
{
    if (!m_values.projectorsPresent || m_backEnd != kBackEndGLES2 || m_projectors.GetCount() == 0 || !context) return true;
    GetLightPassResources();
    if (!m_lightPassMaterial) return true;

    GFXMaterial* saved = m_boundMaterial;
    if (saved) saved->AddRef();
    SetDrawParameter(&GFXDrawParameters::additionalPass, 1);
    SetDrawParameter(&GFXDrawParameters::depthBias, -1.0f - depthBias);
    for (uint32_t list = kPassDirectionalList; list <= kPassSpotList; ++list) GetLightList(list).RemoveAll(false);
    SetMaterial(m_lightPassMaterial);
    ResetDrawOverrides();
    // The kinds change the shared material's type; a kind of its own and the next draws
    // find it as it was made.
    const uint8_t ownType = m_lightPassMaterial->GetType();

    Matrix44 viewProjection;
    viewProjection.Multiply(m_projection, m_view);
    Matrix44 cameraToWorld;
    cameraToWorld.SetInverse(m_view2);
    static const float kBias[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
    Matrix44 bias;
    std::memcpy(bias.m, kBias, sizeof(bias.m));
    // A projector looks along its -z axis, as a camera does and as its projection expects:
    // the tilt turns distances along that axis onto the ramp's v, so the near distance lands
    // one row inside the ramp and points behind the projector on its transparent first row.
    Matrix44 tilt = Matrix44::Identity();
    Quaternion q;
    q.SetFromEulerAngles(-kPi / 2.0f, 0.0f, 0.0f);
    tilt.Rotate(q);

    for (uint32_t index = 0; index < m_projectors.GetCount(); ++index)
    {
        const GFXProjectorRecord& p = m_projectors[index];
        const ProjectorKind* kind = p.blendMode < 4 ? &kProjectorKinds[p.blendMode] : nullptr;
        GFXTexture* rangeTexture = m_lightPassTextures[kind ? kind->rangeTexture : 0];
        if (kind)
        {
            SetMapOverride(0, p.mapKind, p.map);
            SetMapOverride(1, kMapKindTexture, rangeTexture);
            m_lightPassMaterial->SetType(kind->type);
            SetColorOverride(0, kind->alphaWeighted ? p.color : (p.color | 0xFF));
            SetValueOverride(1, GFXValueOverride{float(p.color & 0xFF) / 255.0f, 1.0f});
        }
        else
        {
            // Another kind draws with the material's own type, colours and maps.
            ResetDrawOverrides();
            m_lightPassMaterial->SetType(ownType);
        }
        if (!UpdateProgramConstants() || !SetupVertexProcessing() || !SetupFragmentProcessing() ||
            !BindGenericProgramPair())
        {
            ResetDrawState();
            continue;
        }

        const uint32_t fog = kind && kind->fogColor ? kind->fogColor : m_fog.color;
        context->SetStateValue(C::kStateBlendEnable, 1);
        context->SetStateValue(C::kStateAlphaTest, 1);
        context->SetStateValue(C::kStateAlphaReference, FloatBits(0.0f));
        context->SetStateValue(C::kStateDepthWrite, 0);
        context->SetStateValue(C::kStateFogColor, fog);
        WriteFogConstant(fog);
        if (kind)
        {
            context->SetStateValue(C::kStateBlendSource, kind->source);
            context->SetStateValue(C::kStateBlendDestination, kind->destination);
        }

        ScreenBounds bounds;
        bounds.AddBox(viewProjection, p.boxMin, p.boxMax);
        bounds.Store(context, m_viewport);

        // Stage 0: the map through the projector's frustum, from eye-space positions.
        Matrix44 a, b, m;
        a.Multiply(bias, p.projection);
        b.Multiply(a, p.world);
        m.Multiply(b, cameraToWorld);
        m.Transpose();
        GFXTextureStage& stage0 = context->GetTextureStage(0);
        stage0.texCoordSource = C::kTexCoordSourceProjective;
        stage0.wrapS = stage0.wrapT = C::kWrapClamp;
        std::memcpy(stage0.texGenMatrix, m.m, sizeof(m.m));

        // Stage 1: the depth range, one texture row beyond the near and the far distance.
        const float delta = (p.maxClipDistance - p.minClipDistance) / 32.0f;
        const float span  = p.maxClipDistance - p.minClipDistance + 2.0f * delta;
        const float scale = std::fabs(span) < kMinRampSpan ? 0.0f : 1.0f / span;
        Matrix44 ramp = Matrix44::Identity();
        ramp.m[5]  = scale;
        ramp.m[13] = -(p.minClipDistance - delta) * scale;
        a.Multiply(ramp, tilt);
        b.Multiply(a, p.world);
        m.Multiply(b, m_world);
        m.Transpose();
        GFXTextureStage& stage1 = context->GetTextureStage(1);
        stage1.texCoordSource = C::kTexCoordSourcePlanar;
        stage1.minFilter      = C::kMinFilterNoMipmap;
        stage1.magFilter      = C::kMagFilterNearest;
        std::memcpy(stage1.texGenMatrix, m.m, sizeof(m.m));

        DrawPrimitives();
        ResetDrawState();
    }

    m_lightPassMaterial->SetType(ownType);
    SetMaterial(saved);
    if (saved) saved->Release();
    ResetDrawOverrides();
    return true;
}

uint32_t GFXDevice::DrawGeometryWithOverride(uint32_t value, void* first, void* second)
{
    C* context = C::GetCurrent();
    if (context) context->SetDrawOverride(value, first, second);
    if (value == 0) return 0;
    const Matrix44 identity = Matrix44::Identity();
    SetWorldMatrix(identity, &identity);
    const bool result = DrawGeometry(false, false, 15, 1.0f, 0.0f, 1.0f);
    if (context) context->ClearDrawOverride();
    return result ? 1 : 0;
}
