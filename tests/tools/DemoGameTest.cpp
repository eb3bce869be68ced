#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/ClientInterface.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include "support/GLContext.h"
#include "support/LogCapture.h"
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

class DemoGameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.Set("EGL_PLATFORM", "surfaceless").Unset("DISPLAY").Unset(PlatformServices::kFrameLimitVariable);
        // The software rasteriser draws on the calling thread: its worker threads' own heaps
        // grow and shrink with the machine's load and would hide, or fake, the process's growth.
        env.Set("LP_NUM_THREADS", "0");
        const std::string failure = BuildDemoPack(dir.File("game"), dir.File("work/app/native/VekMain.dvk"));
        ASSERT_TRUE(failure.empty()) << failure;
        PlatformTest::SetDisplaySize(kWidth, kHeight);
        // Started as the player program starts the client (ClientEntry::StartUp).
        PlatformServices::Initialize();
        ASSERT_EQ(ClientCreate(""), 1u);
        ClientSetViewport(nullptr, 0, 0, 0, 0);
        ClientSetFullScreen(1);
        ClientSetMode(kClientModeStandalone);
        ClientStart(nullptr, ("file://" + dir.File("work/app/native/VekMain.dvk")).c_str(), nullptr);
        // The first frame serves the start request itself.
        ClientRunOneFrame();
    }
    void TearDown() override
    {
        // The client loaded Mesa's driver; it must outlive the device (see GLContext).
        GLContext::PinDriverLibraries();
        ClientStop();
        ClientDestroy();
        PlatformServices::Shutdown();
        PlatformTest::Reset();
    }

    // The scene the local user plays, once the game has put the user there.
    static Scene* UserScene()
    {
        ClientEngine* engine = ClientGetEngine();
        Game*         game   = engine ? engine->GetGame() : nullptr;
        GamePlayer*   user   = game ? game->GetLocalPlayer() : nullptr;
        return user ? user->GetScene() : nullptr;
    }

    // The scene's shape that draws the mesh of that name.
    static Object* Shape(const Scene& scene, const char* mesh)
    {
        for (uint32_t i = 0; i < scene.GetObjectCount(); ++i)
        {
            Object*                o        = scene.GetObjectAt(i);
            const GFXMeshInstance* instance = o->HasKind(ObjectAttributes::kTypeShape) ? o->GetShapeAttributes()->GetMeshInstance() : nullptr;
            if (instance && instance->GetMesh() && instance->GetMesh()->GetName() == String(mesh)) return o;
        }
        return nullptr;
    }

    static Object* Light(const Scene& scene)
    {
        for (uint32_t i = 0; i < scene.GetObjectCount(); ++i)
            if (scene.GetObjectAt(i)->HasKind(ObjectAttributes::kTypeLight)) return scene.GetObjectAt(i);
        return nullptr;
    }

    std::string ScriptReports() const
    {
        std::string text;
        for (const LogCapture::Entry& e : log.Entries())
            if (e.level != 'M' && e.channel == kLogChannelScripting) text += e.text + "\n";
        return text;
    }

    TempDir    dir{true};
    ScopedEnv  env;
    LogCapture log;
};
}

// The box is drawn with its texture lit by the scene's light, the background is the scene's
// colour, the sphere that the AI model "DemoSpinner" moves shows up elsewhere some frames
// later, and no handler of the demo reports a script error.
TEST_F(DemoGameTest, DrawsTheLitTexturedBoxOnTheBackgroundAndTheSpinnerMovesTheSphere)
{
    Scene* scene = nullptr;
    for (int i = 0; i < 100 && !scene; ++i)
    {
        ASSERT_EQ(ClientRunOneFrame(), 1u) << "frame " << i;
        scene = UserScene();
    }
    ASSERT_NE(scene, nullptr) << "the user never entered the demo's scene";
    EXPECT_TRUE(log.Contains("Changing current user scene to : 'Demo'"));
    ASSERT_EQ(ClientRunOneFrame(), 1u);
    // The scene's AI models are registered by now: a handler that does not compile said so.
    ASSERT_EQ(ScriptReports(), "");

    const Object* camera = scene->GetActiveCamera();
    Object*       box    = Shape(*scene, "DemoBox");
    Object*       sphere = Shape(*scene, "DemoSphere");
    const Object* lamp   = Light(*scene);
    ASSERT_TRUE(camera && box && sphere && lamp);
    const GFXMaterial* material       = box->GetShapeAttributes()->GetMeshInstance()->GetSubsetMaterial(0);
    const GFXMaterial* sphereMaterial = sphere->GetShapeAttributes()->GetMeshInstance()->GetSubsetMaterial(0);
    ASSERT_TRUE(material && sphereMaterial);

    Frame first;
    ASSERT_TRUE(ReadFrame(first));
    ASSERT_EQ(first.width, kWidth);
    ASSERT_EQ(first.height, kHeight);

    // Where the camera sees nothing: the scene's background colour.
    const Rgb background = FromColor(scene->GetBackgroundColor());
    for (const auto& corner : {std::pair<int, int>{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}, {kWidth / 2, 2}})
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
    EXPECT_GT(topPixels, 100);
    EXPECT_GT(backEdgePixels, 30);

    // Frames until the sphere's disc on the frame is clear of where it was: then the old
    // place shows the background and the new one the sphere.
    const auto disc = [&](const Frame& frame, float& x, float& y, float& radius) {
        const Vector3 at = sphere->GetTransform().GetGlobalTranslation();
        float         ex = 0, ey = 0;
        const bool    seen = ToScreen(camera, at, frame, x, y) && ToScreen(camera, at + Vector3(0.6f, 0, 0), frame, ex, ey);
        radius             = std::fabs(ex - x);
        return seen;
    };
    float x1 = 0, y1 = 0, r1 = 0;
    ASSERT_TRUE(disc(first, x1, y1, r1));
    EXPECT_NE(first.At(int(x1), int(y1)), background) << "no sphere where it stands";
    Frame      later;
    float      x2 = x1, y2 = y1, r2 = r1;
    const auto start = std::chrono::steady_clock::now();
    while (std::hypot(x2 - x1, y2 - y1) < 1.1f * (r1 + r2) + 3.0f)
    {
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
            << "the sphere did not move away; script reports:\n" << ScriptReports();
        ASSERT_EQ(ClientRunOneFrame(), 1u);
        ASSERT_TRUE(disc(first, x2, y2, r2));
    }
    ASSERT_TRUE(ReadFrame(later));
    EXPECT_EQ(later.At(int(x1), int(y1)), background) << "the sphere is still drawn where it was: " << Text(later.At(int(x1), int(y1)));
    EXPECT_NE(later.At(int(x2), int(y2)), background) << "no sphere where it went";
    EXPECT_EQ(first.At(int(x2), int(y2)), background) << "the first frame already showed something where the sphere went";

    // The turned sphere is lit as its surface faces the light: inside its disc, the pixels
    // amid dark checker squares (bluish, with bluish neighbours) show the dark colour shaded
    // for the sphere's surface there.
    const Vector3 at         = sphere->GetTransform().GetGlobalTranslation();
    const Vector3 lampAt     = lamp->GetTransform().GetGlobalMatrix().TransformPoint(Vector3(0, 0, 0));
    const auto    darkSquare = [&](int x, int y) {
        const Rgb c = later.At(x, y);
        return c.c[2] * 2 > c.c[0] * 3;
    };
    int checked = 0;
    for (int y = std::max(1, int(y2 - 0.8f * r2)); y <= std::min(kHeight - 2, int(y2 + 0.8f * r2)); ++y)
        for (int x = std::max(1, int(x2 - 0.8f * r2)); x <= std::min(kWidth - 2, int(x2 + 0.8f * r2)); ++x)
        {
            bool amidDark = true;
            for (int n = 0; n < 9 && amidDark; ++n) amidDark = darkSquare(x - 1 + n % 3, y - 1 + n / 3);
            Vector3 hit;
            if (!amidDark || !HitSphere(camera, later, x, y, at, kSphereRadius, hit)) continue;
            // Where the light grazes the surface the mesh's facets depart most from the
            // sphere: those pixels are left out.
            if (std::fabs(Vector3::Dot((hit - at).GetNormalized(), (lampAt - hit).GetNormalized())) < 0.2f) continue;
            const Rgb expected = Shaded(kCheckerDark, hit, (hit - at).GetNormalized(), *scene, *lamp, *sphereMaterial);
            EXPECT_TRUE(Near(later.At(x, y), expected, 8)) << "sphere pixel " << x << ", " << y << " shows " << Text(later.At(x, y))
                                                           << ", lit dark texel " << Text(expected);
            ++checked;
        }
    EXPECT_GT(checked, 20) << "too few pixels of dark squares on the sphere";

    EXPECT_EQ(ScriptReports(), "");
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
    Scene*           scene = nullptr;
    for (int i = 0; i < 100 && !scene; ++i)
    {
        ASSERT_EQ(ClientRunOneFrame(), 1u) << "frame " << i;
        scene = UserScene();
    }
    ASSERT_NE(scene, nullptr) << "the user never entered the demo's scene";
    for (int i = 0; i < kSettleFrames; ++i)
    {
        ASSERT_EQ(ClientRunOneFrame(), 1u);
        if (i % kFramesBetweenReleases == 0) ReleaseFreedMemory();
    }
    const size_t settled = ResidentBytes();
    for (int i = 1; i <= kRunFrames; ++i)
    {
        ASSERT_EQ(ClientRunOneFrame(), 1u) << "frame " << i;
        if (i % kFramesBetweenReleases == 0) ReleaseFreedMemory();
    }
    const size_t last = ResidentBytes();
    EXPECT_LT(last, settled + kTolerance) << "grew by " << (last - settled) / kMegabyte << " MB over " << kRunFrames
                                          << " frames, from " << settled / kMegabyte << " MB";
    EXPECT_EQ(ScriptReports(), "");
}
