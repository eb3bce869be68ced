#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/ClientInterface.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include "support/GLContext.h"
#include "support/GLES2CallCounter.h"
#include "support/LogCapture.h"
#include "support/LoopbackAudio.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tools/DemoPack.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_TEST_ASAN 1
#endif
#endif
#ifdef VEK_TEST_ASAN
// The sanitizer runtime's own call (GCC installs no header for it): drains the quarantine of
// freed blocks and gives the allocator's free pages back to the system.
extern "C" void __sanitizer_purge_allocator();
#endif

// The demo game of demo/, packed as scripts/play.sh packs it, played in-process through the
// client interface on Mesa's off-screen surface, its frames read back from the main render
// target.
namespace
{
constexpr int kWidth  = 320;
constexpr int kHeight = 200;
// The two colours of the builder's checker texture, red, green and blue.
constexpr int kCheckerLight[3] = {0xF0, 0xF0, 0xF0};
constexpr int kCheckerDark[3]  = {0x50, 0x50, 0xA0};
// The radius of the builder's sphere mesh.
constexpr float kSphereRadius = 0.6f;

struct Rgb
{
    int c[3];
    bool operator==(const Rgb& o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2]; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

std::string Text(const Rgb& rgb)
{
    std::ostringstream out;
    out << "(" << rgb.c[0] << ", " << rgb.c[1] << ", " << rgb.c[2] << ")";
    return out.str();
}
void PrintTo(const Rgb& rgb, std::ostream* out) { *out << Text(rgb); }

Rgb FromColor(uint32_t rrggbbaa) { return {{int(rrggbbaa >> 24), int((rrggbbaa >> 16) & 0xFF), int((rrggbbaa >> 8) & 0xFF)}}; }

// One frame of the main render target, top row first.
struct Frame
{
    int                  width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Rgb At(int x, int y) const
    {
        const uint8_t* p = &rgba[(size_t(height - 1 - y) * width + x) * 4];
        return {{p[0], p[1], p[2]}};
    }
};

bool ReadFrame(Frame& frame)
{
    Kernel&          kernel = Kernel::GetInstance();
    GFXDevice*       device = kernel.GetGFXDevice();
    GFXRenderTarget* target = kernel.GetMainRenderTarget();
    if (!device || !target || !target->GetContext()) return false;
    frame.width  = int(target->GetContext()->GetWidth());
    frame.height = int(target->GetContext()->GetHeight());
    GFXPixelBuffer* buffer = nullptr;
    if (!GFXPixelBuffer::Create(uint32_t(frame.width * frame.height), GFXPixelBuffer::kFormatRGBA, buffer)) return false;
    const bool read = device->ReadPixels(target, buffer, 0, 0, uint16_t(frame.width), uint16_t(frame.height));
    if (read) frame.rgba.assign(buffer->GetPixels(), buffer->GetPixels() + size_t(frame.width) * frame.height * 4);
    buffer->Release();
    return read;
}

// Where a world point lands on the frame (top row 0), through the camera's view and
// projection; false behind the camera or off the frame.
bool ToScreen(const Object* camera, const Vector3& p, const Frame& frame, float& x, float& y)
{
    const Vector4 clip = camera->GetCameraAttributes()->GetViewProjection().TransformVector4(Vector4(p.x, p.y, p.z, 1.0f));
    if (clip.w <= 0.0f) return false;
    x = (clip.x / clip.w * 0.5f + 0.5f) * float(frame.width);
    y = (0.5f - clip.y / clip.w * 0.5f) * float(frame.height);
    return x >= 0.0f && y >= 0.0f && x < float(frame.width) && y < float(frame.height);
}

// Where the ray through the middle of a frame pixel first meets a sphere; false when it misses.
bool HitSphere(const Object* camera, const Frame& frame, int x, int y, const Vector3& centre, float radius, Vector3& hit)
{
    const Matrix44& inverse = camera->GetCameraAttributes()->GetInverseViewProjection();
    const float     nx = (float(x) + 0.5f) / float(frame.width) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(frame.height) * 2.0f;
    const Vector4   n = inverse.TransformVector4(Vector4(nx, ny, -1.0f, 1.0f)), f = inverse.TransformVector4(Vector4(nx, ny, 1.0f, 1.0f));
    const Vector3   from(n.x / n.w, n.y / n.w, n.z / n.w);
    const Vector3   along = (Vector3(f.x / f.w, f.y / f.w, f.z / f.w) - from).GetNormalized();
    const Vector3   toFrom = from - centre;
    const float     b = Vector3::Dot(along, toFrom), c = Vector3::Dot(toFrom, toFrom) - radius * radius;
    if (b * b - c < 0.0f) return false;
    const float t = -b - std::sqrt(b * b - c);
    hit           = from + along * t;
    return true;
}

// The colour a lit surface point shows: the texel times twice the light that reaches it,
// that light held at 1 per channel. The light is the material's ambient times the scene's,
// plus the point light's colour times the material's diffuse colour, times the cosine of
// its incidence and its falloff 1 - (distance / range)^2.
Rgb Shaded(const int texel[3], const Vector3& point, const Vector3& normal, const Scene& scene, const Object& lamp,
           const GFXMaterial& material)
{
    const ObjectLightAttributes* light = lamp.GetLightAttributes();
    const Vector3  toLight  = lamp.GetTransform().GetGlobalMatrix().TransformPoint(Vector3(0, 0, 0)) - point;
    const float    distance = toLight.GetLength();
    const float    cosine   = std::max(0.0f, Vector3::Dot(toLight, normal) / distance);
    const float    f        = std::min(distance / light->GetScaledRange(), 1.0f);
    const Rgb      ambient  = FromColor(scene.GetAmbientColor()), own = FromColor(material.GetAmbient());
    const Rgb      diffuse  = FromColor(material.GetDiffuse()), color = FromColor(light->GetColor());
    Rgb            out;
    for (int i = 0; i < 3; ++i)
    {
        const float received = ambient.c[i] / 255.0f * own.c[i] / 255.0f +
                               color.c[i] / 255.0f * diffuse.c[i] / 255.0f * cosine * (1.0f - f * f);
        out.c[i] = std::min(255, int(std::lround(texel[i] * 2.0f * std::min(received, 1.0f))));
    }
    return out;
}

bool Near(const Rgb& a, const Rgb& b, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a.c[i] - b.c[i]) > tolerance) return false;
    return true;
}

// Whether a colour is, within the tolerance, what some mix of the checker's two colours shows
// once the light shades it at that point.
bool IsShadedMix(const Rgb& seen, const Vector3& point, const Vector3& normal, const Scene& scene, const Object& lamp,
                 const GFXMaterial& material, int tolerance)
{
    constexpr int kSteps = 64;
    for (int step = 0; step <= kSteps; ++step)
    {
        int texel[3];
        for (int i = 0; i < 3; ++i) texel[i] = kCheckerDark[i] + (kCheckerLight[i] - kCheckerDark[i]) * step / kSteps;
        if (Near(seen, Shaded(texel, point, normal, scene, lamp, material), tolerance)) return true;
    }
    return false;
}

// Where the ray through the middle of a frame pixel meets the top face of the unit box
// centred at `centre`; false when it misses the face.
bool HitTopFace(const Object* camera, const Frame& frame, int x, int y, const Vector3& centre, Vector3& hit)
{
    const Matrix44& inverse = camera->GetCameraAttributes()->GetInverseViewProjection();
    const float     nx = (float(x) + 0.5f) / float(frame.width) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(frame.height) * 2.0f;
    const Vector4   n = inverse.TransformVector4(Vector4(nx, ny, -1.0f, 1.0f)), f = inverse.TransformVector4(Vector4(nx, ny, 1.0f, 1.0f));
    const Vector3   from(n.x / n.w, n.y / n.w, n.z / n.w);
    const Vector3   along = Vector3(f.x / f.w, f.y / f.w, f.z / f.w) - from;
    const float     top   = centre.y + 0.5f;
    if (std::fabs(along.y) < 1e-6f) return false;
    const float t = (top - from.y) / along.y;
    if (t <= 0.0f) return false;
    hit = from + along * t;
    return std::fabs(hit.x - centre.x) < 0.5f && std::fabs(hit.z - centre.z) < 0.5f;
}

// The scene's shape that draws the mesh of that name.
Object* Shape(const Scene& scene, const char* mesh)
{
    for (uint32_t i = 0; i < scene.GetObjectCount(); ++i)
    {
        Object*                o        = scene.GetObjectAt(i);
        const GFXMeshInstance* instance = o->HasKind(ObjectAttributes::kTypeShape) ? o->GetShapeAttributes()->GetMeshInstance() : nullptr;
        if (instance && instance->GetMesh() && instance->GetMesh()->GetName() == String(mesh)) return o;
    }
    return nullptr;
}

Object* Light(const Scene& scene)
{
    for (uint32_t i = 0; i < scene.GetObjectCount(); ++i)
        if (scene.GetObjectAt(i)->HasKind(ObjectAttributes::kTypeLight)) return scene.GetObjectAt(i);
    return nullptr;
}

// The crates the handlers dropped: the scene's runtime objects.
std::vector<Object*> Crates(const Scene& scene)
{
    std::vector<Object*> crates;
    for (uint32_t i = 0; i < scene.GetObjectCount(); ++i)
        if (scene.GetObjectAt(i)->GetID() & Game::kRuntimeIDFlag) crates.push_back(scene.GetObjectAt(i));
    return crates;
}

// The keys of the builder's orbit clip, 30 key frames apart, the last one the first again.
const Vector3 kOrbitKeys[] = {{1.8f, 1.0f, -1.0f}, {0.0f, 1.6f, -2.0f}, {-1.8f, 1.0f, -1.0f}, {0.0f, 0.4f, -2.0f}, {1.8f, 1.0f, -1.0f}};
constexpr float kKeySpacing = 30.0f;
Vector3 Orbit(float cursor)
{
    const float    wrapped = std::fmod(cursor, 4.0f * kKeySpacing);
    const uint32_t key     = std::min(3u, uint32_t(wrapped / kKeySpacing));
    const float    f       = (wrapped - float(key) * kKeySpacing) / kKeySpacing;
    return kOrbitKeys[key] + (kOrbitKeys[key + 1] - kOrbitKeys[key]) * f;
}

// The frame time the game runs at: fixed, so that game time does not hang on the machine.
constexpr float kFrameTime = 1.0f / 30.0f;
// The sound rendered per frame on the loopback device, to keep it in step with game time.
constexpr uint32_t kSamplesPerFrame = LoopbackAudio::kRate / 30;
// The orange of the builder's sparks.
constexpr int kSparkColor[3] = {0xFF, 0x80, 0x00};

// What one frame of the shared run showed.
struct Moment
{
    float                game = 0;       // game time after the frame
    size_t               crates = 0;
    bool                 tonePlaying = false;
    bool                 crateResting = false; // a crate's body is idle
    size_t               toneLines = 0;  // the floor handler's lines in the log so far
    bool                 sparksLive = false;
    int                  sparkPixels = 0; // pixels of the sparks' colour near the sphere
    float                cursorBefore = 0, cursorAfter = 0, speed = 0;
    Vector3              sphere;
    float                musicProgress = 0;
};

// One run of the demo, shared by the tests: the client plays the pack made as
// scripts/play.sh makes it, on Mesa's off-screen surface and OpenAL Soft's loopback device,
// frame by frame at a fixed frame time, and the frames, the scene, the sound and the log
// are looked at as it goes.
struct DemoRun
{
    TempDir      dir{true};
    ScopedEnv    env;
    LogCapture   log;
    std::unique_ptr<LoopbackAudio> audio;
    std::string  failure;
    Scene*       scene = nullptr;
    Frame        first;           // the first frame in the scene
    Vector3      firstSphere;     // where the sphere was drawn in it
    Frame        labelBefore, labelAfter; // a second apart
    std::vector<Moment> moments;
    std::vector<int16_t> musicSamples; // the first second after the user's start
    std::vector<float>  restHeights;   // the crates' heights at three seconds
    float        floorTop = 0;
    size_t       cratesBeforeClick = 0, cratesAfterClick = 0;
    size_t       toneLinesBeforeClick = 0; // the floor handler's lines when "Drop" is clicked
    int          cratesInView = 0;                       // centres inside the last frame
    int          drawsWithCrates = -1, drawsWithoutCrates = -1; // GL draws of a frame

    static float Elapsed(void*) { return kFrameTime; }
    static void  Sleep(uint32_t, void*) {}

    static Scene* UserScene()
    {
        ClientEngine* engine = ClientGetEngine();
        Game*         game   = engine ? engine->GetGame() : nullptr;
        GamePlayer*   user   = game ? game->GetLocalPlayer() : nullptr;
        return user ? user->GetScene() : nullptr;
    }
    static Game* CurrentGame() { return ClientGetEngine() ? ClientGetEngine()->GetGame() : nullptr; }

    bool Step()
    {
        if (ClientRunOneFrame() != 1) return false;
        const std::vector<int16_t> rendered = audio->RenderLeft(kSamplesPerFrame);
        if (musicSamples.size() < LoopbackAudio::kRate) musicSamples.insert(musicSamples.end(), rendered.begin(), rendered.end());
        return true;
    }

    void Start()
    {
        env.Set("EGL_PLATFORM", "surfaceless").Unset("DISPLAY").Unset(PlatformServices::kFrameLimitVariable);
        // The software rasteriser draws on the calling thread: its worker threads' own heaps
        // grow and shrink with the machine's load and would hide, or fake, the process's growth.
        env.Set("LP_NUM_THREADS", "0");
        failure = BuildDemoPack(dir.File("game"), dir.File("work/app/native/VekMain.dvk"));
        if (!failure.empty()) return;
        // The sound device starts on this device when it is open.
        audio.reset(new LoopbackAudio());
        if (!audio->IsOpen())
        {
            failure = "no loopback device";
            return;
        }
        PlatformTest::SetDisplaySize(kWidth, kHeight);
        // Started as the player program starts the client (ClientEntry::StartUp).
        PlatformServices::Initialize();
        if (ClientCreate("") != 1u)
        {
            failure = "the client did not start";
            return;
        }
        ClientSetViewport(nullptr, 0, 0, 0, 0);
        ClientSetFullScreen(1);
        ClientSetMode(kClientModeStandalone);
        ClientStart(nullptr, ("file://" + dir.File("work/app/native/VekMain.dvk")).c_str(), nullptr);
        // The first frame serves the start request itself and loads the game.
        ClientRunOneFrame();
        for (int i = 0; i < 100 && !scene; ++i)
        {
            if (!Step()) break;
            scene = UserScene();
        }
        if (Game* game = CurrentGame()) game->SetFrameClock(&Elapsed, &Sleep, nullptr);
        if (!scene)
        {
            failure = "the user never entered the demo's scene";
            return;
        }
        if (!Step() || !ReadFrame(first)) failure = "no first frame";
        if (Object* sphere = Shape(*scene, "DemoSphere")) firstSphere = sphere->GetTransform().GetGlobalTranslation();
        Object* floor = Shape(*scene, "DemoFloor");
        // The top of the floor's mesh (the object's own box also holds its sensor).
        if (floor) floorTop = floor->GetTransform().GetGlobalTranslation().y + floor->GetShapeAttributes()->GetMeshInstance()->GetMesh()->GetBoundingBox().max.y;
        else failure = "no floor";
    }

    void Play()
    {
        Object* sphere = Shape(*scene, "DemoSphere");
        Object* camera = scene->GetActiveCamera();
        if (!sphere || !camera || !sphere->GetAnimController())
        {
            failure = "no animated sphere or no camera";
            return;
        }
        Game*   game   = CurrentGame();
        bool    clicked = false;
        size_t  framesSinceClick = 0;
        for (int frame = 0; frame < 200; ++frame)
        {
            Moment m;
            m.cursorBefore = sphere->GetAnimController()->GetLayer(0).cursor;
            if (!Step())
            {
                failure = "a frame failed";
                return;
            }
            m.game         = game->GetTotalFrameTime();
            m.cursorAfter  = sphere->GetAnimController()->GetLayer(0).cursor;
            m.speed        = sphere->GetAnimController()->GetLayer(0).speed;
            m.sphere       = sphere->GetTransform().GetGlobalTranslation();
            const std::vector<Object*> crates = Crates(*scene);
            m.crates = crates.size();
            for (Object* crate : crates)
            {
                if (crate->GetSoundController() && crate->GetSoundController()->IsPlaying(0)) m.tonePlaying = true;
                if (crate->GetDYNController() && crate->GetDYNController()->TestSetting(DYNController::kSettingIdle)) m.crateResting = true;
            }
            for (const LogCapture::Entry& e : log.Entries())
                if (e.text.find("DemoFloor: a crate reached the centre") != std::string::npos) ++m.toneLines;
            const ObjectSfxAttributes* sfx = sphere->GetSfxAttributes();
            m.sparksLive = sfx && sfx->GetParticleEmitterCount() && sfx->GetParticleEmitterAt(0)->GetLiveCount() > 0;
            if (scene->GetMusicPlayer()) m.musicProgress = scene->GetMusicPlayer()->GetPlaybackProgress();
            Frame f;
            if (!ReadFrame(f))
            {
                failure = "no frame";
                return;
            }
            float x = 0, y = 0;
            if (ToScreen(camera, m.sphere, f, x, y))
                for (int py = std::max(0, int(y) - 40); py < std::min(kHeight, int(y) + 40); ++py)
                    for (int px = std::max(0, int(x) - 40); px < std::min(kWidth, int(x) + 40); ++px)
                    {
                        // Nothing else in the scene comes near the orange.
                        if (Near(f.At(px, py), Rgb{{kSparkColor[0], kSparkColor[1], kSparkColor[2]}}, 60)) ++m.sparkPixels;
                    }
            if (labelBefore.rgba.empty() && m.game >= 1.5f) labelBefore = f;
            if (labelAfter.rgba.empty() && m.game >= 2.5f) labelAfter = f;
            if (restHeights.empty() && m.game >= 3.0f)
                for (Object* crate : crates) restHeights.push_back(crate->GetTransform().GetGlobalTranslation().y);
            moments.push_back(m);
            if (clicked && ++framesSinceClick == 5)
            {
                cratesAfterClick = m.crates;
                break;
            }
            if (!clicked && m.game >= 3.5f)
            {
                cratesBeforeClick = m.crates;
                toneLinesBeforeClick = m.toneLines;
                ClickDrop();
                clicked = true;
            }
        }
    }

    // The GL draws of one frame with the crates shown, and of the next with them hidden.
    void CountCrateDraws()
    {
        Object* camera = scene->GetActiveCamera();
        Frame   f;
        if (!camera || !ReadFrame(f))
        {
            failure = "no frame to count the crates in";
            return;
        }
        const std::vector<Object*> crates = Crates(*scene);
        for (Object* crate : crates)
        {
            float x = 0, y = 0;
            if (ToScreen(camera, crate->GetTransform().GetGlobalTranslation(), f, x, y))
                ++cratesInView;
        }
        GLES2CallCounter counter;
        const auto draws = [&] { return int(counter.Count("DrawElements") + counter.Count("DrawArrays")); };
        if (!Step()) failure = "a frame failed";
        drawsWithCrates = draws();
        for (Object* crate : crates) crate->SetStateFlag(Object::kStateVisible, false);
        counter.Clear();
        if (!Step()) failure = "a frame failed";
        drawsWithoutCrates = draws();
        for (Object* crate : crates) crate->SetStateFlag(Object::kStateVisible, true);
    }

    // A press and release at the centre of the "Drop" button, through the input layer.
    void ClickDrop()
    {
        GamePlayer* user = CurrentGame()->GetLocalPlayer();
        HUDTree*    hud  = user ? user->GetHUDTree() : nullptr;
        HUDElement* drop = hud ? hud->FindComponent("demo.Drop") : nullptr;
        if (!drop)
        {
            failure = "no Drop button";
            return;
        }
        // The component's centre, shifted from its origin, in the screen's -1 to 1 space.
        const Vector2 shift = drop->GetOriginOffset();
        ClientPointerMove(drop->position.x + shift.x * drop->size.x / 2.0f, drop->position.y + shift.y * drop->size.y / 2.0f);
        ClientPointerButtonDown();
        Step();
        ClientPointerButtonUp();
    }

    std::string ScriptReports() const
    {
        std::string text;
        for (const LogCapture::Entry& e : log.Entries())
            if (e.level != 'M' && e.channel == kLogChannelScripting) text += e.text + "\n";
        return text;
    }
};

class DemoGameTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        run = new DemoRun();
        run->Start();
        if (run->failure.empty()) run->Play();
        if (run->failure.empty()) run->CountCrateDraws();
    }
    static void TearDownTestSuite()
    {
        // The client loaded Mesa's driver; it must outlive the device (see GLContext).
        GLContext::PinDriverLibraries();
        ClientStop();
        ClientDestroy();
        PlatformServices::Shutdown();
        PlatformTest::Reset();
        delete run;
        run = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(run->failure.empty()) << run->failure << "\nscript reports:\n" << run->ScriptReports(); }

    static HUDElement* CurrentStatus()
    {
        GamePlayer* user = DemoRun::CurrentGame() ? DemoRun::CurrentGame()->GetLocalPlayer() : nullptr;
        HUDTree*    hud  = user ? user->GetHUDTree() : nullptr;
        return hud ? hud->FindComponent("demo.Status") : nullptr;
    }

    static DemoRun* run;
};
DemoRun* DemoGameTest::run = nullptr;
}

// The box and the sphere are drawn with their texture lit by the scene's light, the
// background is the scene's colour and no handler of the demo reports a script error.
TEST_F(DemoGameTest, DrawsTheLitTexturedBoxAndSphereOnTheBackground)
{
    Scene* scene = run->scene;
    EXPECT_TRUE(run->log.Contains("Changing current user scene to : 'Demo'"));
    const Object* camera = scene->GetActiveCamera();
    Object*       box    = Shape(*scene, "DemoBox");
    const Object* lamp   = Light(*scene);
    ASSERT_TRUE(camera && box && lamp);
    const GFXMaterial* material = box->GetShapeAttributes()->GetMeshInstance()->GetSubsetMaterial(0);
    ASSERT_TRUE(material);
    const Frame& first = run->first;
    ASSERT_EQ(first.width, kWidth);
    ASSERT_EQ(first.height, kHeight);

    // Where the camera sees nothing: the scene's background colour.
    const Rgb background = FromColor(scene->GetBackgroundColor());
    for (const auto& corner : {std::pair<int, int>{0, 0}, {kWidth - 1, 0}, {kWidth / 2, 2}})
        EXPECT_EQ(first.At(corner.first, corner.second), background)
            << "at " << corner.first << ", " << corner.second << ": " << Text(first.At(corner.first, corner.second));

    // The box's face toward the camera, sampled at the middle of each checker square (the
    // unit box maps its texture once over each face): each sample is one of the checker's
    // two colours as the light shades it there, and the squares alternate.
    const Vector3 centre = box->GetTransform().GetGlobalTranslation();
    const Vector3 normal(0, 0, 1);
    int           lightSquares = 0, darkSquares = 0;
    for (int row = 0; row < 8; ++row)
    {
        bool previousLight = false;
        for (int column = 0; column < 8; ++column)
        {
            const Vector3 point(centre.x - 0.4375f + 0.125f * float(column), centre.y - 0.4375f + 0.125f * float(row), centre.z + 0.5f);
            float         x = 0, y = 0;
            ASSERT_TRUE(ToScreen(camera, point, first, x, y));
            const Rgb seen        = first.At(int(x), int(y));
            const Rgb light       = Shaded(kCheckerLight, point, normal, *scene, *lamp, *material);
            const Rgb dark        = Shaded(kCheckerDark, point, normal, *scene, *lamp, *material);
            // A few levels for the device's rounding and the texture's filtering.
            const bool isLight    = Near(seen, light, 6);
            const bool isDark     = Near(seen, dark, 6);
            EXPECT_TRUE(isLight || isDark) << "square " << row << ", " << column << " shows " << Text(seen) << ", lit texels "
                                           << Text(light) << " or " << Text(dark);
            if (column > 0) { EXPECT_NE(isLight, previousLight) << "square " << row << ", " << column; }
            previousLight = isLight;
            (isLight ? lightSquares : darkSquares)++;
        }
    }
    EXPECT_EQ(lightSquares, 32);
    EXPECT_EQ(darkSquares, 32);

    // The box's top face, seen at a slant and at a grazing angle along its back edge, where
    // the texture is read from its smallest levels: every pixel of it is a mix of the
    // checker's two colours as the light shades them there.
    int topPixels = 0, backEdgePixels = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            Vector3 hit;
            if (!HitTopFace(camera, first, x, y, centre, hit)) continue;
            const Rgb seen = first.At(x, y);
            EXPECT_TRUE(IsShadedMix(seen, hit, Vector3(0, 1, 0), *scene, *lamp, *material, 8))
                << "top face pixel " << x << ", " << y << " shows " << Text(seen) << ", no mix of the lit checker colours";
            ++topPixels;
            // The row of the face's back edge: the pixel above shows something else.
            Vector3 above;
            if (!HitTopFace(camera, first, x, y - 1, centre, above)) ++backEdgePixels;
        }
    EXPECT_GT(topPixels, 40);
    EXPECT_GT(backEdgePixels, 15);

    // The turned sphere is lit as its surface faces the light: inside its disc, the pixels
    // amid dark checker squares (bluish, with bluish neighbours) show the dark colour shaded
    // for the sphere's surface there.
    Object* sphere = Shape(*scene, "DemoSphere");
    ASSERT_NE(sphere, nullptr);
    const GFXMaterial* sphereMaterial = sphere->GetShapeAttributes()->GetMeshInstance()->GetSubsetMaterial(0);
    ASSERT_NE(sphereMaterial, nullptr);
    const Vector3 at     = run->firstSphere;
    const Vector3 lampAt = lamp->GetTransform().GetGlobalMatrix().TransformPoint(Vector3(0, 0, 0));
    float         x2 = 0, y2 = 0, ex = 0, ey = 0;
    ASSERT_TRUE(ToScreen(camera, at, first, x2, y2) && ToScreen(camera, at + Vector3(kSphereRadius, 0, 0), first, ex, ey));
    const float r2         = std::fabs(ex - x2);
    const auto  darkSquare = [&](int x, int y) {
        const Rgb c = first.At(x, y);
        return c.c[2] * 2 > c.c[0] * 3;
    };
    int checked = 0;
    for (int y = std::max(1, int(y2 - 0.8f * r2)); y <= std::min(kHeight - 2, int(y2 + 0.8f * r2)); ++y)
        for (int x = std::max(1, int(x2 - 0.8f * r2)); x <= std::min(kWidth - 2, int(x2 + 0.8f * r2)); ++x)
        {
            bool amidDark = true;
            for (int n = 0; n < 9 && amidDark; ++n) amidDark = darkSquare(x - 1 + n % 3, y - 1 + n / 3);
            Vector3 hit;
            if (!amidDark || !HitSphere(camera, first, x, y, at, kSphereRadius, hit)) continue;
            // Where the light grazes the surface the mesh's facets depart most from the
            // sphere: those pixels are left out.
            if (std::fabs(Vector3::Dot((hit - at).GetNormalized(), (lampAt - hit).GetNormalized())) < 0.2f) continue;
            const Rgb expected = Shaded(kCheckerDark, hit, (hit - at).GetNormalized(), *scene, *lamp, *sphereMaterial);
            EXPECT_TRUE(Near(first.At(x, y), expected, 8)) << "sphere pixel " << x << ", " << y << " shows " << Text(first.At(x, y))
                                                           << ", lit dark texel " << Text(expected);
            ++checked;
        }
    EXPECT_GT(checked, 20) << "too few pixels of dark squares on the sphere";
    EXPECT_EQ(run->ScriptReports(), "");
}

// The status label that the user's onTick handler rewrites once a second shows other pixels
// a second later; the rest of the top band does not change.
TEST_F(DemoGameTest, TheStatusLabelChangesOnceASecond)
{
    ASSERT_FALSE(run->labelBefore.rgba.empty());
    ASSERT_FALSE(run->labelAfter.rgba.empty());
    HUDElement* status = CurrentStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_NE(std::string(status->GetText().Chars()).find("TIME"), std::string::npos) << status->GetText().Chars();
    // The label's box on the frame: its top left corner at its position, the screen from -1
    // to 1 both ways, up and to the right.
    const auto column = [](float x) { return int((x + 1.0f) / 2.0f * kWidth); };
    const auto row    = [](float y) { return int((1.0f - y) / 2.0f * kHeight); };
    const int  left = column(status->position.x) + 1, right = column(status->position.x + status->size.x) - 1;
    const int  top = row(status->position.y) + 1, bottom = row(status->position.y - status->size.y) - 1;
    ASSERT_TRUE(left > 0 && right < kWidth && top > 0 && bottom < kHeight && left < right && top < bottom);
    int changed = 0, lit = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
        {
            if (run->labelBefore.At(x, y) != run->labelAfter.At(x, y)) ++changed;
            const Rgb c = run->labelAfter.At(x, y);
            if (c.c[0] > 200 && c.c[1] > 200 && c.c[2] > 200) ++lit;
        }
    EXPECT_GT(lit, 20) << "no glyphs drawn in the label";
    EXPECT_GT(changed, 4) << "the label did not change in a second";
}

// Five crates fall under the scene's gravity and rest on the floor after three seconds; a
// press and release on "Drop" makes a sixth within five frames.
TEST_F(DemoGameTest, CratesFallToRestOnTheFloorAndDropMakesAnother)
{
    ASSERT_EQ(run->restHeights.size(), 5u);
    for (size_t i = 0; i < run->restHeights.size(); ++i)
    {
        EXPECT_NEAR(run->restHeights[i], run->floorTop + 0.5f, 0.05f) << "crate " << i;
        EXPECT_GE(run->restHeights[i], run->floorTop + 0.5f - 0.05f) << "crate " << i << " sank into the floor";
    }
    EXPECT_EQ(run->cratesBeforeClick, 5u);
    EXPECT_EQ(run->cratesAfterClick, 6u);
}

// The crates take no light and share one small mesh and material, so the renderer draws
// every crate in view in one draw: hiding them all takes one draw from the frame.
TEST_F(DemoGameTest, TheCratesInViewAreDrawnInOneDraw)
{
    EXPECT_GE(run->cratesInView, 5);
    EXPECT_GT(run->drawsWithoutCrates, 0);
    EXPECT_EQ(run->drawsWithCrates, run->drawsWithoutCrates + 1);
}

// The floor's sensor sees crates reach its centre: the handler's line is logged and the tone
// plays on the loopback device by the next frame, not before the first line.
TEST_F(DemoGameTest, ACrateReachingTheFloorCentrePlaysTheTone)
{
    size_t firstLine = run->moments.size();
    for (size_t i = 0; i < run->moments.size() && firstLine == run->moments.size(); ++i)
        if (run->moments[i].toneLines > 0) firstLine = i;
    ASSERT_LT(firstLine, run->moments.size()) << "the sensor's handler never ran";
    for (size_t i = 0; i < firstLine; ++i) EXPECT_FALSE(run->moments[i].tonePlaying) << "frame " << i;
    EXPECT_TRUE(run->moments[firstLine].tonePlaying || (firstLine + 1 < run->moments.size() && run->moments[firstLine + 1].tonePlaying));
    // Of the first five crates (x = -2.2 .. 2.2, 1.1 apart) only the middle three land on the
    // sensor's box, 2 units wide at the floor's centre.
    EXPECT_EQ(run->toneLinesBeforeClick, 3u);
}

// The scene's music, started by the user's onInit, is heard in the first second and its
// playback progress rises.
TEST_F(DemoGameTest, TheSceneMusicPlays)
{
    ASSERT_EQ(run->musicSamples.size(), size_t(LoopbackAudio::kRate));
    double sum = 0;
    for (int16_t s : run->musicSamples) sum += double(s) * double(s);
    const double rms = std::sqrt(sum / double(run->musicSamples.size()));
    // The chord renders at an RMS of a few thousand; silence renders 0.
    EXPECT_GT(rms, 300.0) << "the first second is silent";
    RecordProperty("MusicRMS", std::to_string(rms));
    ASSERT_GT(run->moments.size(), 60u);
    EXPECT_GT(run->moments[60].musicProgress, run->moments[10].musicProgress);
    EXPECT_GT(run->moments[10].musicProgress, 0.0f);
}

// The sphere's sparks start once a crate rests: pixels of their colour appear around the
// sphere in a later frame, and none before the emitter has live particles.
TEST_F(DemoGameTest, SparksAppearAroundTheSphereOnceACrateRests)
{
    size_t started = run->moments.size();
    for (size_t i = 0; i < run->moments.size() && started == run->moments.size(); ++i)
        if (run->moments[i].sparksLive) started = i;
    ASSERT_LT(started, run->moments.size()) << "the sparks never started";
    size_t resting = run->moments.size();
    for (size_t i = 0; i < run->moments.size() && resting == run->moments.size(); ++i)
        if (run->moments[i].crateResting) resting = i;
    EXPECT_GT(started, resting) << "the sparks started before a crate came to rest";
    for (size_t i = 0; i < started; ++i) EXPECT_EQ(run->moments[i].sparkPixels, 0) << "frame " << i;
    int most = 0;
    for (size_t i = started; i < run->moments.size(); ++i) most = std::max(most, run->moments[i].sparkPixels);
    EXPECT_GT(most, 10);
}

// The orbit clip moves the sphere: at three frame times its position is the clip's key
// frames interpolated at the layer's cursor, and the cursor runs at the layer's speed.
TEST_F(DemoGameTest, TheSphereFollowsItsOrbitClip)
{
    ASSERT_GT(run->moments.size(), 90u);
    for (size_t i : {size_t(20), size_t(50), size_t(90)})
    {
        const Moment& m = run->moments[i];
        const Vector3 expected = Orbit(m.cursorBefore);
        EXPECT_NEAR(m.sphere.x, expected.x, 0.01f) << "frame " << i << " cursor " << m.cursorBefore;
        EXPECT_NEAR(m.sphere.y, expected.y, 0.01f) << "frame " << i;
        EXPECT_NEAR(m.sphere.z, expected.z, 0.01f) << "frame " << i;
        EXPECT_NEAR(std::fmod(m.cursorAfter - m.cursorBefore + 120.0f, 120.0f), m.speed * kFrameTime, 0.01f) << "frame " << i;
        EXPECT_GT(m.speed, 0.0f);
    }
}

namespace
{
// Gives memory the program has freed back to the system. AddressSanitizer holds freed blocks
// in a quarantine of a few hundred megabytes before it reuses them, and the pages they leave
// behind stay resident: drained every few frames, only memory still in use stays. glibc's
// allocator likewise keeps free pages until asked.
void ReleaseFreedMemory()
{
#ifdef VEK_TEST_ASAN
    __sanitizer_purge_allocator();
#else
    malloc_trim(0);
#endif
}

// The process's resident memory in bytes, once freed memory is given back.
size_t ResidentBytes()
{
    ReleaseFreedMemory();
    std::ifstream statm("/proc/self/statm");
    size_t        size = 0, resident = 0;
    statm >> size >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

constexpr int kFramesBetweenReleases = 50;
}

// Headless, the driver queues every frame's commands until something submits them, and the
// swap of the off-screen surface does not: the process must not grow over a long run.
TEST_F(DemoGameTest, MemoryStaysFlatOverALongHeadlessRun)
{
    constexpr int kSettleFrames = 100, kRunFrames = 500;
    // A run that submits its frames stays within a few megabytes here, the driver's occasional
    // late allocations included; one that does not grows by more than thirty.
    constexpr size_t kMegabyte = 1024 * 1024, kTolerance = 8 * kMegabyte;
    for (int i = 0; i < kSettleFrames; ++i)
    {
        ASSERT_TRUE(run->Step());
        if (i % kFramesBetweenReleases == 0) ReleaseFreedMemory();
    }
    const size_t settled = ResidentBytes();
    for (int i = 1; i <= kRunFrames; ++i)
    {
        ASSERT_TRUE(run->Step()) << "frame " << i;
        if (i % kFramesBetweenReleases == 0) ReleaseFreedMemory();
    }
    const size_t last = ResidentBytes();
    EXPECT_LT(last, settled + kTolerance) << "grew by " << (last - settled) / kMegabyte << " MB over " << kRunFrames
                                          << " frames, from " << settled / kMegabyte << " MB";
    EXPECT_EQ(run->ScriptReports(), "");
}
