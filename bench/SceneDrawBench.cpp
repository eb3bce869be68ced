// A scene of N textured, lit boxes that share one mesh and one material, each with a world
// matrix of its own (a place and a turn), drawn headless by the renderer: one whole frame with a
// flush before the swap, against a minimal GLES2 program of this file that draws the same boxes
// with one shader and one draw call per box (its matrices, normal matrix and draw: three GL
// calls) on the same EGL context and surface. CPU time per frame; the cases are named
// <case>_Engine and <case>_Anchor so that bench/ratios.py pairs them.
//
// Counters: the engine's GL calls per box, in all and beyond the first box (counted through the
// device's GL table outside the timed frames), and the share of pixels where the two pictures
// differ (they are the same picture).
//
// Run with EGL_PLATFORM=surfaceless (set here when it is not set).
#include <benchmark/benchmark.h>
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "BenchKernel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLES2CallCounter.h"

namespace
{
constexpr uint32_t kWidth = 1024, kHeight = 600;
constexpr uint32_t kBackground = 0x102030FF;
constexpr uint32_t kEmissive   = 0x202020FF;
constexpr uint32_t kLightColor = 0xC0C0C0FF;
const uint8_t      kTexel[3]   = {0x60, 0xC0, 0xFF};
constexpr float    kBoxSize    = 0.5f;
constexpr float    kSpacing    = 1.0f;

float Byte(uint32_t color, int shift) { return float((color >> shift) & 0xFF) / 255.0f; }

// The kernel, the device on the platform's headless window, the renderer and the shared box
// resources; one scene per box count, built on first use.
struct World
{
    GFXDevice                 device;
    std::unique_ptr<Renderer> renderer;
    GFXTexture*               texture  = nullptr;
    GFXMaterial*              material = nullptr;
    GFXMesh*                  mesh     = nullptr;
    struct Boxes
    {
        Scene*               scene  = nullptr;
        Object*              camera = nullptr;
        Object*              light  = nullptr;
        std::vector<Object*> boxes;
        // The camera's matrices as the renderer hands them to the device (set by Prepare).
        bool                 prepared = false;
        Matrix44             view, projection;
    };
    std::map<int, Boxes> scenes;
};

World& Get()
{
    static World* world = [] {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        Kernel& kernel = StartBenchKernel();
        World* w = new World;
        if (!w->device.Init(0, 0, kWidth, kHeight, 0, 0, 0, 0, 0, 0, 0, 0)) std::abort();
        GFXRenderTarget* target = w->device.GetDefaultRenderTarget();
        if (!target || target->GetContext()->GetWidth() != kWidth) std::abort();
        kernel.SetMainRenderTarget(target);
        w->renderer.reset(new Renderer(&w->device));

        ResourceFactory* factory = kernel.GetResourceFactory();
        w->texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
        if (!w->texture->Create(1, 1, 1, GFXTexture::kUsageStatic, 0, 0, kTexel, sizeof(kTexel), GFXTexture::kFormatRGB, 1))
            std::abort();
        w->material = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
        w->material->SetEmissive(kEmissive);
        w->material->SetAmbient(0x000000FF);
        w->material->SetDiffuse(0xFFFFFFFF);
        w->material->SetSpecular(0x000000FF);
        w->material->SetLit(true);
        // Point sampling, as the anchor samples: both pictures cost the rasteriser the same.
        w->material->SetTextureFilteringMode(0);
        w->material->SetEffectMap0Texture(w->texture);
        w->mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
        if (!GFXMeshGenerator::GetInstance().BuildBox(w->mesh->AddSubset(), Vector3(kBoxSize, kBoxSize, kBoxSize),
                                                      Vector3(0.0f, 0.0f, 0.0f)))
            std::abort();
        w->mesh->UpdateBoundingVolumesFromSubsetBoxes();
        return w;
    }();
    return *world;
}

Object* AddObject(Scene* scene, uint32_t kinds, const Vector3& at, const Quaternion* turn = nullptr)
{
    Object* o = Kernel::GetInstance().GetObjectFactory()->CreateObject(kinds, 0);
    o->SetStateFlag(Object::kStateVisible, true);
    o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
    if (turn) o->GetTransform().SetRotation(*turn, Transform::kGlobalSpace);
    if (!scene->AddObject(o)) std::abort();
    o->Release();
    o->UpdateGlobalTransform(true);
    return o;
}

// A grid of n boxes before the camera, far enough for the whole grid to fill most of the
// view; each box turned its own way.
World::Boxes& Scenes(int n)
{
    World& w = Get();
    World::Boxes& b = w.scenes[n];
    if (b.scene) return b;
    b.scene = VEK_NEW(Scene, kMemoryTagNone);
    b.scene->SetBackgroundColor(kBackground);
    b.scene->SetAmbientColor(0x000000FF);
    b.camera = AddObject(b.scene, ObjectAttributes::kTypeCamera, Vector3(0.0f, 0.0f, 0.0f));
    b.scene->SetActiveCamera(b.camera);
    b.light = AddObject(b.scene, ObjectAttributes::kTypeLight, Vector3(0.0f, 0.0f, 0.0f));
    Quaternion slant;
    slant.SetFromEulerAngles(-0.4f, 0.5f, 0.0f);
    b.light->GetTransform().SetRotation(slant, Transform::kGlobalSpace);
    b.light->UpdateGlobalTransform(true);
    ObjectLightAttributes* light = b.light->GetLightAttributes();
    light->SetType(ObjectLightAttributes::kLightTypeDirectional);
    light->SetFlags(ObjectLightAttributes::kFlagActive | ObjectLightAttributes::kFlagDynamic);
    light->SetColor(kLightColor);
    b.light->ComputeBoundingVolumes();

    const int   columns  = int(std::ceil(std::sqrt(double(n) * kWidth / kHeight)));
    const int   rows     = (n + columns - 1) / columns;
    // The default camera sees about 1.2 units across per unit of distance at this aspect.
    const float distance = std::fmax(3.0f, 0.9f * float(columns) * kSpacing);
    for (int i = 0; i < n; ++i)
    {
        const int     column = i % columns, row = i / columns;
        const Vector3 at((column - (columns - 1) * 0.5f) * kSpacing, (row - (rows - 1) * 0.5f) * kSpacing, -distance);
        Quaternion    turn;
        turn.SetFromEulerAngles(0.3f * float(i % 7), 0.45f * float(i % 11), 0.0f);
        Object* box = AddObject(b.scene, ObjectAttributes::kTypeShape, at, &turn);
        if (!box->GetShapeAttributes()->SetMesh(w.mesh)) std::abort();
        box->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, w.material);
        box->ComputeBoundingVolumes();
        b.boxes.push_back(box);
    }
    return b;
}

// One whole engine frame.
inline void FrameBody(World::Boxes& b)
{
    World& w = Get();
    w.renderer->Render(b.scene, true);
    w.device.Flush(false);
    w.device.EndFrame(); // the swap, then the device's reset for the next frame
}

// The frames a profiler takes (callgrind --toggle-collect), out of line: only the warm-up
// frame and the timed ones come this way, two frames per repetition at one iteration
// (bench/instructions.py). The preparation and the counted frames take FrameBody.
__attribute__((noinline)) void EngineFrame(World::Boxes& b) { FrameBody(b); }

// The first frame of a scene builds its programs; the camera's matrices are taken from it,
// from the camera itself: the device's copy is the last pass's (the HUD's), not the scene's.
void Prepare(World::Boxes& b)
{
    if (b.prepared) return;
    FrameBody(b);
    const ObjectCameraAttributes* camera = b.camera->GetCameraAttributes();
    b.view       = camera->GetView();
    b.projection = camera->GetProjection();
    b.prepared   = true;
}

// The minimal program: its own shader, buffers and texture, the same box data, the engine's
// own camera matrices; per box one matrix product, the normal matrix and one draw.
struct Anchor
{
    GLuint program = 0, vertices = 0, indices = 0, texture = 0;
    GLint  mvp = -1, normal = -1, lightDirection = -1, lightColor = -1, emissive = -1, sampler = -1;
    GLsizei indexCount = 0;
    GLsizei stride     = 0;
    int     offsets[3] = {0, 0, 0};

    GLuint Compile(GLenum type, const char* text)
    {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) std::abort();
        return shader;
    }
    void Build()
    {
        static const char* kVertex =
            "attribute vec3 aPosition;\n"
            "attribute vec3 aNormal;\n"
            "attribute vec2 aTexCoord;\n"
            "uniform mat4 uMVP;\n"
            "uniform mat3 uNormal;\n"
            "uniform vec3 uLightDirection;\n"
            "uniform vec3 uLightColor;\n"
            "uniform vec3 uEmissive;\n"
            "varying vec3 vColor;\n"
            "varying vec2 vTexCoord;\n"
            "void main() {\n"
            "    gl_Position = uMVP * vec4(aPosition, 1.0);\n"
            "    vec3 n = normalize(uNormal * aNormal);\n"
            "    vColor = clamp(uEmissive + max(dot(n, uLightDirection), 0.0) * uLightColor, 0.0, 1.0);\n"
            "    vTexCoord = aTexCoord;\n"
            "}\n";
        static const char* kFragment =
            "precision mediump float;\n"
            "uniform sampler2D uTexture;\n"
            "varying vec3 vColor;\n"
            "varying vec2 vTexCoord;\n"
            "void main() { gl_FragColor = vec4(2.0 * vColor * texture2D(uTexture, vTexCoord).rgb, 1.0); }\n";
        program = glCreateProgram();
        glAttachShader(program, Compile(GL_VERTEX_SHADER, kVertex));
        glAttachShader(program, Compile(GL_FRAGMENT_SHADER, kFragment));
        glBindAttribLocation(program, 0, "aPosition");
        glBindAttribLocation(program, 1, "aNormal");
        glBindAttribLocation(program, 2, "aTexCoord");
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) std::abort();
        mvp            = glGetUniformLocation(program, "uMVP");
        normal         = glGetUniformLocation(program, "uNormal");
        lightDirection = glGetUniformLocation(program, "uLightDirection");
        lightColor     = glGetUniformLocation(program, "uLightColor");
        emissive       = glGetUniformLocation(program, "uEmissive");
        sampler        = glGetUniformLocation(program, "uTexture");

        const GFXMeshSubset*   subset = Get().mesh->GetSubset(0);
        const GFXVertexBuffer* vb     = subset->GetVertexBuffer();
        const GFXIndexBuffer*  ib     = subset->GetIndexBuffer();
        stride     = vb->GetStride();
        offsets[0] = vb->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        offsets[1] = vb->GetComponentOffset(GFXVertexBuffer::kComponentNormal);
        offsets[2] = vb->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
        if (ib->GetIndexSize() != 2 || offsets[0] < 0 || offsets[1] < 0 || offsets[2] < 0) std::abort();
        indexCount = GLsizei(ib->GetIndexCount());
        glGenBuffers(1, &vertices);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vb->GetVertexCount()) * stride, vb->GetData(), GL_STATIC_DRAW);
        glGenBuffers(1, &indices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexCount) * 2, ib->GetData(), GL_STATIC_DRAW);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, kTexel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }

    // One frame of n boxes: the state the program needs (the engine draws on the same context
    // between frames), then per box its matrices and its draw.
    __attribute__((noinline)) void Frame(World::Boxes& b)
    {
        GFXDevice&      device     = Get().device;
        const Matrix44& projection = b.projection;
        const Matrix44& view       = b.view;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glClearColor(Byte(kBackground, 24), Byte(kBackground, 16), Byte(kBackground, 8), 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(sampler, 0);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
        const GLint components[3] = {3, 3, 2};
        for (GLuint slot = 0; slot < 3; ++slot)
        {
            glVertexAttribPointer(slot, components[slot], GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(uintptr_t(offsets[slot])));
            glEnableVertexAttribArray(slot);
        }
        // The light shines along its object's -Z axis; the program takes the way to it in eye space.
        const Vector3 z = b.light->GetTransform().GetGlobalZAxis();
        Vector3 toLight = view.TransformVector(z);
        const float length = std::sqrt(toLight.x * toLight.x + toLight.y * toLight.y + toLight.z * toLight.z);
        glUniform3f(lightDirection, toLight.x / length, toLight.y / length, toLight.z / length);
        glUniform3f(lightColor, Byte(kLightColor, 24), Byte(kLightColor, 16), Byte(kLightColor, 8));
        glUniform3f(emissive, Byte(kEmissive, 24), Byte(kEmissive, 16), Byte(kEmissive, 8));

        for (Object* box : b.boxes)
        {
            Matrix44 wv, m;
            wv.Multiply(view, box->GetTransform().GetGlobalMatrix());
            m.Multiply(projection, wv);
            glUniformMatrix4fv(mvp, 1, GL_FALSE, m.m);
            Matrix44 inverse = wv;
            inverse.Invert();
            const GLfloat n[9] = {inverse.m[0], inverse.m[4], inverse.m[8], inverse.m[1], inverse.m[5],
                                  inverse.m[9], inverse.m[2], inverse.m[6], inverse.m[10]};
            glUniformMatrix3fv(normal, 1, GL_FALSE, n);
            glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, nullptr);
        }
        for (GLuint slot = 0; slot < 3; ++slot) glDisableVertexAttribArray(slot);
        glFlush();
        const GFXDeviceContext* context = device.GetDefaultRenderTarget()->GetContext();
        eglSwapBuffers(context->GetEGLDisplay(), context->GetEGLSurface());
    }
};

Anchor& GetAnchor()
{
    static Anchor* anchor = [] {
        Get();
        Anchor* a = new Anchor;
        a->Build();
        return a;
    }();
    return *anchor;
}

std::vector<uint8_t> ReadFrame()
{
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    glFinish();
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The share of pixels whose colours differ by more than 2 in a channel between the engine's
// frame and the anchor's (read before the swap of each), and the share the boxes cover.
double PictureDifference(World::Boxes& b, double& covered)
{
    World& w = Get();
    Prepare(b);
    w.renderer->Render(b.scene, true);
    const std::vector<uint8_t> engine = ReadFrame();
    w.device.Flush(false);
    w.device.EndFrame();
    // The surface is a pbuffer: the swap leaves the frame to be read.
    GetAnchor().Frame(b);
    const std::vector<uint8_t> anchor = ReadFrame();
    size_t differing = 0, boxes = 0;
    const uint8_t background[3] = {uint8_t(kBackground >> 24), uint8_t(kBackground >> 16), uint8_t(kBackground >> 8)};
    for (size_t i = 0; i < engine.size(); i += 4)
        boxes += std::abs(int(engine[i]) - background[0]) + std::abs(int(engine[i + 1]) - background[1]) +
                     std::abs(int(engine[i + 2]) - background[2]) > 6;
    covered = double(boxes) / double(kWidth * kHeight);
    for (size_t i = 0; i < engine.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(engine[i + c]) - int(anchor[i + c])) > 2)
            {
                ++differing;
                break;
            }
    return double(differing) / double(kWidth * kHeight);
}

// GL calls of one engine frame of n boxes.
uint64_t EngineCalls(World::Boxes& b)
{
    GLES2CallCounter gl;
    FrameBody(b);
    return gl.Total();
}

void SceneDraw_Engine(benchmark::State& state)
{
    const int      n = int(state.range(0));
    World::Boxes&  b = Scenes(n);
    double         covered    = 0.0;
    const double   difference = PictureDifference(b, covered);
    World::Boxes&  one        = Scenes(1);
    Prepare(one);
    const uint64_t calls    = EngineCalls(b);
    const uint64_t oneCalls = EngineCalls(one);
    EngineFrame(b);
    for (auto _ : state) EngineFrame(b);
    state.counters["gl_calls_per_box"] = double(calls) / n;
    if (n > 1) state.counters["gl_calls_per_box_beyond_first"] = double(calls - oneCalls) / (n - 1);
    state.counters["picture_difference"] = difference;
    state.counters["picture_covered"]    = covered;
}

void SceneDraw_Anchor(benchmark::State& state)
{
    const int     n = int(state.range(0));
    World::Boxes& b = Scenes(n);
    Prepare(b);
    Anchor& a = GetAnchor();
    a.Frame(b);
    for (auto _ : state) a.Frame(b);
}
}

BENCHMARK(SceneDraw_Engine)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SceneDraw_Anchor)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
