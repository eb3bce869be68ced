#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"

// The setters only store what is asked, within the manager's own limits; the device's limits
// apply later, when a pass takes the settings.
TEST(ShadowManagerTest, RequestsAreKeptWithinTheirLimits)
{
    ShadowManager shadows;
    struct Case
    {
        uint32_t asked, cascades, pcf, blurPasses, downscale;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 0}, {1, 1, 0, 1, 1}, {2, 2, 0, 2, 2}, {3, 2, 0, 3, 3},
        {4, 2, 4, 4, 3}, {7, 2, 4, 7, 3}, {8, 2, 8, 8, 3}, {200, 2, 8, 8, 3},
    };
    for (const Case& c : cases)
    {
        shadows.SetCascadeCount(c.asked);
        shadows.SetPCFSampleCount(c.asked);
        shadows.SetBlurPassCount(c.asked);
        shadows.SetBlurDownscaleU(c.asked);
        shadows.SetBlurDownscaleV(c.asked);
        EXPECT_EQ(shadows.GetRequestedCascadeCount(), c.cascades) << "asked " << c.asked;
        EXPECT_EQ(shadows.GetRequestedPCFSamples(), c.pcf) << "asked " << c.asked;
        EXPECT_EQ(shadows.GetBlurPassCount(), c.blurPasses) << "asked " << c.asked;
        EXPECT_EQ(shadows.GetRequestedBlurDownscaleU(), c.downscale) << "asked " << c.asked;
        EXPECT_EQ(shadows.GetRequestedBlurDownscaleV(), c.downscale) << "asked " << c.asked;
    }
    shadows.SetBufferSize(64);
    EXPECT_EQ(shadows.GetRequestedBufferSize(), 128u);
    shadows.SetBufferSize(4096);
    EXPECT_EQ(shadows.GetRequestedBufferSize(), 4096u);
    // Nothing reaches the settings in use before a pass.
    EXPECT_EQ(shadows.GetBufferSize(), 512u);
    EXPECT_EQ(shadows.GetCascadeCount(), 0u);
}

TEST(ShadowManagerTest, SwitchingOffEmptiesTheLists)
{
    ShadowManager shadows;
    EXPECT_TRUE(shadows.IsEnabled());
    Object* some = reinterpret_cast<Object*>(&shadows); // never dereferenced
    shadows.GetCasters().Add(some);
    shadows.GetReceivers().Add(some);
    shadows.GetLights().Add(some);
    shadows.SetEnabled(false);
    EXPECT_FALSE(shadows.IsEnabled());
    EXPECT_TRUE(shadows.GetCasters().IsEmpty());
    EXPECT_TRUE(shadows.GetReceivers().IsEmpty());
    EXPECT_TRUE(shadows.GetLights().IsEmpty());
}

// ---- the pass over a scene built in the test ----

#include <cmath>
#include <limits>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "RendererSceneFixture.h"
#include "support/LogCapture.h"

namespace
{
// Light rotations: the light shines along its Z axis negated.
const Quaternion kShineDown(0.70710678f, 0.0f, 0.0f, 0.70710678f);      // (0, -1, 0)
const Quaternion kShineForward(0.0f, 0.0f, 0.0f, 1.0f);                  // (0, 0, -1): where the camera looks
const Quaternion kShineBackward(0.0f, 1.0f, 0.0f, 0.0f);                 // (0, 0, 1)

// The manager's own lines (the device logs the programs it creates on the same channel).
std::vector<std::string> RenderingLines(const LogCapture& log)
{
    std::vector<std::string> lines;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.channel == kLogChannelRendering && e.text.find("shadow") != std::string::npos) lines.push_back(e.text);
    return lines;
}
}

// A camera at the origin looking down -Z, a box standing on a plane in front of it and a light
// shining down on both; the manager's lists filled by hand so each test controls them.
class ShadowPassTest : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        if (HasFatalFailure()) return;
        shadows = renderer->GetShadowManager();
        ASSERT_NE(shadows, nullptr);
        scene->SetShadowAmbientColor(0x404040FF);
        caster   = Caster(Vector3(0.0f, -3.0f, -20.0f), 2.0f);
        receiver = Receiver(Vector3(0.0f, -9.0f, -20.0f), 10.0f);
        sun      = Light(kShineDown);
    }

    GFXMaterial* Flagged(bool casts, bool receives)
    {
        GFXMaterial* m = Material(0xFFFFFFFF);
        m->SetShadowCaster(casts);
        m->SetShadowReceiver(receives);
        return m;
    }
    Object* Caster(const Vector3& at, float size) { return Box(at, size, Flagged(true, false)); }
    Object* Receiver(const Vector3& at, float size) { return Box(at, size, Flagged(false, true)); }
    Object* Light(const Quaternion& rotation, uint16_t type = ObjectLightAttributes::kLightTypeDirectional)
    {
        Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0.0f, 10.0f, -20.0f));
        light->GetLightAttributes()->SetType(type);
        light->GetLightAttributes()->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive |
                                              ObjectLightAttributes::kFlagDynamicOnly);
        light->GetTransform().SetRotation(rotation, Transform::kGlobalSpace);
        light->UpdateGlobalTransform(true);
        return light;
    }
    // The view set up as a main view would have it, and the lists as given (default: the
    // fixture's three objects).
    void Prepare(std::vector<Object*> casters = {}, std::vector<Object*> receivers = {},
                 std::vector<Object*> lights = {})
    {
        renderer->SetCurrentScene(scene);
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        renderer->SetFrustum(camera->GetCameraAttributes()->GetFrustum());
        shadows->ClearLists();
        if (casters.empty()) casters = {caster};
        if (receivers.empty()) receivers = {receiver};
        if (lights.empty()) lights = {sun};
        for (Object* o : casters) shadows->GetCasters().Add(o);
        for (Object* o : receivers) shadows->GetReceivers().Add(o);
        for (Object* o : lights) shadows->GetLights().Add(o);
    }
    bool Pass(std::vector<Object*> casters = {}, std::vector<Object*> receivers = {}, std::vector<Object*> lights = {})
    {
        Prepare(casters, receivers, lights);
        return shadows->Render(camera);
    }
    uint8_t& Flag(uint32_t position) { return d->GetCapsForUpdate().flags[position - 1]; }

    ShadowManager* shadows  = nullptr;
    Object*        caster   = nullptr;
    Object*        receiver = nullptr;
    Object*        sun      = nullptr;
};

TEST_F(ShadowPassTest, AttachingMakesTheShadowMaterialAndTheTextureBiasOnce)
{
    GFXMaterial* material = shadows->GetShadowMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetEmissive(), 0x000000FFu);
    EXPECT_EQ(material->GetAmbient(), 0x000000FFu);
    EXPECT_EQ(material->GetDiffuse(), 0x000000FFu);
    EXPECT_EQ(material->GetSpecular(), 0x000000FFu);
    EXPECT_TRUE(material->GetFlags() & GFXMaterial::kFlagWriteDepth);
    EXPECT_FALSE(material->GetFlags() & GFXMaterial::kFlagReceiveFog);
    EXPECT_EQ(material->GetOpacity(), 255);
    const Matrix44& bias = shadows->GetTextureBias();
    const float expected[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1.0f};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(bias.m[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(shadows->GetDepthBias(), d->GetCaps().polygonOffsetBias);

    // Attaching the same renderer again changes nothing, not even an option's bias.
    shadows->SetDepthBias(0.25f);
    shadows->SetRenderer(renderer.get());
    EXPECT_EQ(shadows->GetShadowMaterial(), material);
    EXPECT_FLOAT_EQ(shadows->GetDepthBias(), 0.25f);

    // A new manager has the defaults and nothing to attach with.
    ShadowManager fresh;
    EXPECT_EQ(fresh.GetShadowMaterial(), nullptr);
    EXPECT_FLOAT_EQ(fresh.GetMinCasterSize(), 0.03f);
    EXPECT_FLOAT_EQ(fresh.GetMaxDistance(), 1000.0f);
    EXPECT_FLOAT_EQ(fresh.GetFadeDistance(), 700.0f);
    EXPECT_EQ(fresh.GetRequestedCascadeCount(), 3u);
    EXPECT_EQ(fresh.GetRequestedPCFSamples(), 4u);
    EXPECT_TRUE(fresh.AreSoftShadowsInUse());
    EXPECT_FALSE(fresh.Render(nullptr));
}

TEST_F(ShadowPassTest, FirstPassReconcilesTheSettingsAndCreatesTheDepthMap)
{
    LogCapture log;
    EXPECT_TRUE(Pass());
    const std::vector<std::string> expected = {"Switching to hard shadows", "Switching to 1 shadow cascades",
                                               "Switching to PCF4 shadows", "Created depth shadow texture : 512x512"};
    EXPECT_EQ(RenderingLines(log), expected);
    EXPECT_EQ(shadows->GetCascadeCount(), 1u);
    EXPECT_EQ(shadows->GetPCFSamples(), 4u);
    EXPECT_EQ(shadows->GetBufferSize(), 512u);
    EXPECT_FALSE(shadows->AreSoftShadowsInUse());
    // Mesa: depth textures, a vendor other than NVIDIA, so no colour texture.
    ASSERT_NE(shadows->GetDepthTexture(0), nullptr);
    EXPECT_EQ(shadows->GetDepthTexture(0)->GetUsage(), GFXTexture::kUsageRenderTexture);
    EXPECT_EQ(shadows->GetDepthTexture(0)->GetWidth(), 512u);
    EXPECT_EQ(shadows->GetColorTexture(0), nullptr);
    EXPECT_NE(shadows->GetRenderTexture(0), 0u);
    for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(shadows->GetDepthTexture(i), nullptr);

    log.Clear();
    GFXTexture* map = shadows->GetDepthTexture(0);
    EXPECT_TRUE(Pass());
    EXPECT_TRUE(RenderingLines(log).empty());
    EXPECT_EQ(shadows->GetDepthTexture(0), map);
}

TEST_F(ShadowPassTest, OptionChangesReachTheDeviceAtTheNextPass)
{
    ASSERT_TRUE(Pass());
    GFXTexture* map = shadows->GetDepthTexture(0);
    const uint32_t rtt = shadows->GetRenderTexture(0);
    LogCapture log;

    // PCF alone re-creates nothing.
    for (uint32_t pcf : {8u, 0u})
    {
        log.Clear();
        shadows->SetPCFSampleCount(pcf);
        EXPECT_TRUE(Pass());
        EXPECT_EQ(RenderingLines(log), std::vector<std::string>{"Switching to PCF" + std::to_string(pcf) + " shadows"});
        EXPECT_EQ(shadows->GetPCFSamples(), pcf);
        EXPECT_EQ(shadows->GetDepthTexture(0), map);
        EXPECT_EQ(shadows->GetRenderTexture(0), rtt);
    }
    // Any cascade count gives the one cascade of this device; asking again logs nothing.
    for (uint32_t cascades : {2u, 2u, 0u})
    {
        log.Clear();
        shadows->SetCascadeCount(cascades);
        EXPECT_TRUE(Pass());
        EXPECT_EQ(shadows->GetCascadeCount(), 1u);
        EXPECT_TRUE(RenderingLines(log).empty()) << cascades;
    }

    // Buffer sizes: two requested cascades limit the edge to 1024, one to the device's largest.
    struct Case
    {
        uint32_t cascades, asked, used;
    };
    const uint32_t largest = d->GetCaps().maxTextureSize;
    const Case     cases[] = {{2, 2048, 1024}, {1, 2048, std::min(2048u, largest)}, {1, 64, 128}};
    for (const Case& c : cases)
    {
        log.Clear();
        shadows->SetCascadeCount(c.cascades);
        shadows->SetBufferSize(c.asked);
        EXPECT_TRUE(Pass());
        const std::string edge = std::to_string(c.used) + "x" + std::to_string(c.used);
        const std::vector<std::string> expected = {"Switching to " + edge + " shadow buffers",
                                                   "Created depth shadow texture : " + edge};
        EXPECT_EQ(RenderingLines(log), expected) << c.asked;
        EXPECT_EQ(shadows->GetBufferSize(), c.used);
        ASSERT_NE(shadows->GetDepthTexture(0), nullptr);
        EXPECT_EQ(shadows->GetDepthTexture(0)->GetWidth(), c.used);
    }
}

TEST_F(ShadowPassTest, MapsFollowTheDeviceCapabilities)
{
    // The packed path: no depth textures, the packed-depth switch on.
    Flag(GFXDevice::kCapDepthTextures) = 0;
    d->SetShaderSwitches(1, 1);
    {
        LogCapture log;
        EXPECT_TRUE(Pass());
        EXPECT_TRUE(log.Contains("Created packed depth shadow texture : 512x512"));
        ASSERT_NE(shadows->GetColorTexture(0), nullptr);
        ASSERT_NE(shadows->GetDepthTexture(0), nullptr);
        EXPECT_EQ(shadows->GetDepthTexture(0)->GetUsage(), GFXTexture::kUsageRenderBuffer);
        EXPECT_NE(shadows->GetRenderTexture(0), 0u);
    }

    // Neither path: the creation fails, the slots are empty and the pass draws nothing.
    d->SetShaderSwitches(1, 0);
    shadows->SetBufferSize(256);
    EXPECT_FALSE(Pass());
    EXPECT_EQ(shadows->GetDepthTexture(0), nullptr);
    EXPECT_EQ(shadows->GetColorTexture(0), nullptr);
    EXPECT_EQ(shadows->GetRenderTexture(0), 0u);
    // Still missing at the next pass: tried again, failed again, nothing drawn with an empty slot.
    EXPECT_FALSE(Pass());
    EXPECT_EQ(shadows->GetDepthTexture(0), nullptr);

    // Once the device can, the next pass makes the map without any setting changing; a device
    // that needs a colour attachment gets a colour texture beside the depth texture.
    Flag(GFXDevice::kCapDepthTextures)   = 1;
    Flag(GFXDevice::kCapVendorNotNVIDIA) = 0;
    LogCapture log;
    EXPECT_TRUE(Pass());
    EXPECT_TRUE(log.Contains("Created depth shadow texture : 256x256"));
    ASSERT_NE(shadows->GetDepthTexture(0), nullptr);
    EXPECT_EQ(shadows->GetDepthTexture(0)->GetUsage(), GFXTexture::kUsageRenderTexture);
    ASSERT_NE(shadows->GetColorTexture(0), nullptr);
    EXPECT_EQ(shadows->GetColorTexture(0)->GetWidth(), 256u);
    Flag(GFXDevice::kCapVendorNotNVIDIA) = 1;
}

TEST_F(ShadowPassTest, PassIsRefusedWithoutAnythingToShade)
{
    ASSERT_TRUE(Pass());
    // White shadows do not show, whatever their alpha; a blue of 254 does.
    const struct
    {
        uint32_t color;
        bool     drawn;
    } colors[] = {{0xFFFFFFFF, false}, {0xFFFFFF00, false}, {0xFFFFFEFF, true}, {0x404040FF, true}};
    for (const auto& c : colors)
    {
        scene->SetShadowAmbientColor(c.color);
        EXPECT_EQ(Pass(), c.drawn) << std::hex << c.color;
    }

    // An empty list.
    Prepare();
    shadows->GetLights().RemoveAll(false);
    EXPECT_FALSE(shadows->Render(camera));
    Prepare();
    shadows->GetReceivers().RemoveAll(false);
    EXPECT_FALSE(shadows->Render(camera));
    Prepare();
    shadows->GetCasters().RemoveAll(false);
    EXPECT_FALSE(shadows->Render(camera));
    // No camera, or a device without shadow maps.
    Prepare();
    EXPECT_FALSE(shadows->Render(nullptr));
    d->GetCapsForUpdate().shadowMaps = 0;
    EXPECT_FALSE(Pass());
    d->GetCapsForUpdate().shadowMaps = 1;
    EXPECT_TRUE(Pass());

    // Switched off: the lists empty at once and the next pass draws nothing.
    Prepare();
    shadows->SetEnabled(false);
    EXPECT_TRUE(shadows->GetCasters().IsEmpty());
    EXPECT_FALSE(shadows->Render(camera));
    shadows->SetEnabled(true);

    // A renderer without a device.
    Renderer blind(nullptr);
    ASSERT_NE(blind.GetShadowManager(), nullptr);
    blind.GetShadowManager()->GetCasters().Add(caster);
    blind.GetShadowManager()->GetReceivers().Add(receiver);
    blind.GetShadowManager()->GetLights().Add(sun);
    EXPECT_FALSE(blind.GetShadowManager()->Render(camera));
}

TEST_F(ShadowPassTest, PassLeavesTheDeviceAsItFoundIt)
{
    scene->SetFogDensity(0.05f);
    scene->SetFogFlags(0x1);
    scene->SetFogColor(0x112233FF);
    Prepare();
    Matrix44 projection = Matrix44::Identity();
    projection.m[0]     = 3.0f;
    Matrix44 view       = Matrix44::Identity();
    view.m[12]          = 7.0f;
    Matrix44 secondView = Matrix44::Identity();
    secondView.m[13]    = -2.0f;
    d->SetProjectionMatrix(projection);
    d->SetViewMatrix(view, &secondView);
    const float viewport[4] = {0.1f, 0.2f, 0.5f, 0.6f};
    for (int i = 0; i < 4; ++i) t->m_viewport[i] = viewport[i];
    d->SetFogValue(&GFXFogSettings::density, 0.9f);
    d->SetFogValue(&GFXFogSettings::color, 0xABCDEFFF);
    d->SetFogValue(&GFXFogSettings::heightFog, 1);
    d->SetFogValue(&GFXFogSettings::distanceFog, 0);
    const GFXFogSettings& fog = d->GetFog();
    d->SetFogOn(1);
    GFXLightRecord light = {GFXLightRecord::kKindDirectional, 0, {0.0f, -1.0f, 0.0f}, 0.0f, 0xFFFFFFFF};
    d->AddLight(&light);

    EXPECT_TRUE(shadows->Render(camera));
    ASSERT_GT(shadows->GetRowCount(), 0u);
    const ObjectCameraAttributes* lens = camera->GetCameraAttributes();
    EXPECT_FLOAT_EQ(fog.density, 0.05f);
    EXPECT_FLOAT_EQ(fog.nearDistance, lens->GetMinViewDistance());
    EXPECT_FLOAT_EQ(fog.farDistance, lens->GetMaxViewDistance());
    EXPECT_EQ(fog.color, 0x112233FFu);
    // The fog bytes keep what the pass set (the receivers leave the per-draw byte on); the
    // lights are gone.
    EXPECT_EQ(d->GetFogOn(), 1);
    EXPECT_EQ(fog.distanceFog, 1);
    EXPECT_EQ(fog.heightFog, 0);
    for (uint32_t list = 1; list <= GFXDevice::kLightListCount; ++list) EXPECT_TRUE(d->GetLightList(list).IsEmpty());
    EXPECT_EQ(d->GetShadowColor(), 0x404040FFu);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(d->GetProjectionMatrix().m[i], projection.m[i]);
        EXPECT_EQ(d->GetViewMatrix().m[i], view.m[i]);
        EXPECT_EQ(d->GetSecondViewMatrix().m[i], secondView.m[i]);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t->m_viewport[i], viewport[i]);

    // A pass that builds no row (every caster too small) leaves the fog alone.
    d->SetFogValue(&GFXFogSettings::density, 0.9f);
    d->SetFogValue(&GFXFogSettings::color, 0xABCDEFFF);
    d->SetFogOn(1);
    Prepare();
    shadows->SetMinCasterSize(1.0f);
    EXPECT_FALSE(shadows->Render(camera));
    EXPECT_FLOAT_EQ(fog.density, 0.9f);
    EXPECT_EQ(fog.color, 0xABCDEFFFu);
    EXPECT_EQ(d->GetFogOn(), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t->m_viewport[i], viewport[i]);
}

// ---- rows ----

TEST_F(ShadowPassTest, CastersAreSelectedBySizeAndByWhetherTheirShadowCanReachTheView)
{
    ASSERT_TRUE(Pass());
    const ObjectCameraAttributes* lens = camera->GetCameraAttributes();
    const float size = ShadowManager::GetScreenSizeFactor(lens, camera, caster);
    ASSERT_GT(size, 0.0f);
    ASSERT_LT(size, 1.0f);
    // The factor must exceed the scene's minimum: equal is not enough.
    Prepare();
    shadows->SetMinCasterSize(size);
    EXPECT_FALSE(shadows->Render(camera));
    EXPECT_EQ(shadows->GetRowCount(), 0u);
    Prepare();
    shadows->SetMinCasterSize(std::nextafter(size, 0.0f));
    EXPECT_TRUE(shadows->Render(camera));
    ASSERT_EQ(shadows->GetRowCount(), 1u);
    EXPECT_EQ(shadows->GetRow(0).casters.GetCount(), 1u);
    shadows->SetMinCasterSize(0.03f);

    // Behind the camera: selected when the light carries its shadow into the view.
    Object* behind  = Caster(Vector3(0.0f, 0.0f, 30.0f), 2.0f);
    Object* forward = Light(kShineForward);
    Object* back    = Light(kShineBackward);
    EXPECT_TRUE(Pass({behind}, {receiver}, {forward}));
    EXPECT_EQ(shadows->GetRowCount(), 1u);
    EXPECT_FALSE(Pass({behind}, {receiver}, {back}));
    EXPECT_EQ(shadows->GetRowCount(), 0u);

    // The same test directly: a caster whose volume misses the view counts only while the
    // camera is inside its box.
    ASSERT_TRUE(Pass({behind}, {receiver}, {forward}));
    shadows->GetRow(0).direction = Vector3(0.0f, 0.0f, 1.0f);
    EXPECT_FALSE(shadows->IsCasterRelevant(0, behind));
    const Frustum& frustum = lens->GetFrustum();
    shadows->SetView(camera, Vector3(0.0f, 0.0f, 30.5f), Vector3(0.0f, 0.0f, -1.0f), frustum);
    EXPECT_TRUE(shadows->IsCasterRelevant(0, behind));
    shadows->SetView(camera, Vector3(0.0f, 0.0f, 31.0f), Vector3(0.0f, 0.0f, -1.0f), frustum); // on the face
    EXPECT_TRUE(shadows->IsCasterRelevant(0, behind));
    EXPECT_TRUE(shadows->IsCasterRelevant(0, caster)); // its centre is in view

    // An object placed at NaN by a script casts nothing, and the rows stay finite.
    Object* lost = Caster(Vector3(0.0f, 0.0f, -20.0f), 2.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    lost->GetTransform().SetTranslation(Vector3(nan, 0.0f, -20.0f), Transform::kGlobalSpace);
    lost->UpdateGlobalTransform(true);
    lost->ComputeBoundingVolumes();
    EXPECT_TRUE(Pass({caster, lost}, {receiver, lost}, {sun}));
    ASSERT_EQ(shadows->GetRowCount(), 1u);
    EXPECT_EQ(shadows->GetRow(0).casters.GetCount(), 1u);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_TRUE(std::isfinite(shadows->GetRow(0).textureMatrices[0].m[i])) << i;
        EXPECT_TRUE(std::isfinite(shadows->GetRow(0).projections[0].m[i])) << i;
    }
    EXPECT_EQ(shadows->GetReceiverSubsets().GetCount(), 1u);
}

TEST_F(ShadowPassTest, CastersOfOneMeshFollowEachOther)
{
    Object* a1 = Caster(Vector3(-4.0f, -3.0f, -20.0f), 2.0f);
    Object* b  = Caster(Vector3(0.0f, -3.0f, -20.0f), 2.0f);
    Object* a2 = Caster(Vector3(4.0f, -3.0f, -20.0f), 2.0f);
    GFXMesh* shared = a1->GetShapeAttributes()->GetMeshInstance()->GetMesh();
    ASSERT_TRUE(a2->GetShapeAttributes()->SetMesh(shared));
    a2->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, Flagged(true, false));
    a2->ComputeBoundingVolumes();
    ASSERT_TRUE(Pass({a1, b, a2}, {receiver}, {sun}));
    ASSERT_EQ(shadows->GetRowCount(), 1u);
    const Array<Object*>& sorted = shadows->GetRow(0).casters;
    ASSERT_EQ(sorted.GetCount(), 3u);
    auto meshOf = [](Object* o) { return reinterpret_cast<uintptr_t>(o->GetShapeAttributes()->GetMeshInstance()->GetMesh()); };
    // Highest mesh address first, the two casters of one mesh side by side.
    EXPECT_GE(meshOf(sorted[0]), meshOf(sorted[1]));
    EXPECT_GE(meshOf(sorted[1]), meshOf(sorted[2]));
    EXPECT_TRUE(meshOf(sorted[0]) == meshOf(sorted[1]) || meshOf(sorted[1]) == meshOf(sorted[2]));
    EXPECT_EQ(ShadowManager::CompareCasters(a1, a2), 0);
    EXPECT_EQ(ShadowManager::CompareCasters(a1, b), -ShadowManager::CompareCasters(b, a1));

    // A terrain node's caster goes before all others, whatever its mesh's address: the one of
    // the lowest address is marked.
    Object* lowest = meshOf(a1) < meshOf(b) ? a2 : b;
    lowest->GetShapeAttributes()->GetMeshInstance()->MarkTerrainNode();
    ASSERT_TRUE(Pass({a1, b, a2}, {receiver}, {sun}));
    const Array<Object*>& marked = shadows->GetRow(0).casters;
    ASSERT_EQ(marked.GetCount(), 3u);
    EXPECT_EQ(marked[0], lowest);
    EXPECT_EQ(ShadowManager::CompareCasters(lowest, lowest == b ? a1 : b), -1);
    EXPECT_EQ(ShadowManager::CompareCasters(lowest == b ? a1 : b, lowest), 1);
    // The other two keep the mesh order after it.
    EXPECT_GE(meshOf(marked[1]), meshOf(marked[2]));
}

TEST_F(ShadowPassTest, RangeAndSplitsFollowTheReceiversOrTheConstantSampling)
{
    const ObjectCameraAttributes* lens = camera->GetCameraAttributes();
    const float n = lens->GetMinViewDistance();
    ASSERT_TRUE(Pass());
    // The receiver's box runs from 15 to 25 units in front of the camera.
    ShadowLightRow& row = shadows->GetRow(0);
    EXPECT_NEAR(row.rangeNear, 15.0f, 1e-3f);
    EXPECT_NEAR(row.rangeFar, 25.0f, 1e-3f);
    EXPECT_NEAR(row.splits[0], 25.0f, 1e-3f);
    // The range frustum cuts the camera's at those distances.
    EXPECT_NEAR(row.rangeFrustum.planes[Frustum::kNear].GetDistance(Vector3(0.0f, 0.0f, -15.0f)), 0.0f, 1e-3f);
    EXPECT_NEAR(row.rangeFrustum.planes[Frustum::kFar].GetDistance(Vector3(0.0f, 0.0f, -25.0f)), 0.0f, 1e-3f);

    // The far end is limited by the maximum distance.
    Prepare();
    shadows->SetMaxDistance(20.0f);
    ASSERT_TRUE(shadows->Render(camera));
    EXPECT_NEAR(shadows->GetRow(0).rangeNear, 15.0f, 1e-3f);
    EXPECT_NEAR(shadows->GetRow(0).rangeFar, n + 20.0f, 1e-3f);
    // Constant sampling: from the near plane, maxDistance long.
    Prepare();
    shadows->SetMaxDistance(30.0f);
    shadows->SetConstantSampling(true);
    ASSERT_TRUE(shadows->Render(camera));
    EXPECT_FLOAT_EQ(shadows->GetRow(0).rangeNear, n);
    EXPECT_FLOAT_EQ(shadows->GetRow(0).rangeFar, n + 30.0f);

    // Splits: at least one unit a cascade; the weights of the table for more cascades.
    struct Case
    {
        float    rangeNear, rangeFar;
        uint32_t count;
        float    splits[4];
    };
    const Case cases[] = {
        {2.0f, 102.0f, 1, {102.0f}},
        {2.0f, 2.5f, 1, {3.0f}},
        {0.0f, 100.0f, 2, {37.5f, 100.0f}},
        {0.0f, 100.0f, 3, {21.6666667f, 55.8333333f, 100.0f}},
        {0.0f, 100.0f, 4, {15.0f, 37.5f, 65.0f, 100.0f}},
        {0.0f, 2.0f, 4, {1.0f, 2.0f, 3.0f, 4.0f}},
    };
    for (const Case& c : cases)
    {
        float splits[4] = {};
        ShadowManager::ComputeSplits(c.rangeNear, c.rangeFar, c.count, splits);
        for (uint32_t i = 0; i < c.count; ++i) EXPECT_NEAR(splits[i], c.splits[i], 1e-3f) << c.count << " " << i;
    }
}

TEST_F(ShadowPassTest, CascadeCornersAndMatrices)
{
    ASSERT_TRUE(Pass());
    ShadowLightRow& row = shadows->GetRow(0);
    ASSERT_EQ(row.cascadeCount, 1u);
    // Each corner lies on its three planes.
    const int planes[8][3] = {{2, 1, 5}, {2, 0, 5}, {3, 0, 5}, {3, 1, 5}, {2, 1, 4}, {2, 0, 4}, {3, 0, 4}, {3, 1, 4}};
    for (int k = 0; k < 8; ++k)
        for (int p : planes[k]) EXPECT_NEAR(row.viewFrustums[0].planes[p].GetDistance(row.corners[0][k]), 0.0f, 1e-3f) << k;
    // Three planes without a common point keep the corner as it was.
    const Vector3 kept = row.corners[0][0];
    row.viewFrustums[0].planes[Frustum::kBottom] = Plane(0.0f, 0.0f, 1.0f, 3.0f);
    row.viewFrustums[0].planes[Frustum::kLeft]   = Plane(0.0f, 0.0f, 1.0f, 5.0f);
    shadows->ComputeCascadeCorners(0, 0);
    EXPECT_EQ(row.corners[0][0], kept);

    // Rebuilt as the pass built it: the light-space rectangle is the overlap of the casters and
    // the cascade, 5 % wider on each side; the depth has 10 % margins.
    ASSERT_TRUE(Pass());
    const Matrix44& view = row.views[0];
    // The view is the light's frame placed at the eye, 16 diagonals back from the cascade's
    // centre, inverted: the eye goes to the origin and the cascade lies ahead of it.
    const BoundingBox& around = row.cornerBounds[0];
    const Vector3 eye = around.GetCenter() - row.direction * (16.0f * (around.max - around.min).GetLength());
    EXPECT_NEAR(view.TransformPoint(eye).GetLength(), 0.0f, 1e-2f);
    for (const Vector3& corner : row.corners[0]) EXPECT_LT(view.TransformPoint(corner).z, 0.0f);
    Vector3 casterCorners[8];
    const BoundingBox& cb = caster->GetBoundingBox();
    for (int i = 0; i < 8; ++i)
        casterCorners[i] = view.TransformPoint(
            Vector3(i & 1 ? cb.max.x : cb.min.x, i & 2 ? cb.max.y : cb.min.y, i & 4 ? cb.max.z : cb.min.z));
    float cx0 = 1e9f, cx1 = -1e9f, vx0 = 1e9f, vx1 = -1e9f, zn = 1e9f, zf = -1e9f;
    for (int i = 0; i < 8; ++i)
    {
        const Vector3 v = view.TransformPoint(row.corners[0][i]);
        cx0 = std::min(cx0, casterCorners[i].x), cx1 = std::max(cx1, casterCorners[i].x);
        vx0 = std::min(vx0, v.x), vx1 = std::max(vx1, v.x);
        zn = std::min(zn, std::min(-v.z, -casterCorners[i].z));
        zf = std::max(zf, -v.z);
    }
    float left = std::max(cx0, vx0), right = std::min(cx1, vx1);
    const float w = right - left;
    left -= 0.05f * w;
    right += 0.05f * w;
    const float span = std::max(zf - zn, 1.0f);
    const Matrix44& projection = row.projections[0];
    EXPECT_NEAR(projection.m[0], 2.0f / (right - left), 1e-4f);
    EXPECT_NEAR(projection.m[12], -(right + left) / (right - left), 1e-4f);
    EXPECT_NEAR(projection.m[10], -2.0f / (1.2f * span + (zf - zn - span)), 1e-4f);
    // The light looks down from above the cascade; the caster is inside its frustum.
    EXPECT_NEAR(row.direction.y, -1.0f, 1e-5f);
    EXPECT_TRUE(row.lightFrustums[0].IsBoxVisible(caster->GetBoundingBox()));
    // World to texture: view, projection, then the bias; the caster's centre lands inside [0, 1].
    Matrix44 expected, viewProjection;
    viewProjection.Multiply(projection, view);
    expected.Multiply(shadows->GetTextureBias(), viewProjection);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(row.textureMatrices[0].m[i], expected.m[i], 1e-5f) << i;
    const Vector3 uv = row.textureMatrices[0].TransformPoint(caster->GetBoundingBox().GetCenter());
    EXPECT_GT(uv.x, 0.0f);
    EXPECT_LT(uv.x, 1.0f);
    EXPECT_GT(uv.z, 0.0f);
    EXPECT_LT(uv.z, 1.0f);

    // Constant sampling moves the translation by whole texels.
    const struct
    {
        float v, snapped;
    } snaps[] = {{1.26f, 1.5f}, {1.25f, 1.0f}, {-0.26f, -0.5f}, {0.0f, 0.0f}};
    for (const auto& s : snaps) EXPECT_FLOAT_EQ(ShadowManager::SnapToTexel(s.v, 0.5f), s.snapped) << s.v;
}

TEST_F(ShadowPassTest, ThinCascadeDepthIsWidenedToOneUnit)
{
    ASSERT_TRUE(Pass());
    ShadowLightRow& row = shadows->GetRow(0);
    // A narrow box-shaped view and a light along it: the cascade is 0.4 deep in light space.
    Frustum narrow;
    narrow.planes[Frustum::kRight]  = Plane(-1.0f, 0.0f, 0.0f, 0.1f);
    narrow.planes[Frustum::kLeft]   = Plane(1.0f, 0.0f, 0.0f, 0.1f);
    narrow.planes[Frustum::kBottom] = Plane(0.0f, 1.0f, 0.0f, 0.1f);
    narrow.planes[Frustum::kTop]    = Plane(0.0f, -1.0f, 0.0f, 0.1f);
    narrow.planes[Frustum::kFar]    = Plane(0.0f, 0.0f, 1.0f, 100.0f);
    narrow.planes[Frustum::kNear]   = Plane(0.0f, 0.0f, -1.0f, 0.0f);
    shadows->SetView(camera, Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, -1.0f), narrow);
    row.direction = Vector3(0.0f, 0.0f, -1.0f);
    row.rotation  = Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    row.rangeNear = 2.0f;
    row.splits[0] = 2.4f;
    row.casters.RemoveAll(false);
    Object* small = Caster(Vector3(0.0f, 0.0f, -2.2f), 0.1f);
    row.casters.Add(small);
    ASSERT_TRUE(shadows->ComputeCasterBounds(0));
    ASSERT_TRUE(shadows->ComputeCascadeMatrices(0, 0));
    float zn = 1e9f, zf = -1e9f;
    for (const Vector3& corner : row.corners[0])
    {
        const float z = -row.views[0].TransformPoint(corner).z;
        zn = std::min(zn, z), zf = std::max(zf, z);
    }
    ASSERT_NEAR(zf - zn, 0.4f, 1e-3f);
    // Near zn - 0.1, far zf + 0.1: the depth scale is -2 / (0.4 + 0.2).
    EXPECT_NEAR(row.projections[0].m[10], -2.0f / 0.6f, 1e-3f);
}

TEST_F(ShadowPassTest, RowsPerDirectionalLightAreKeptAndReused)
{
    Object* point  = Light(kShineDown, ObjectLightAttributes::kLightTypePoint);
    Object* second = Light(kShineForward);
    ASSERT_TRUE(Pass({caster}, {receiver}, {point, sun, second}));
    EXPECT_EQ(shadows->GetRowCount(), 2u);
    EXPECT_EQ(shadows->GetRowStorageCount(), 18u);
    EXPECT_EQ(shadows->GetRow(0).kind, ShadowLightRow::kKindDirectional);
    EXPECT_NEAR(shadows->GetRow(1).direction.z, -1.0f, 1e-5f);

    // The steady state allocates nothing: every allocation refused, the pass still builds the
    // same rows.
    Prepare({caster}, {receiver}, {point, sun, second});
    Memory::FailNextAllocations(1000000);
    const bool drawn = shadows->Render(camera);
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(drawn);
    EXPECT_EQ(shadows->GetRowCount(), 2u);
    EXPECT_EQ(shadows->GetRowStorageCount(), 18u);
    // And so does a PCF change alone.
    shadows->SetPCFSampleCount(8);
    Prepare({caster}, {receiver}, {point, sun, second});
    Memory::FailNextAllocations(1000000);
    const bool again = shadows->Render(camera);
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(again);
    EXPECT_EQ(shadows->GetPCFSamples(), 8u);
}

TEST_F(ShadowPassTest, ReceiverSubsetsAreStoredOnceAndKeyedByReceiverAndSubset)
{
    // A mesh of four subsets: 0 receives, 1 lacks the flag, 2 is faded out by its override,
    // 3 receives and casts.
    GFXMesh* mesh = Mesh();
    for (int s = 0; s < 4; ++s)
        ASSERT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(2.0f, 2.0f, 2.0f),
                                                             Vector3(float(s) * 2.0f - 3.0f, 0.0f, 0.0f)));
    Object* many = Shape(Vector3(0.0f, -5.0f, -20.0f), mesh, Flagged(false, true));
    GFXMeshInstance* instance = many->GetShapeAttributes()->GetMeshInstance();
    instance->SetSubsetMaterial(1, Flagged(false, false));
    instance->SetSubsetMaterial(2, Flagged(false, true));
    instance->SetSubsetMaterial(3, Flagged(true, true));
    ASSERT_TRUE(instance->OverrideOpacity(2, 0.0f, 1.0f));
    many->ComputeBoundingVolumes();
    Object* away   = Receiver(Vector3(0.0f, -5.0f, 40.0f), 2.0f); // behind the camera
    Object* second = Light(kShineForward);

    ASSERT_TRUE(Pass({caster}, {receiver, away, many}, {sun, second}));
    ASSERT_EQ(shadows->GetRowCount(), 2u);
    const auto& table = shadows->GetReceiverSubsets();
    const uint32_t keys[] = {0u, 2u * 65536u + 0u, 2u * 65536u + 3u};
    ASSERT_EQ(table.GetCount(), 3u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(table.GetKeyAt(k), keys[k]);
    const ShadowReceiverItem* item = table.Get(2u * 65536u + 3u);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->object, many);
    EXPECT_EQ(item->instance, instance);
    EXPECT_EQ(item->subset, 3u);
    EXPECT_FLOAT_EQ(item->screenSize, ShadowManager::GetScreenSizeFactor(camera->GetCameraAttributes(), camera, many));
    // Both rows shade every subset: stored once, keyed in each.
    for (uint32_t r = 0; r < 2; ++r)
    {
        const Array<uint32_t>& rowKeys = shadows->GetRow(r).receiverKeys;
        ASSERT_EQ(rowKeys.GetCount(), 3u) << r;
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(rowKeys[k], keys[k]);
    }
    // Just above the opacity limit the subset receives.
    ASSERT_TRUE(instance->OverrideOpacity(2, 2e-6f, 1.0f));
    ASSERT_TRUE(Pass({caster}, {receiver, away, many}, {sun}));
    EXPECT_NE(shadows->GetReceiverSubsets().Get(2u * 65536u + 2u), nullptr);

    // Without a depth texture in slot 0 a subset that also casts is left out.
    shadows->ReleaseAllCascadeTextures();
    ASSERT_TRUE(shadows->CollectReceiverSubsets());
    EXPECT_EQ(shadows->GetReceiverSubsets().Get(2u * 65536u + 3u), nullptr);
    EXPECT_NE(shadows->GetReceiverSubsets().Get(2u * 65536u + 0u), nullptr);
}

TEST_F(ShadowPassTest, ReceiverKeysDoNotOverflow)
{
    // The same receiver listed 65537 times: the entry at index 65536 would collide with key
    // 0 + 65536 x 1, so it is left out.
    ASSERT_TRUE(Pass());
    Prepare();
    for (uint32_t i = 1; i <= 65536; ++i) shadows->GetReceivers().Add(receiver);
    ASSERT_TRUE(shadows->Render(camera));
    const auto& table = shadows->GetReceiverSubsets();
    EXPECT_EQ(table.GetCount(), 65536u);
    EXPECT_EQ(table.GetKeyAt(table.GetCount() - 1), 65535u * 65536u);
}

// The scene pass runs the manager in main views, with the lists its visible set filled.
TEST_F(ShadowPassTest, MainViewsRunTheShadowPass)
{
    for (uint8_t mode : {1, 0})
    {
        scene->SetShadowAmbientMode(mode);
        EXPECT_EQ(View(), 1u);
        EXPECT_EQ(shadows->IsReceiverVariant(), mode == 1);
        EXPECT_EQ(shadows->GetCasters().GetCount(), 1u);
        EXPECT_EQ(shadows->GetLights().GetCount(), 1u);
        EXPECT_EQ(shadows->GetRowCount(), 1u);
        EXPECT_EQ(shadows->GetCascadeCount(), 1u);
        EXPECT_NE(shadows->GetReceiverSubsets().Get(0), nullptr);
    }
}

// ---- drawing ----

// The camera looks at a lit wall with a box in front of it; the light comes in at an angle so
// that the box's shadow falls on the wall beside it.
class ShadowDrawTest : public ShadowPassTest
{
protected:
    void SetUp() override
    {
        ShadowPassTest::SetUp();
        if (HasFatalFailure()) return;
        // The fixture's own objects stay out of these views.
        caster->SetStateFlag(Object::kStateVisible, false);
        receiver->SetStateFlag(Object::kStateVisible, false);
        sun->GetLightAttributes()->SetFlags(0);
        GFXMesh* mesh = Mesh();
        ASSERT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(30.0f, 30.0f, 1.0f),
                                                             Vector3(0.0f, 0.0f, 0.0f)));
        ground = Shape(Vector3(0.0f, 0.0f, -25.0f), mesh, Flagged(false, true));
        box    = Caster(Vector3(0.0f, 0.0f, -18.0f), 3.0f);
        // Along the view, turned 30 degrees toward +x about Y.
        sun = Light(Quaternion(0.0f, 0.25881905f, 0.0f, 0.96592583f));
        scene->SetShadowAmbientColor(0x404040FF);
        shadows->SetPCFSampleCount(0);
    }
    std::vector<std::vector<int>> Frame()
    {
        std::vector<std::vector<int>> pixels;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) pixels.push_back(Pixel(x, y));
        return pixels;
    }

    Object* ground = nullptr;
    Object* box    = nullptr;
};

TEST_F(ShadowDrawTest, ShadowedPixelsAreTheUnshadowedOnesTimesTheShadowColor)
{
    shadows->SetEnabled(false);
    ASSERT_EQ(View(), 1u);
    const auto plain = Frame();
    shadows->SetEnabled(true);
    ASSERT_EQ(View(), 1u);
    ASSERT_EQ(shadows->GetRowCount(), 1u);
    EXPECT_GT(shadows->GetRow(0).direction.x, 0.4f);
    const auto shaded = Frame();

    int changed = 0, darkened = 0;
    for (size_t i = 0; i < plain.size(); ++i)
    {
        if (plain[i] == shaded[i]) continue;
        ++changed;
        bool times = true;
        for (int c = 0; c < 3; ++c)
            if (std::abs(shaded[i][c] - plain[i][c] * 0x40 / 255) > 2) times = false;
        if (times) ++darkened;
        // The shadow falls on the +x side of the box only.
        EXPECT_GE(int(i % kSize), kSize / 2) << "pixel " << i;
    }
    EXPECT_GT(changed, 4);
    EXPECT_EQ(darkened, changed);
    // After the receivers every shadow slot of the device is empty.
    for (uint32_t c = 0; c < GFXDevice::kShadowCascades; ++c)
    {
        EXPECT_EQ(d->GetShadowDepthMap(c), nullptr);
        EXPECT_EQ(d->GetShadowColorMap(c), nullptr);
    }
}

TEST_F(ShadowDrawTest, NothingDarkensWithoutACasterOrWithWhiteShadows)
{
    shadows->SetEnabled(false);
    ASSERT_EQ(View(), 1u);
    const auto plain = Frame();
    shadows->SetEnabled(true);

    box->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, Flagged(false, false));
    ASSERT_EQ(View(), 1u);
    EXPECT_EQ(Frame(), plain);

    box->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, Flagged(true, false));
    scene->SetShadowAmbientColor(0xFFFFFFFF);
    ASSERT_EQ(View(), 1u);
    EXPECT_EQ(Frame(), plain);
}

TEST_F(ShadowDrawTest, CastersOutsideTheLightFrustumOrWithoutTheFlagAreNotDrawn)
{
    // Prepared and built as a main view would, then one cascade map drawn caster by caster.
    Prepare({box}, {ground}, {sun});
    renderer->SetCurrentScene(scene);
    ASSERT_TRUE(shadows->Render(camera));
    ShadowLightRow& row = shadows->GetRow(0);
    const BoundingSphere& sphere = box->GetBoundingSphere();

    d->BeginScene(true, true, true);
    auto drawsOf = [&](Object* caster) {
        d->SetMaterial(shadows->GetShadowMaterial());
        const uint32_t before = d->GetRunningFrameStatistics().drawCalls;
        shadows->DrawCaster(0, 0, caster);
        return d->GetRunningFrameStatistics().drawCalls - before;
    };
    EXPECT_EQ(drawsOf(box), 1u);
    // A plane touching the sphere from outside: value exactly -radius at the centre.
    Plane& p = row.lightFrustums[0].planes[Frustum::kRight];
    const Plane saved = p;
    p = Plane(1.0f, 0.0f, 0.0f, -sphere.center.x - sphere.radius);
    EXPECT_EQ(drawsOf(box), 0u);
    p = saved;
    EXPECT_EQ(drawsOf(box), 1u);
    // Opacity at most 1e-6 after the override weights: not drawn; just above it: drawn.
    GFXMeshInstance* instance = box->GetShapeAttributes()->GetMeshInstance();
    ASSERT_TRUE(instance->OverrideOpacity(0, 1e-6f, 1.0f));
    EXPECT_EQ(drawsOf(box), 0u);
    ASSERT_TRUE(instance->OverrideOpacity(0, 2e-6f, 1.0f));
    EXPECT_EQ(drawsOf(box), 1u);
    ASSERT_TRUE(instance->OverrideOpacity(0, 1.0f, 0.0f));
    instance->SetSubsetMaterial(0, Flagged(false, false));
    EXPECT_EQ(drawsOf(box), 0u);
    d->EndScene();
}

TEST_F(ShadowDrawTest, ShadowMaterialFollowsEachCaster)
{
    Prepare({box}, {ground}, {sun});
    ASSERT_TRUE(shadows->Render(camera));
    GFXMaterial* shadow = shadows->GetShadowMaterial();
    GFXMeshInstance* instance = box->GetShapeAttributes()->GetMeshInstance();
    GFXMaterial* m = Flagged(true, false);
    instance->SetSubsetMaterial(0, m);
    GFXTexture* withAlpha = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    GFXTexture* noAlpha   = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    textures.push_back(withAlpha);
    textures.push_back(noAlpha);
    ASSERT_TRUE(withAlpha->Create(4, 4, 1, 0, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1));
    ASSERT_TRUE(noAlpha->CreateRGB16(4, 4, 1, 0, 0, 0, nullptr, 0, 22, 1));
    ASSERT_EQ(noAlpha->GetPixelFormat(), 22);
    m->SetTwoSided(true);
    m->SetTextureFilteringMode(3);

    struct Case
    {
        uint8_t     alphaTestedShadow;
        GFXTexture* map;
        uint8_t     alphaMode, reference;
        uint8_t     type, shadowReference;
    };
    const Case cases[] = {
        {1, withAlpha, 1, 128, 1, 128}, // alpha-tested
        {1, withAlpha, 0, 0, 1, 1},     // a reference of 0 becomes 1
        {1, withAlpha, 2, 128, 0, 128}, // alpha mode 2: opaque
        {1, noAlpha, 1, 128, 0, 128},   // format 22 has no alpha: opaque
        {0, withAlpha, 1, 77, 0, 77},   // no alpha-tested shadow
    };
    d->BeginScene(true, true, true);
    for (const Case& c : cases)
    {
        m->SetExtraByte(c.alphaTestedShadow);
        m->SetEffectMap0Texture(c.map);
        m->SetAlphaMode(c.alphaMode);
        m->SetOpacityThreshold(c.reference);
        shadows->DrawCaster(0, 0, box);
        EXPECT_EQ(shadow->GetType(), c.type) << int(c.reference);
        EXPECT_EQ(shadow->GetOpacityThreshold(), c.shadowReference) << int(c.reference);
        EXPECT_TRUE(shadow->GetFlags() & GFXMaterial::kFlagTwoSided);
        EXPECT_EQ(shadow->GetTextureFilteringMode(), 3);
        // Emptied after every subset.
        EXPECT_EQ(shadow->GetEffectMap0(0.0f), nullptr);
    }

    // The caster's effect-map-0 block is copied for an alpha-tested shadow; otherwise the
    // shadow material's block keeps no coordinate generation or waves.
    m->SetExtraByte(1);
    m->SetEffectMap0Texture(withAlpha);
    m->SetAlphaMode(1);
    ASSERT_TRUE(m->CreateEffectMap0Params());
    m->GetEffectMap0Params()->texGenMode = 2;
    m->GetEffectMap0Params()->waveFlags  = GFXMaterialMapParams::kWaveScaleU;
    m->GetEffectMap0Params()->ScaleU().base = 3.0f;
    shadows->DrawCaster(0, 0, box);
    ASSERT_NE(shadow->GetEffectMap0Params(), nullptr);
    EXPECT_EQ(shadow->GetEffectMap0Params()->texGenMode, 2);
    EXPECT_EQ(shadow->GetEffectMap0Params()->waveFlags, GFXMaterialMapParams::kWaveScaleU);
    EXPECT_FLOAT_EQ(shadow->GetEffectMap0Params()->ScaleU().base, 3.0f);
    m->FreeEffectMap0Params();
    shadows->DrawCaster(0, 0, box);
    EXPECT_EQ(shadow->GetEffectMap0Params()->texGenMode, 0);
    EXPECT_EQ(shadow->GetEffectMap0Params()->waveFlags, 0);
    d->EndScene();
}


// ---- the state of the device while a cascade map is drawn ----

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"

namespace
{
// The device's state at each draw call and the GL clears and colour masks, seen through the GL
// table.
struct MapSpy
{
    struct Draw
    {
        Matrix44     view, projection;
        GFXMaterial* material;
        uint8_t      slopeBias, fogOn, depthToColor;
        float        viewport[4];
        uint32_t     colorOverride0;
        bool         colorWrites; // the last GL colour mask before the draw
    };
    static GFXDevice*          device;
    static std::vector<Draw>   draws;
    static std::vector<GLbitfield> clears;
    static std::vector<std::vector<float>> clearViewports; // the target's viewport at each clear
    static bool                colorWrites;
    static int                 copies;
    static GLES2Functions      saved;

    static void Record()
    {
        Draw d;
        d.view         = device->GetViewMatrix();
        d.projection   = device->GetProjectionMatrix();
        d.material     = device->GetMaterial();
        d.slopeBias    = device->GetSlopeScaleDepthBias();
        d.fogOn        = device->GetFogOn();
        d.depthToColor = device->GetDrawParameters().depthToColor;
        for (int i = 0; i < 4; ++i) d.viewport[i] = device->GetCurrentRenderTarget()->m_viewport[i];
        d.colorOverride0 = device->GetColorOverrides()[0];
        d.colorWrites    = colorWrites;
        draws.push_back(d);
    }
    static void DrawElements(GLenum m, GLsizei c, GLenum t, const void* i)
    {
        Record();
        saved.DrawElements(m, c, t, i);
    }
    static void DrawArrays(GLenum m, GLint f, GLsizei c)
    {
        Record();
        saved.DrawArrays(m, f, c);
    }
    static void Clear(GLbitfield mask)
    {
        clears.push_back(mask);
        const float* v = device->GetCurrentRenderTarget()->m_viewport;
        clearViewports.push_back({v[0], v[1], v[2], v[3]});
        saved.Clear(mask);
    }
    static void ColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a)
    {
        colorWrites = r || g || b || a;
        saved.ColorMask(r, g, b, a);
    }

    static void CopyTexSubImage2D(GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w, GLsizei h)
    {
        ++copies;
        saved.CopyTexSubImage2D(target, level, xo, yo, x, y, w, h);
    }
    static void CopyTexImage2D(GLenum target, GLint level, GLenum format, GLint x, GLint y, GLsizei w, GLsizei h, GLint b)
    {
        ++copies;
        saved.CopyTexImage2D(target, level, format, x, y, w, h, b);
    }

    explicit MapSpy(GFXDevice* d)
    {
        device = d;
        draws.clear();
        clears.clear();
        clearViewports.clear();
        colorWrites = true;
        copies      = 0;
        saved               = g_gles2;
        g_gles2.DrawElements = &DrawElements;
        g_gles2.DrawArrays   = &DrawArrays;
        g_gles2.Clear        = &Clear;
        g_gles2.ColorMask    = &ColorMask;
        g_gles2.CopyTexSubImage2D = &CopyTexSubImage2D;
        g_gles2.CopyTexImage2D    = &CopyTexImage2D;
    }
    ~MapSpy() { g_gles2 = saved; }
};
GFXDevice*              MapSpy::device = nullptr;
std::vector<MapSpy::Draw> MapSpy::draws;
std::vector<GLbitfield> MapSpy::clears;
std::vector<std::vector<float>> MapSpy::clearViewports;
bool                    MapSpy::colorWrites = true;
int                     MapSpy::copies      = 0;
GLES2Functions          MapSpy::saved;
}

TEST_F(ShadowDrawTest, CascadeMapsDrawWithTheLightsMatricesAndRestoreTheDevice)
{
    Prepare({box}, {ground}, {sun});
    ASSERT_TRUE(shadows->Render(camera));
    ShadowLightRow& row = shadows->GetRow(0);

    // Each case asks for another map size, so the maps are made again for the capabilities.
    // Without render-to-texture (none on the device, or BeginRTT failing) the map is drawn in
    // the target's corner: its fractions of the surface, each clamped to 1.
    enum Path { kRTT, kFailedBegin, kNoFramebuffers };
    struct Case
    {
        bool     packed;
        Path     path;
        uint32_t size;
        uint16_t surfaceWidth, surfaceHeight; // 0: the 32-pixel window
        float    width, height;               // the viewport's fractions while the casters draw
    };
    const Case cases[] = {
        {false, kRTT, 512, 0, 0, 1.0f, 1.0f},
        {true, kRTT, 256, 0, 0, 1.0f, 1.0f},
        {false, kFailedBegin, 1024, 800, 480, 1.0f, 1.0f}, // both fractions clamp
        {true, kFailedBegin, 128, 0, 0, 1.0f, 1.0f},
        {false, kFailedBegin, 256, 800, 480, 0.32f, 0.53333333f},
        {true, kNoFramebuffers, 512, 800, 480, 0.64f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.packed ? "packed " : "depth ") + std::to_string(c.size) + " path " +
                     std::to_string(int(c.path)));
        Flag(GFXDevice::kCapDepthTextures) = c.packed ? 0 : 1;
        d->SetShaderSwitches(1, 1);
        shadows->SetBufferSize(c.size);
        Prepare({box}, {ground}, {sun});
        ASSERT_TRUE(shadows->Render(camera));
        ASSERT_EQ(shadows->GetDepthTexture(0)->GetUsage(),
                  c.packed ? GFXTexture::kUsageRenderBuffer : GFXTexture::kUsageRenderTexture);

        t->SetSurfaceSize(c.surfaceWidth, c.surfaceHeight);
        d->BeginScene(true, true, true);
        Matrix44 projection = Matrix44::Identity(), view = Matrix44::Identity();
        projection.m[0] = 2.0f;
        view.m[12]      = 3.0f;
        d->SetProjectionMatrix(projection);
        d->SetViewMatrix(view, &view);
        const float viewport[4] = {0.25f, 0.25f, 0.5f, 0.5f};
        for (int i = 0; i < 4; ++i) t->m_viewport[i] = viewport[i];
        d->SetSlopeScaleDepthBias(0);
        d->SetColorOverride(0, 0x12345678);
        uint32_t rtt = shadows->GetRenderTexture(0);
        if (c.path == kNoFramebuffers) Flag(GFXDevice::kCapFramebufferObjects) = 0;
        if (c.path == kFailedBegin) d->FailNextBeginRTT(1);
        {
            MapSpy spy(d);
            shadows->RenderCascadeMap(0, 0);
            ASSERT_FALSE(MapSpy::draws.empty());
            for (const MapSpy::Draw& draw : MapSpy::draws)
            {
                for (int i = 0; i < 16; ++i)
                {
                    EXPECT_EQ(draw.view.m[i], row.views[0].m[i]);
                    EXPECT_EQ(draw.projection.m[i], row.projections[0].m[i]);
                }
                EXPECT_EQ(draw.material, shadows->GetShadowMaterial());
                EXPECT_EQ(draw.slopeBias, 1);
                EXPECT_EQ(draw.fogOn, 0);
                EXPECT_EQ(draw.colorOverride0, 0u);
                // A real depth texture: no colour is ever written into the map.
                EXPECT_EQ(draw.colorWrites, c.packed);
                EXPECT_EQ(draw.depthToColor, c.packed ? d->HasCapability(GFXDevice::kCapPackedDepthStencil) : 0);
                EXPECT_EQ(draw.viewport[0], 0.0f);
                EXPECT_EQ(draw.viewport[1], 0.0f);
                EXPECT_FLOAT_EQ(draw.viewport[2], c.width);
                EXPECT_FLOAT_EQ(draw.viewport[3], c.height);
            }
            ASSERT_FALSE(MapSpy::clears.empty());
            const GLbitfield first = MapSpy::clears.front();
            EXPECT_TRUE(first & GL_DEPTH_BUFFER_BIT);
            EXPECT_EQ((first & GL_COLOR_BUFFER_BIT) != 0, c.packed);
            // Without render-to-texture the target's corner is copied into the map (the device
            // copies colour only, so the packed path shows it) and that corner cleared again.
            if (c.path == kRTT)
            {
                EXPECT_EQ(MapSpy::copies, 0);
                EXPECT_EQ(MapSpy::clears.size(), 1u);
            }
            else
            {
                if (c.packed) { EXPECT_GT(MapSpy::copies, 0); }
                ASSERT_EQ(MapSpy::clears.size(), 2u);
                EXPECT_EQ(MapSpy::clears.back() & GL_COLOR_BUFFER_BIT, GLbitfield(GL_COLOR_BUFFER_BIT));
                EXPECT_FLOAT_EQ(MapSpy::clearViewports.back()[2], c.width);
                EXPECT_FLOAT_EQ(MapSpy::clearViewports.back()[3], c.height);
            }
        }
        EXPECT_EQ(shadows->IsRenderingToTexture(), c.path == kRTT);
        Flag(GFXDevice::kCapFramebufferObjects) = 1;
        // Nothing is left bound, and the next map draws into the texture again.
        EXPECT_EQ(d->GetRTTBinding().name, 0u);
        EXPECT_EQ(shadows->GetRenderTexture(0), rtt);
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ(d->GetProjectionMatrix().m[i], projection.m[i]);
            EXPECT_EQ(d->GetViewMatrix().m[i], view.m[i]);
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(t->m_viewport[i], viewport[i]);
        EXPECT_EQ(d->GetSlopeScaleDepthBias(), 0);
        EXPECT_EQ(d->GetDrawParameters().depthToColor, 0);
        shadows->RenderCascadeMap(0, 0);
        EXPECT_TRUE(shadows->IsRenderingToTexture());
        d->EndScene();
        t->SetSurfaceSize(0, 0);
    }
    Flag(GFXDevice::kCapDepthTextures) = 1;
}

// ---- what the receivers hand to the device ----

#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevicePrograms.h"

namespace
{
// The device's shadow state and the linked program at each receiver draw, seen through the GL
// table.
struct ReceiverSpy
{
    struct Draw
    {
        GFXTexture* depthMaps[GFXDevice::kShadowCascades];
        GFXTexture* colorMaps[GFXDevice::kShadowCascades];
        float       split0, fadeStart, fadeEnd;
        uint8_t     pcf, variant, fogOn;
        Matrix44    shadowMatrix0;
        uint32_t    program;
    };
    static GFXDevice*        device;
    static std::vector<Draw> draws;
    static GLES2Functions    saved;

    static void Record()
    {
        Draw d;
        for (uint32_t c = 0; c < GFXDevice::kShadowCascades; ++c)
        {
            d.depthMaps[c] = device->GetShadowDepthMap(c);
            d.colorMaps[c] = device->GetShadowColorMap(c);
        }
        d.split0        = device->GetShadowSplitDistance(0);
        d.fadeStart     = device->GetShadowFadeStart();
        d.fadeEnd       = device->GetShadowFadeEnd();
        d.pcf           = device->GetShadowPCFSamples();
        d.variant       = device->GetShadowLightDirection();
        d.fogOn         = device->GetFogOn();
        d.shadowMatrix0 = device->GetShadowMatrix(0);
        d.program       = GFXDeviceContext::GetCurrent()->GetBoundProgram();
        draws.push_back(d);
    }
    static void DrawElements(GLenum m, GLsizei c, GLenum t, const void* i)
    {
        Record();
        saved.DrawElements(m, c, t, i);
    }
    static void DrawArrays(GLenum m, GLint f, GLsizei c)
    {
        Record();
        saved.DrawArrays(m, f, c);
    }
    explicit ReceiverSpy(GFXDevice* d)
    {
        device = d;
        draws.clear();
        saved                = g_gles2;
        g_gles2.DrawElements = &DrawElements;
        g_gles2.DrawArrays   = &DrawArrays;
    }
    ~ReceiverSpy() { g_gles2 = saved; }
};
GFXDevice*                     ReceiverSpy::device = nullptr;
std::vector<ReceiverSpy::Draw> ReceiverSpy::draws;
GLES2Functions                 ReceiverSpy::saved;
}

TEST_F(ShadowDrawTest, ReceiversGetTheRowsMapsDistancesAndVariant)
{
    const BoundingSphere& sphere = ground->GetBoundingSphere();
    // The camera sits at the origin: the farthest reach of the ground's sphere from it.
    const float reach = sphere.radius + (sphere.center - Vector3(0.0f, 0.0f, 0.0f)).GetLength();
    // Programs of one cascade with a depth map (no PCF taps without a filter radius): the
    // vertex program by the variant, the fragment program by the variant and the fade flag.
    struct Case
    {
        bool     packed;
        uint32_t pcf;
        bool     variant;
        float    fadeDistance;
        ProgramKey vertex, fragment;
    };
    const Case cases[] = {
        {false, 4, false, reach, 10, 81},                          // wholly within: no fade
        {false, 8, false, std::nextafter(reach, 0.0f), 10, 13},    // reaching past it: fade
        {false, 0, true, reach, 11, 82},                           // the variant with the light direction
        {false, 4, true, 1.0f, 11, 24},
        {true, 4, false, reach, 10, 87},                           // a colour-packed map
        {true, 8, false, 1.0f, 10, 67},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.packed ? "packed" : "depth") + " variant " + std::to_string(c.variant) +
                     " fade distance " + std::to_string(c.fadeDistance));
        Flag(GFXDevice::kCapDepthTextures) = c.packed ? 0 : 1;
        d->SetShaderSwitches(1, 1);
        shadows->SetBufferSize(c.packed ? 256 : 512);
        shadows->SetPCFSampleCount(c.pcf);
        shadows->SetReceiverVariant(c.variant);
        shadows->SetMaxDistance(900.0f);
        Prepare({box}, {ground}, {sun});
        ASSERT_TRUE(shadows->Render(camera));
        ASSERT_EQ(shadows->GetPCFSamples(), c.pcf);
        ShadowLightRow& row = shadows->GetRow(0);
        ASSERT_EQ(row.receiverKeys.GetCount(), 1u);
        row.splits[0] = 123.0f; // a value the device keeps no other way
        shadows->SetFadeDistance(c.fadeDistance);

        d->BeginScene(true, true, true);
        {
            ReceiverSpy spy(d);
            EXPECT_TRUE(shadows->DrawReceivers(0));
            ASSERT_EQ(ReceiverSpy::draws.size(), 1u);
            const ReceiverSpy::Draw& draw = ReceiverSpy::draws[0];
            GFXTexture* depth = c.packed ? nullptr : shadows->GetDepthTexture(0);
            GFXTexture* color = c.packed ? shadows->GetColorTexture(0) : nullptr;
            EXPECT_EQ(draw.depthMaps[0], depth);
            EXPECT_EQ(draw.colorMaps[0], color);
            for (uint32_t i = 1; i < GFXDevice::kShadowCascades; ++i)
            {
                EXPECT_EQ(draw.depthMaps[i], nullptr);
                EXPECT_EQ(draw.colorMaps[i], nullptr);
            }
            EXPECT_EQ(draw.split0, 123.0f);
            EXPECT_EQ(draw.fadeStart, c.fadeDistance);
            EXPECT_EQ(draw.fadeEnd, 900.0f);
            EXPECT_EQ(draw.pcf, c.pcf);
            EXPECT_EQ(draw.variant, c.variant ? 1 : 0);
            EXPECT_EQ(draw.fogOn, 1);
            // World x texture matrix, stored transposed.
            Matrix44 objectToMap;
            objectToMap.Multiply(row.textureMatrices[0], ground->GetTransform().GetGlobalMatrix());
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(draw.shadowMatrix0.m[r * 4 + k], objectToMap.m[k * 4 + r], 1e-5f) << r << k;
            const LinkedProgramRecord* const* linked =
                d->GetLinkedProgramCache(true).Get(LinkedProgramKey{c.vertex, c.fragment});
            ASSERT_NE(linked, nullptr);
            EXPECT_EQ(draw.program, (*linked)->programName);

            // A key missing from the table draws nothing.
            EXPECT_FALSE(shadows->DrawReceiverSubset(0, 0x12345));
            EXPECT_EQ(ReceiverSpy::draws.size(), 1u);
        }
        // After the row every shadow slot is empty.
        for (uint32_t i = 0; i < GFXDevice::kShadowCascades; ++i)
        {
            EXPECT_EQ(d->GetShadowDepthMap(i), nullptr);
            EXPECT_EQ(d->GetShadowColorMap(i), nullptr);
        }
        d->EndScene();
    }
    Flag(GFXDevice::kCapDepthTextures) = 1;
}
