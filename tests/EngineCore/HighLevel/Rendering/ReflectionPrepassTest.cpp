#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Rendering/ReflectionPrepass.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "RendererSceneFixture.h"
#include "support/GFXTestObjects.h"

namespace
{
// The camera stands above the mirror y = 0 and looks down toward -Z, 37 degrees below the
// horizon: its Z axis (it looks along -Z) is (0, 0.6, 0.8).
const Vector3 kEye(0.0f, 5.0f, 10.0f);
const Vector3 kEyeAxes[3] = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.8f, -0.6f), Vector3(0.0f, 0.6f, 0.8f)};
// A mirror facing up: its Z axis points down.
const Vector3 kMirrorAxes[3] = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f), Vector3(0.0f, -1.0f, 0.0f)};
const uint16_t kMapSide = 16;

Quaternion FromAxes(const Vector3 axes[3])
{
    Quaternion q;
    q.SetFromAxes(axes[0], axes[1], axes[2]);
    return q;
}

void ExpectNear(const Vector3& a, const Vector3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// What the renderer and the device hold at every draw call, seen through the GL table.
struct ViewSpy
{
    struct Draw
    {
        uint8_t  reflection, refraction, keepFog, heightFog, distanceFog;
        float    heightFogLevel;
        float    fogDensity, fogNear, fogFar, fogHeight, fogStart;
        uint32_t fogColor, clearColor, rtt;
        float    viewport[4];
        Matrix44 view, projection;
        Plane    nearPlane, farPlane; // of the renderer's frustum
    };
    static Renderer*         renderer;
    static std::vector<Draw> draws;
    static GLES2Functions    saved;
    static std::function<void(GLuint)> onBindFramebuffer;

    static void Record()
    {
        GFXDevice* d = renderer->GetDevice();
        Draw       w;
        w.reflection     = renderer->IsRenderingReflection();
        w.refraction     = renderer->IsRenderingRefraction();
        w.keepFog        = renderer->GetKeepDeviceFog();
        w.heightFog      = renderer->GetHeightFog();
        w.distanceFog    = renderer->GetDistanceFog();
        w.heightFogLevel = renderer->GetHeightFogLevel();
        const GFXFogSettings& fog = d->GetFog();
        w.fogDensity = fog.density;
        w.fogNear    = fog.nearDistance;
        w.fogFar     = fog.farDistance;
        w.fogHeight  = fog.heightLevel;
        w.fogStart   = fog.distanceStart;
        w.fogColor   = fog.color;
        w.clearColor = d->GetClearColor();
        w.rtt        = d->GetRTTBinding().name;
        for (int i = 0; i < 4; ++i) w.viewport[i] = d->GetCurrentRenderTarget()->m_viewport[i];
        w.view       = d->GetViewMatrix();
        w.projection = d->GetProjectionMatrix();
        w.nearPlane  = renderer->GetFrustum().planes[Frustum::kNear];
        w.farPlane   = renderer->GetFrustum().planes[Frustum::kFar];
        draws.push_back(w);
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
    static void BindFramebuffer(GLenum target, GLuint name)
    {
        saved.BindFramebuffer(target, name);
        if (onBindFramebuffer) onBindFramebuffer(name);
    }
    explicit ViewSpy(Renderer* r)
    {
        renderer = r;
        draws.clear();
        saved                   = g_gles2;
        g_gles2.DrawElements    = &DrawElements;
        g_gles2.DrawArrays      = &DrawArrays;
        g_gles2.BindFramebuffer = &BindFramebuffer;
    }
    ~ViewSpy()
    {
        g_gles2           = saved;
        onBindFramebuffer = nullptr;
    }
    // The draws of the maps of one kind.
    static std::vector<Draw> Of(bool reflection)
    {
        std::vector<Draw> out;
        for (const Draw& w : draws)
            if (reflection ? w.reflection : w.refraction) out.push_back(w);
        return out;
    }
};
Renderer*                   ViewSpy::renderer = nullptr;
std::vector<ViewSpy::Draw>  ViewSpy::draws;
GLES2Functions              ViewSpy::saved;
std::function<void(GLuint)> ViewSpy::onBindFramebuffer;
}

// A mirror at the origin facing up with both maps, the camera above it looking down, a red box
// standing on the mirror where the camera looks and a green box sunk below it.
class ReflectionPrepassTest : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        if (HasFatalFailure()) return;
        prepass = renderer->GetReflectionPrepass();
        ASSERT_NE(prepass, nullptr);
        ASSERT_NE(prepass->GetCamera(), nullptr);
        Turn(camera, kEye, kEyeAxes);
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        scene->SetActiveCamera(camera);

        mirror = Add(ObjectAttributes::kTypeReflector, Vector3(0.0f, 0.0f, 0.0f));
        mirror->GetTransform().SetScale(Vector3(4.0f, 4.0f, 1.0f)); // a square of 32 units
        Turn(mirror, Vector3(0.0f, 0.0f, 0.0f), kMirrorAxes);
        reflector = mirror->GetReflectorAttributes();
        ASSERT_NE(reflector, nullptr);
        const Plane plane = reflector->GetReflectionPlane();
        ASSERT_NEAR(plane.b, 1.0f, 1e-5f);
        ASSERT_NEAR(plane.d, 0.0f, 1e-5f);
        reflector->SetReflectionMap(Map());
        reflector->SetRefractionMap(Map());
        reflector->SetReflectionClearColor(0x0000FFFF);
        reflector->SetRefractionClearColor(0x808080FF);

        // On the camera's line of sight mirrored in the plane, and on the line of sight itself.
        red   = Box(Vector3(0.0f, 2.5f, 0.0f), 4.0f, Material(0xFF0000FF));
        green = Box(Vector3(0.0f, -1.5f, 1.3333f), 1.0f, Material(0x00FF00FF));
    }
    void TearDown() override
    {
        for (GFXRenderMap* m : maps) m->Release();
        RendererSceneFixture::TearDown();
    }
    void Turn(Object* o, const Vector3& at, const Vector3 axes[3])
    {
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->GetTransform().SetRotation(FromAxes(axes), Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
        o->ComputeBoundingVolumes();
    }
    // A map of 16 texels a side, its texture filled white.
    GFXRenderMap* Map()
    {
        GFXRenderMap* map = GFXRenderMap::CreateResource();
        EXPECT_NE(map, nullptr);
        map->SetRequestedWidth(kMapSide);
        map->SetRequestedHeight(kMapSide);
        EXPECT_TRUE(map->Resize(kMapSide, kMapSide));
        Fill(map, 255, 255, 255);
        maps.push_back(map);
        return map;
    }
    static void Fill(GFXRenderMap* map, uint8_t r, uint8_t g, uint8_t b)
    {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               map->GetColorTexture()->GetDeviceImage(), 0);
        glViewport(0, 0, map->GetColorTexture()->GetWidth(), map->GetColorTexture()->GetHeight());
        glDisable(GL_SCISSOR_TEST);
        glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
    }
    // The texels of a map's texture, row 0 at the bottom, as RGB.
    static std::vector<std::vector<int>> Texels(GFXRenderMap* map)
    {
        const std::vector<uint8_t> raw = ReadTextureRGBA(map->GetColorTexture());
        std::vector<std::vector<int>> out;
        for (size_t i = 0; i + 3 < raw.size(); i += 4) out.push_back({raw[i], raw[i + 1], raw[i + 2]});
        return out;
    }
    static int Count(const std::vector<std::vector<int>>& texels, const std::vector<int>& color)
    {
        return int(std::count(texels.begin(), texels.end(), color));
    }
    uint32_t Frame() { return renderer->Render(scene, true); }
    // The pre-pass alone, as step 8 of a frame runs it.
    void Prepass()
    {
        renderer->SetCurrentScene(scene);
        EXPECT_TRUE(prepass->Render());
    }
    bool Chosen(const Object* o) const
    {
        for (Object* x : prepass->GetReflectors())
            if (x == o) return true;
        return false;
    }

    ReflectionPrepass*         prepass   = nullptr;
    Object*                    mirror    = nullptr;
    ObjectReflectorAttributes* reflector = nullptr;
    Object*                    red       = nullptr;
    Object*                    green     = nullptr;
    std::vector<GFXRenderMap*> maps;
};

// The mirrored camera and the clip plane for the plane y = 0 facing up.
TEST_F(ReflectionPrepassTest, MirroredCameraAndClipPlane)
{
    const Plane   up(0.0f, 1.0f, 0.0f, 0.0f);
    const Vector3 axes[3] = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.8f, 0.6f), Vector3(0.0f, -0.6f, 0.8f)};
    Vector3       at, mirrored[3];
    ReflectionPrepass::MirrorCamera(up, Vector3(0.0f, 5.0f, -10.0f), axes, at, mirrored);
    ExpectNear(at, Vector3(0.0f, -5.0f, -10.0f), "position");
    ExpectNear(mirrored[0], Vector3(1.0f, 0.0f, 0.0f), "X");
    ExpectNear(mirrored[1], Vector3(0.0f, 0.8f, -0.6f), "Y");
    ExpectNear(mirrored[2], Vector3(0.0f, 0.6f, 0.8f), "Z");
    // An axis along the normal of a plane of zero normal stays put; a zero axis stays zero.
    const Vector3 none[3] = {Vector3(0.0f, 0.0f, 0.0f), axes[1], axes[2]};
    ReflectionPrepass::MirrorCamera(up, Vector3(0.0f, 5.0f, -10.0f), none, at, mirrored);
    ExpectNear(mirrored[0], Vector3(0.0f, 0.0f, 0.0f), "zero axis");

    const Plane clip = ReflectionPrepass::GetReflectionClipPlane(up, reflector->GetReflectedObjectsMaxSurfaceDistance());
    EXPECT_EQ(clip.a, 0.0f);
    EXPECT_EQ(clip.b, -1.0f);
    EXPECT_EQ(clip.c, 0.0f);
    EXPECT_EQ(clip.d, 1000.0f);

    // In a frame: the reflection is drawn from the mirrored place of the camera, the refraction
    // from the camera's own; the pre-pass camera takes the current one's lens and stays out of
    // every scene.
    ObjectCameraAttributes* lens = camera->GetCameraAttributes();
    lens->SetFieldOfView(0.5f);
    lens->SetStereo(0.0f, 7.0f);
    reflector->SetReflectionMaxViewDistance(321.0f);
    reflector->SetRefractionMaxViewDistance(123.0f);
    ViewSpy spy(renderer.get());
    Prepass();
    const auto reflection = ViewSpy::Of(true), refraction = ViewSpy::Of(false);
    ASSERT_FALSE(reflection.empty());
    ASSERT_FALSE(refraction.empty());
    Vector3 below;
    ReflectionPrepass::MirrorCamera(reflector->GetReflectionPlane(), kEye, kEyeAxes, below, mirrored);
    ExpectNear(below, Vector3(0.0f, -5.0f, 10.0f), "mirrored eye");
    for (const ViewSpy::Draw& w : reflection)
    {
        ExpectNear(w.view.TransformPoint(below), Vector3(0.0f, 0.0f, 0.0f), "mirrored eye in view space");
        // Its line of sight (-Z') passes through the red box.
        const Vector3 ahead = w.view.TransformPoint(Vector3(0.0f, 2.5f, 0.0f));
        EXPECT_NEAR(ahead.x, 0.0f, 1e-3f);
        EXPECT_NEAR(ahead.y, 0.0f, 1e-3f);
        EXPECT_LT(ahead.z, 0.0f);
        EXPECT_FLOAT_EQ(w.fogNear, 0.1f);
        EXPECT_FLOAT_EQ(w.fogFar, 321.0f);
        // The view is cut at the mirror and, 1000 units above it, by the clip plane.
        ExpectNear(w.nearPlane.GetNormal(), Vector3(0.0f, 1.0f, 0.0f), "near plane");
        EXPECT_NEAR(w.nearPlane.d, 0.0f, 1e-5f);
        ExpectNear(w.farPlane.GetNormal(), Vector3(0.0f, -1.0f, 0.0f), "clip plane");
        EXPECT_NEAR(w.farPlane.d, 1000.0f, 1e-3f);
    }
    for (const ViewSpy::Draw& w : refraction)
    {
        // The camera's own view, cut at the mirror from the other side.
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(w.view.m[i], lens->GetView().m[i], 1e-4f) << i;
        ExpectNear(w.view.TransformPoint(kEye), Vector3(0.0f, 0.0f, 0.0f), "eye in view space");
        ExpectNear(w.nearPlane.GetNormal(), Vector3(0.0f, -1.0f, 0.0f), "near plane");
        EXPECT_NEAR(w.nearPlane.d, 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(w.fogFar, 123.0f);
    }
    const ObjectCameraAttributes* own = prepass->GetCamera()->GetCameraAttributes();
    EXPECT_EQ(own->GetFieldOfView(), 0.5f);
    EXPECT_EQ(own->GetStereoFocalDistance(), 7.0f);
    EXPECT_FLOAT_EQ(own->GetMinViewDistance(), 0.1f);
    EXPECT_EQ(own->GetRenderMap(), nullptr);
    EXPECT_EQ(prepass->GetCamera()->GetScene(), nullptr);
}

TEST_F(ReflectionPrepassTest, ReflectorsAreChosenAgainEveryFrame)
{
    Prepass();
    EXPECT_EQ(prepass->GetReflectors().GetCount(), 1u);
    EXPECT_TRUE(Chosen(mirror));

    // Hidden, under a hidden parent, faded out (itself or an ancestor), outside the frustum.
    Object* parent = Add(ObjectAttributes::kTypeGroup, Vector3(0.0f, 0.0f, 0.0f));
    auto fade = [](Object* o, bool out) {
        o->SetStateFlag(Object::kStateDistanceClipping, true);
        o->SetClippingFadeTime(0.0f);
        o->UpdateDistanceClipping(out ? 1e6f : 0.0f, 0.0f);
    };
    struct Case
    {
        const char*                 what;
        std::function<void(bool)> set; // true: the condition holds
    };
    const Case cases[] = {
        {"hidden", [&](bool on) { mirror->SetStateFlag(Object::kStateVisible, !on); }},
        {"hidden parent",
         [&](bool on) {
             mirror->SetParent(on ? parent : nullptr, true);
             parent->SetStateFlag(Object::kStateVisible, !on);
         }},
        {"faded out", [&](bool on) { fade(mirror, on); }},
        {"ancestor faded out",
         [&](bool on) {
             mirror->SetParent(on ? parent : nullptr, true);
             fade(parent, on);
         }},
        {"behind the camera",
         [&](bool on) {
             Turn(mirror, Vector3(0.0f, 0.0f, on ? 200.0f : 0.0f), kMirrorAxes);
         }},
    };
    for (const Case& c : cases)
    {
        c.set(true);
        mirror->UpdateGlobalTransform(true);
        mirror->ComputeBoundingVolumes();
        Prepass();
        EXPECT_TRUE(prepass->GetReflectors().IsEmpty()) << c.what;
        c.set(false);
        mirror->UpdateGlobalTransform(true);
        mirror->ComputeBoundingVolumes();
        Prepass();
        EXPECT_TRUE(Chosen(mirror)) << c.what << ", undone";
    }

    // A reflector whose plane has no normal (its rotation degenerate) gets no map.
    Fill(reflector->GetReflectionMap(), 255, 255, 255);
    Fill(reflector->GetRefractionMap(), 255, 255, 255);
    mirror->GetTransform().SetRotation(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    mirror->UpdateGlobalTransform(true);
    mirror->ComputeBoundingVolumes();
    const Plane none = reflector->GetReflectionPlane();
    EXPECT_EQ(none.GetNormal().GetSquaredLength(), 0.0f);
    Prepass();
    EXPECT_TRUE(Chosen(mirror)) << "its box still lies in view: the plane test refuses the maps";
    EXPECT_EQ(Count(Texels(reflector->GetReflectionMap()), {255, 255, 255}), kMapSide * kMapSide);
    EXPECT_EQ(Count(Texels(reflector->GetRefractionMap()), {255, 255, 255}), kMapSide * kMapSide);
    Turn(mirror, Vector3(0.0f, 0.0f, 0.0f), kMirrorAxes);

    // The ocean's reflector comes first, whatever its visibility.
    ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 4.0f));
    Object* ocean = scene->GetOceanObject();
    ASSERT_NE(ocean, nullptr);
    ocean->SetStateFlag(Object::kStateVisible, false);
    Prepass();
    ASSERT_EQ(prepass->GetReflectors().GetCount(), 2u);
    EXPECT_EQ(prepass->GetReflectors()[0], ocean);
    EXPECT_EQ(prepass->GetReflectors()[1], mirror);
    scene->DestroyOcean(false);
    Prepass();
    ASSERT_EQ(prepass->GetReflectors().GetCount(), 1u);

    // A reflector taken out of the scene between frames is not met again.
    mirror->AddRef();
    ASSERT_TRUE(scene->RemoveObject(mirror, true));
    Prepass();
    EXPECT_TRUE(prepass->GetReflectors().IsEmpty());
    ASSERT_TRUE(scene->AddObject(mirror));
    mirror->Release();

    // Nothing without the device's hardware rendering or a current camera with its lens.
    GFXDeviceCaps& caps = d->GetCapsForUpdate();
    caps.hardwareRendering = 0;
    Prepass();
    EXPECT_TRUE(prepass->GetReflectors().IsEmpty());
    caps.hardwareRendering = 1;
    scene->SetActiveCamera(nullptr);
    Prepass();
    EXPECT_TRUE(prepass->GetReflectors().IsEmpty());
    scene->SetActiveCamera(camera);
    renderer->SetCurrentScene(nullptr);
    EXPECT_TRUE(prepass->Render());
    EXPECT_TRUE(prepass->GetReflectors().IsEmpty());
}

// Each map view carries the reflector's own fog and clear colour and the renderer's view
// bytes, on every path to the map; afterwards the bytes, the viewport and the frustum are back.
TEST_F(ReflectionPrepassTest, MapViewsCarryTheReflectorsFogOnEachPath)
{
    reflector->SetFlags(ObjectReflectorAttributes::kFlagReflectionHeightFog);
    reflector->SetReflectionFogColor(0x112233FF);
    reflector->SetReflectionFogDensity(0.25f);
    reflector->SetReflectionHeightFogLevel(3.0f);
    reflector->SetRefractionFogColor(0x445566FF);
    reflector->SetRefractionFogDensity(0.5f);
    reflector->SetRefractionHeightFogLevel(-2.0f);
    ObjectCameraAttributes* lens = camera->GetCameraAttributes();
    lens->SetAspectRatioScale(1.5f);
    // A full viewport on a 1024 x 768 surface: the view's aspect 0.75, the viewport's own 1.
    t->SetSurfaceSize(1024, 768);

    enum Path { kDirect, kFailedBegin, kNoFramebuffers };
    for (Path path : {kDirect, kFailedBegin, kNoFramebuffers})
    {
        SCOPED_TRACE(path == kDirect ? "direct" : (path == kFailedBegin ? "BeginRTT fails" : "no framebuffers"));
        const float viewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        for (int i = 0; i < 4; ++i) t->m_viewport[i] = viewport[i];
        if (path == kNoFramebuffers) d->GetCapsForUpdate().flags[GFXDevice::kCapFramebufferObjects - 1] = 0;
        if (path == kFailedBegin) d->FailNextBeginRTT(2);
        Frustum junk;
        for (Plane& p : junk.planes) p = Plane(0.0f, 0.0f, 1.0f, 5.0f);
        renderer->SetFrustum(junk);
        {
            ViewSpy spy(renderer.get());
            Prepass();
            for (bool reflection : {true, false})
            {
                SCOPED_TRACE(reflection ? "reflection" : "refraction");
                GFXRenderMap* map = reflection ? reflector->GetReflectionMap() : reflector->GetRefractionMap();
                const auto draws = ViewSpy::Of(reflection);
                ASSERT_FALSE(draws.empty());
                for (const ViewSpy::Draw& w : draws)
                {
                    EXPECT_EQ(w.reflection, reflection ? 1 : 0);
                    EXPECT_EQ(w.refraction, reflection ? 0 : 1);
                    EXPECT_EQ(w.keepFog, 1);
                    EXPECT_EQ(w.heightFog, reflection ? 1 : 0);
                    EXPECT_EQ(w.distanceFog, reflection ? 0 : 1);
                    EXPECT_EQ(w.heightFogLevel, reflection ? 3.0f : -2.0f);
                    EXPECT_EQ(w.fogColor, reflection ? 0x112233FFu : 0x445566FFu);
                    EXPECT_EQ(w.fogDensity, reflection ? 0.25f : 0.5f);
                    EXPECT_EQ(w.fogHeight, reflection ? 3.0f : -2.0f);
                    EXPECT_EQ(w.fogStart, 0.0f);
                    EXPECT_EQ(w.clearColor, reflection ? 0x0000FFFFu : 0x808080FFu);
                    if (path == kDirect)
                    {
                        EXPECT_EQ(w.rtt, map->GetRTTObject());
                        EXPECT_EQ(std::vector<float>(w.viewport, w.viewport + 4), std::vector<float>({0, 0, 1, 1}));
                    }
                    else
                    {
                        // The 16-texel map in the corner of the surface.
                        EXPECT_EQ(w.rtt, 0u);
                        EXPECT_EQ(std::vector<float>(w.viewport, w.viewport + 4),
                                  std::vector<float>({0, 0, 16.0f / 1024.0f, 16.0f / 768.0f}));
                    }
                }
                EXPECT_EQ(map->GetColorTexture()->GetWidth(), kMapSide);
            }
        }
        d->GetCapsForUpdate().flags[GFXDevice::kCapFramebufferObjects - 1] = 1;
        // The aspect factor of the last map: the map's own shape drawing straight into it, the
        // view's through the corner, each times the camera's scale.
        EXPECT_FLOAT_EQ(prepass->GetCamera()->GetCameraAttributes()->GetAspectRatioScale(),
                        (path == kDirect ? 1.0f : 0.75f) * 1.5f);
        EXPECT_EQ(renderer->IsRenderingReflection(), 0);
        EXPECT_EQ(renderer->IsRenderingRefraction(), 0);
        EXPECT_EQ(renderer->GetKeepDeviceFog(), 0);
        EXPECT_EQ(d->GetRTTBinding().name, 0u);
        EXPECT_EQ(d->GetDrawParameters().projectionFlip, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(t->m_viewport[i], viewport[i]);
        for (int p = 0; p < 6; ++p)
        {
            const Plane& a = renderer->GetFrustum().planes[p];
            const Plane& b = lens->GetFrustum().planes[p];
            EXPECT_EQ(a.a, b.a);
            EXPECT_EQ(a.b, b.b);
            EXPECT_EQ(a.c, b.c);
            EXPECT_EQ(a.d, b.d);
        }
    }
    t->SetSurfaceSize(0, 0);

    // In a whole frame the pre-pass runs before the main view, whose draws keep none of it.
    ViewSpy spy(renderer.get());
    EXPECT_EQ(Frame(), 1u);
    ASSERT_FALSE(ViewSpy::draws.empty());
    EXPECT_EQ(ViewSpy::draws.front().reflection, 1);
    EXPECT_EQ(ViewSpy::draws.back().reflection, 0);
    EXPECT_EQ(ViewSpy::draws.back().refraction, 0);
    EXPECT_EQ(ViewSpy::draws.back().keepFog, 0);
}

TEST_F(ReflectionPrepassTest, MapsNeedTheCameraInFrontOfThePlane)
{
    // Looking down from above; from the plane and below it, looking up at it.
    const Vector3 up[3] = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.8f, 0.6f), Vector3(0.0f, -0.6f, 0.8f)};
    const struct
    {
        float y;
        bool  drawn;
    } cases[] = {{5.0f, true}, {1e-3f, true}, {0.0f, false}, {-2.0f, false}};
    for (const auto& c : cases)
    {
        Turn(camera, Vector3(0.0f, c.y, 10.0f), c.y > 0.0f ? kEyeAxes : up);
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        Fill(reflector->GetReflectionMap(), 255, 255, 255);
        Fill(reflector->GetRefractionMap(), 255, 255, 255);
        Prepass();
        ASSERT_TRUE(Chosen(mirror)) << c.y;
        // A drawn map is cleared to its clear colour first.
        EXPECT_EQ(Count(Texels(reflector->GetReflectionMap()), {255, 255, 255}) == 0, c.drawn) << c.y;
        EXPECT_EQ(Count(Texels(reflector->GetRefractionMap()), {255, 255, 255}) == 0, c.drawn) << c.y;
    }
}

// A map whose scene cannot begin draws nothing, leaves no redirection and the viewport as it
// was; the next map is drawn.
TEST_F(ReflectionPrepassTest, FailedBeginSceneSkipsOnlyItsMap)
{
    const uint32_t reflectionRTT = reflector->GetReflectionMap()->GetRTTObject();
    ASSERT_NE(reflectionRTT, 0u);
    const float viewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // The device is inside a scene, so the reflection map's begin fails; the scene is ended as
    // that map's redirection ends, so the refraction map's begins.
    ASSERT_TRUE(d->BeginScene(false, false, false));
    bool reflectionBound = false, ended = false;
    GFXDevice* device = d;
    ViewSpy spy(renderer.get());
    ViewSpy::onBindFramebuffer = [&](GLuint name) {
        if (name == reflectionRTT)
            reflectionBound = true;
        else if (reflectionBound && !ended)
        {
            ended = true;
            device->EndScene();
        }
    };
    Prepass();
    EXPECT_TRUE(reflectionBound);
    EXPECT_TRUE(ViewSpy::Of(true).empty());
    EXPECT_FALSE(ViewSpy::Of(false).empty());
    EXPECT_EQ(Count(Texels(reflector->GetReflectionMap()), {255, 255, 255}), kMapSide * kMapSide);
    EXPECT_GT(Count(Texels(reflector->GetRefractionMap()), {128, 128, 128}), 0);
    EXPECT_EQ(d->GetRTTBinding().name, 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t->m_viewport[i], viewport[i]);
    EXPECT_EQ(renderer->IsRenderingReflection(), 0);
    EXPECT_EQ(renderer->GetKeepDeviceFog(), 0);
}

// The red box above the mirror shows in the reflection map where the mirrored camera sees it,
// over the reflection's clear colour; the green box below the mirror shows only in the
// refraction map.
TEST_F(ReflectionPrepassTest, MapsShowEachSideOfThePlane)
{
    for (bool direct : {true, false})
    {
        SCOPED_TRACE(direct ? "direct" : "copy");
        Fill(reflector->GetReflectionMap(), 255, 255, 255);
        Fill(reflector->GetRefractionMap(), 255, 255, 255);
        if (!direct) d->GetCapsForUpdate().flags[GFXDevice::kCapFramebufferObjects - 1] = 0;
        ViewSpy spy(renderer.get());
        EXPECT_EQ(Frame(), 1u);
        d->GetCapsForUpdate().flags[GFXDevice::kCapFramebufferObjects - 1] = 1;

        const auto reflection = Texels(reflector->GetReflectionMap());
        ASSERT_EQ(reflection.size(), size_t(kMapSide * kMapSide));
        EXPECT_GT(Count(reflection, {255, 0, 0}), 0);
        EXPECT_GT(Count(reflection, {0, 0, 255}), 0);
        EXPECT_EQ(Count(reflection, {0, 255, 0}), 0) << "the clip plane cuts what lies below the mirror";
        // Every red texel lies where the reflection view puts the box.
        const auto draws = ViewSpy::Of(true);
        ASSERT_FALSE(draws.empty());
        Matrix44 toClip;
        toClip.Multiply(draws.front().projection, draws.front().view);
        float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
        const BoundingBox& box = red->GetBoundingBox();
        for (int i = 0; i < 8; ++i)
        {
            const Vector3 p = toClip.ProjectPoint(
                Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z));
            float y = p.y;
            if (d->GetPostEffectFlip()) y = -y;
            x0 = std::min(x0, (p.x + 1.0f) * 0.5f * kMapSide), x1 = std::max(x1, (p.x + 1.0f) * 0.5f * kMapSide);
            y0 = std::min(y0, (y + 1.0f) * 0.5f * kMapSide), y1 = std::max(y1, (y + 1.0f) * 0.5f * kMapSide);
        }
        for (size_t i = 0; i < reflection.size(); ++i)
        {
            if (reflection[i] != std::vector<int>{255, 0, 0}) continue;
            const float x = float(i % kMapSide) + 0.5f, y = float(i / kMapSide) + 0.5f;
            EXPECT_TRUE(x >= x0 - 1.0f && x <= x1 + 1.0f && y >= y0 - 1.0f && y <= y1 + 1.0f)
                << "red texel " << i << " outside [" << x0 << ", " << x1 << "] x [" << y0 << ", " << y1 << "]";
        }
        // Centred on the line of sight.
        EXPECT_EQ(reflection[(kMapSide / 2) * kMapSide + kMapSide / 2], (std::vector<int>{255, 0, 0}));

        const auto refraction = Texels(reflector->GetRefractionMap());
        EXPECT_GT(Count(refraction, {0, 255, 0}), 0);
        EXPECT_EQ(Count(refraction, {255, 0, 0}), 0);
        EXPECT_GT(Count(refraction, {128, 128, 128}), 0);
    }

    // Objects that cannot be reflected, or refracted, stay out of that map only.
    red->SetStateFlag(Object::kStateCannotBeReflected, true);
    green->SetStateFlag(Object::kStateCannotBeRefracted, true);
    EXPECT_EQ(Frame(), 1u);
    EXPECT_EQ(Count(Texels(reflector->GetReflectionMap()), {255, 0, 0}), 0);
    EXPECT_EQ(Count(Texels(reflector->GetRefractionMap()), {0, 255, 0}), 0);
    red->SetStateFlag(Object::kStateCannotBeReflected, false);
    green->SetStateFlag(Object::kStateCannotBeRefracted, false);
    EXPECT_EQ(Frame(), 1u);
    EXPECT_GT(Count(Texels(reflector->GetReflectionMap()), {255, 0, 0}), 0);
    EXPECT_GT(Count(Texels(reflector->GetRefractionMap()), {0, 255, 0}), 0);
}

// Once its list has room, a frame's pre-pass allocates nothing.
TEST_F(ReflectionPrepassTest, SteadyFramesAllocateNothing)
{
    Prepass();
    Prepass();
    ViewSpy spy(renderer.get());
    Memory::FailNextAllocations(1000000);
    Prepass();
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(Chosen(mirror));
    EXPECT_FALSE(ViewSpy::Of(true).empty());
    EXPECT_FALSE(ViewSpy::Of(false).empty());
}
