// 2D drawing: the Begin2D / End2D bracket, rectangles, ellipses and rounded rectangles in
// normalised device coordinates, and the full-target fade. Shapes stream into the device's 2D
// vertex buffer, used as a ring; unrotated, uncropped rectangles and full discs reuse cached
// unit geometry and change only the world matrix.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFlatPassStates.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>
#include <cstring>

namespace
{
typedef GFXDeviceContext C;
typedef GFXVertexBuffer  VB;

constexpr uint32_t kReserved2DVertices = 4096;
constexpr float    kPi                 = 3.14159265358979f;
constexpr float    kTwoPi              = 2.0f * kPi;
constexpr float    kEpsilon            = 1e-6f;
constexpr uint32_t kEllipseSegments    = 32;
constexpr uint32_t kCornerPoints       = 9;

// Special programs of 2D drawing: vertex 7 (scaled coordinates, the draw colour), fragment 40
// (texel times colour, doubled) and fragment 55 (the same faded to white by alpha, for
// multiplicative blending).
constexpr ProgramKey kVertexProgram          = 7;
constexpr ProgramKey kFragmentProgram        = 40;
constexpr ProgramKey kModulateFragmentProgram = 55;
// The colour doubled, as kFragmentProgram gives it over a white texel, reading no texture.
constexpr ProgramKey kColorFragmentProgram    = 42;

// Render states without a name in the context's table, and texture-stage state 19.
constexpr uint32_t kStateDrawColor0   = 30;
constexpr uint32_t kStateLineWidth    = 31;
constexpr uint32_t kStateDrawColor2   = 37;
constexpr uint32_t kState2D           = 38;

// Vertex constants: texture coordinates times slot 1 plus slot 0.
constexpr uint8_t kUniformCustom0 = 64;
constexpr uint8_t kUniformCustom1 = 65;

constexpr uint8_t kBlendDefault  = 0;
constexpr uint8_t kBlendModulate = 1;
constexpr uint8_t kBlendAdd      = 2;
constexpr uint8_t kFilteringNearest = 3;

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float Clamp(float v, float low, float high) { return v < low ? low : (v > high ? high : v); }

bool InUnitRange(float v) { return v >= 0.0f && v <= 1.0f; }

// The cropped rectangle of a shape and its texture ranges.
struct ShapeFrame
{
    float xL, xR, yB, yT;
    float uL, uR, vB, vT;
    float uMin, uMax, vMin, vMax;
};

ShapeFrame MakeFrame(float x0, float y0, float x1, float y1, float l, float r, float t, float b, float u0, float v0,
                     float du, float dv)
{
    const float dx = x1 - x0, dy = y1 - y0;
    ShapeFrame f;
    f.xL = x0 + l * dx;
    f.xR = x1 - r * dx;
    f.yB = y0 + b * dy;
    f.yT = y1 - t * dy;
    f.uL = u0 + l * du;
    f.uR = u0 + (1.0f - r) * du;
    f.vB = v0 + b * dv;
    f.vT = v0 + (1.0f - t) * dv;
    f.uMin = f.uL < f.uR ? f.uL : f.uR;
    f.uMax = f.uL < f.uR ? f.uR : f.uL;
    f.vMin = f.vB < f.vT ? f.vB : f.vT;
    f.vMax = f.vB < f.vT ? f.vT : f.vB;
    return f;
}

bool NoCrop(float l, float r, float t, float b)
{
    return std::fabs(l) < kEpsilon && std::fabs(r) < kEpsilon && std::fabs(t) < kEpsilon && std::fabs(b) < kEpsilon;
}

// Writes vertices into a locked range of a position + texture coordinate buffer.
class VertexWriter
{
public:
    explicit VertexWriter(VB* buffer)
        : m_at(static_cast<uint8_t*>(buffer->GetLockPointer())), m_stride(buffer->GetStride()),
          m_position(buffer->GetComponentOffset(VB::kComponentPosition)),
          m_uv(buffer->GetComponentOffset(VB::kComponentTexCoord0))
    {
    }
    void Add(float x, float y, float u, float v)
    {
        const float p[3] = {x, y, 0.0f}, t[2] = {u, v};
        std::memcpy(m_at + m_position, p, sizeof(p));
        if (m_uv >= 0) std::memcpy(m_at + m_uv, t, sizeof(t));
        m_at += m_stride;
    }
    // A vertex whose texture coordinate is left as the buffer holds it.
    void AddPosition(float x, float y)
    {
        const float p[3] = {x, y, 0.0f};
        std::memcpy(m_at + m_position, p, sizeof(p));
        m_at += m_stride;
    }

private:
    uint8_t* m_at;
    uint32_t m_stride;
    int8_t   m_position;
    int8_t   m_uv;
};
}

bool GFXDevice::TextureHasAlpha(const GFXTexture* texture)
{
    if (!texture) return false;
    switch (texture->GetPixelFormat())
    {
    case 3: case 5: case 7: case 9: case 12: case 13: case 20: case 21: case 26: case 27: case 28: case 30:
        return true;
    default:
        return false;
    }
}

float GFXDevice::FastSine(float x)
{
    // 4/pi, -4/pi^2 and the refinement weight, as single-precision constants.
    const float a = 1.2732395f, b = -0.4052847f, p = 0.225f;
    float y = a * x + b * x * std::fabs(x);
    y = y + p * (y * std::fabs(y) - y);
    return y;
}

uint32_t GFXDevice::Begin2D(bool keepUnrotated, float aspectFactor)
{
    C* context = C::GetCurrent();
    if (!context) return 0;
    // Inside a scene only the device drew since its start: what the library holds stays known.
    context->ResetState(!m_inScene);
    if (!Reserve2DVertices(kReserved2DVertices)) return 0;
    ClearLights();

    SetViewMatrix(Matrix44::Identity(), nullptr);
    m_projection.SetOrthographicProjection(Vector2(-1.0f, -1.0f), Vector2(1.0f, 1.0f), -1.0f, 1.0f, false);
    if (!keepUnrotated)
    {
        float angle = 0.0f;
        switch (m_viewportRotation)
        {
        case 90:  angle = kPi / 2.0f; break;
        case 180: angle = kPi; break;
        case -90: angle = -kPi / 2.0f; break;
        default:  break;
        }
        if (angle != 0.0f)
        {
            Quaternion q;
            q.SetFromEulerAngles(0.0f, 0.0f, angle);
            m_projection.Rotate(q);
        }
    }

    SetIndexBuffer(nullptr);
    SetVertexBuffer(m_dynamicBuffers[kDynamic2D]);
    SetColorBuffer(nullptr);
    SetTangentBuffer(nullptr);
    UpdateViewport(aspectFactor);
    UpdateProgramConstants();
    SetupVertexStreams();

    SetFlatPassStates(context, true);
    context->SetStateValue(kStateLineWidth, FloatBits(1.0f));
    context->SetStateValue(kState2D, 1);

    if (!CreateSpecialVertexProgram(kVertexProgram) || !CreateSpecialFragmentProgram(kFragmentProgram) ||
        !CreateSpecialFragmentProgram(kModulateFragmentProgram))
        return 0;

    GFXTextureStage& stage = context->GetTextureStage(0);
    stage.wrapS          = C::kWrapClampToEdge;
    stage.wrapT          = C::kWrapClampToEdge;
    stage.minFilter      = C::kMinFilterNoMipmap;
    stage.magFilter      = C::kMagFilterLinear;
    stage.texCoordSource = C::kTexCoordSourceNone;
    m_dynamicModes[0].on = 1;
    return 1;
}

uint32_t GFXDevice::End2D()
{
    if (C* context = C::GetCurrent()) context->SetStateValue(kState2D, 0);
    SetIndexBuffer(nullptr);
    SetVertexBuffer(nullptr);
    SetColorBuffer(nullptr);
    // A material left bound by an earlier draw would otherwise outlive the overlay.
    SetMaterial(nullptr);
    ResetDrawState();
    m_dynamicModes[0].on = 0;
    return 1;
}

namespace
{
// What every shape sets before its vertices: world matrix, texture stage 0, blending, the
// program pair and its constants, the colour states. False when the programs cannot be bound.
struct ShapeStyle
{
    float       rotation;
    uint8_t     filled;
    uint32_t    color;
    uint8_t     blendMode;
    GFXTexture* texture;
    uint8_t     clampU, clampV, filtering;
};
}

// The 2D vertex program with a fragment program, and the vertex program's coordinate constants.
static bool Bind2DProgramPair(GFXDevice* device, ProgramKey fragment)
{
    C* context = C::GetCurrent();
    if (!context || !device->BindSpecialProgram(kVertexProgram, fragment)) return false;
    context->SetVertexConstant(0, kUniformCustom0, 0.0f, 0.0f, 0.0f, 0.0f);
    context->SetVertexConstant(1, kUniformCustom1, 1.0f, 1.0f, 1.0f, 1.0f);
    return true;
}

// An untextured shape would read the built-in white texture, where the texel changes nothing:
// the program that reads no texture gives the same pixels without the rasteriser sampling on
// every pixel the shape covers (the HUD's panels are the largest 2D draws). Without that
// texture, or that program, the shape keeps the textured program.
static bool Bind2DShapePrograms(GFXDevice* device, uint8_t blendMode, bool untextured)
{
    if (untextured && blendMode != kBlendModulate && device->GetBuiltinTexture() &&
        device->CreateSpecialFragmentProgram(kColorFragmentProgram))
        return Bind2DProgramPair(device, kColorFragmentProgram);
    return device->Bind2DPrograms(blendMode);
}

// Shared preparation of a shape; the corners give the centre of the rotation.
static bool Prepare2DShape(GFXDevice* device, float x0, float y0, float x1, float y1, const ShapeStyle& s,
                           Matrix44& world)
{
    C* context = C::GetCurrent();
    if (!context) return false;

    world = device->Make2DWorldMatrix(x0, y0, x1, y1, s.rotation);

    if (s.texture || device->GetBuiltinTexture())
    {
        device->BindTextureToStage(0, s.texture);
        GFXTextureStage& stage = context->GetTextureStage(0);
        stage.wrapS     = s.clampU ? C::kWrapClampToEdge : C::kWrapRepeat;
        stage.wrapT     = s.clampV ? C::kWrapClampToEdge : C::kWrapRepeat;
        stage.minFilter = C::kMinFilterNoMipmap;
        // An untextured shape reads the built-in white texture, the same at every texel: the
        // nearest texel gives the same colour as a filtered read, for a fraction of the
        // rasteriser's work on every pixel the shape covers.
        stage.magFilter = s.filtering == kFilteringNearest || !s.texture ? C::kMagFilterNearest : C::kMagFilterLinear;
    }

    const bool blend = s.blendMode != kBlendDefault || !s.filled || (s.color & 0xFF) != 0xFF ||
                       (s.texture && GFXDevice::TextureHasAlpha(s.texture));
    if (blend)
    {
        context->SetStateValue(C::kStateBlendEnable, 1);
        GFXDevice::Set2DBlendFactors(s.blendMode);
    }
    else
    {
        context->SetStateValue(C::kStateBlendEnable, 0);
        context->SetStateValue(C::kStateAlphaTest, 0);
    }

    if (!Bind2DShapePrograms(device, s.blendMode, !s.texture)) return false;
    GFXDevice::Set2DDrawColor(s.color);
    device->SetWorldMatrix(world, nullptr);
    device->UploadMatrices();
    return true;
}

Matrix44 GFXDevice::Make2DWorldMatrix(float x0, float y0, float x1, float y1, float rotation) const
{
    Matrix44 world = Matrix44::Identity();
    if (std::fabs(rotation) < kEpsilon) return world;
    // (p - c) A + c with A = diag(1/k, 1, 1) R diag(k, 1, 1): the turn stays circular in
    // pixels on a viewport that is not square.
    const float k = m_aspectRatio;
    Matrix44 r = Matrix44::Identity();
    Quaternion q;
    q.SetFromEulerAngles(0.0f, 0.0f, rotation);
    r.Rotate(q);
    const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    world.m[0]  = r.m[0];
    world.m[1]  = r.m[1] / k;
    world.m[4]  = r.m[4] * k;
    world.m[5]  = r.m[5];
    world.m[12] = cx - (cx * world.m[0] + cy * world.m[4]);
    world.m[13] = cy - (cx * world.m[1] + cy * world.m[5]);
    return world;
}

bool GFXDevice::Bind2DPrograms(uint8_t blendMode)
{
    return Bind2DProgramPair(this, blendMode == kBlendModulate ? kModulateFragmentProgram : kFragmentProgram);
}

void GFXDevice::Set2DDrawColor(uint32_t color)
{
    C* context = C::GetCurrent();
    if (!context) return;
    context->SetStateValue(kStateDrawColor0, color);
    context->SetStateValue(C::kStateEmissive, color);
    context->SetStateValue(kStateDrawColor2, color);
}

void GFXDevice::Set2DBlendFactors(uint8_t blendMode)
{
    C* context = C::GetCurrent();
    if (!context) return;
    switch (blendMode)
    {
    case kBlendDefault:
        context->SetStateValue(C::kStateBlendSource, C::kBlendSourceAlpha);
        context->SetStateValue(C::kStateBlendDestination, C::kBlendOneMinusSourceAlpha);
        break;
    case kBlendModulate:
        context->SetStateValue(C::kStateBlendSource, C::kBlendZero);
        context->SetStateValue(C::kStateBlendDestination, C::kBlendSourceColor);
        break;
    case kBlendAdd:
        context->SetStateValue(C::kStateBlendSource, C::kBlendSourceAlpha);
        context->SetStateValue(C::kStateBlendDestination, C::kBlendOne);
        break;
    default: break; // other codes keep the factors in place
    }
}

// Locks n vertices of the 2D ring: behind the last shape when they fit, else from vertex 0
// with the old contents discarded. Null when the lock fails.
static VB* Lock2DVertices(GFXVertexBuffer* buffer, uint32_t& first, uint32_t end, uint32_t n)
{
    if (!buffer) return nullptr;
    const bool fits = uint64_t(end) + n < buffer->GetVertexCount();
    first = fits ? end : 0;
    if (!buffer->Lock(VB::kLockModeWrite, first, n, fits ? 0 : 1)) return nullptr;
    return buffer;
}

uint32_t GFXDevice::Draw2DStreamed(uint32_t first, uint32_t count, uint32_t primitive)
{
    GFXVertexBuffer* buffer = m_dynamicBuffers[kDynamic2D];
    buffer->Unlock();
    m_2DFirstVertex = first;
    m_2DNextVertex  = first + count;
    m_dynamicModes[0].first = m_2DFirstVertex;
    m_dynamicModes[0].end   = m_2DNextVertex;
    m_primitiveType = primitive;
    DrawPrimitives();
    return 1;
}

uint32_t GFXDevice::Draw2DCached(GFXVertexBuffer* cached, uint32_t drawCount, uint32_t primitive, float x0, float y0,
                                 float x1, float y1)
{
    cached->SetDrawLimit(drawCount);
    SetVertexBuffer(cached);
    SetupVertexStreams();
    Matrix44 world = Matrix44::Identity();
    world.m[0]  = x1 - x0;
    world.m[5]  = y1 - y0;
    world.m[12] = x0;
    world.m[13] = y0;
    SetWorldMatrix(world, nullptr);
    UploadMatrices();
    m_primitiveType = primitive;
    DrawPrimitives();
    SetVertexBuffer(m_dynamicBuffers[kDynamic2D]);
    SetupVertexStreams();
    return 1;
}

uint32_t GFXDevice::DrawRectangle(float x0, float y0, float x1, float y1, float rotation, uint8_t filled,
                                  uint32_t color, uint8_t blendMode, GFXTexture* texture, float cropLeft,
                                  float cropRight, float cropTop, float cropBottom, float u0, float v0, float du,
                                  float dv, uint8_t clampU, uint8_t clampV, uint8_t filtering)
{
    const ShapeStyle style = {rotation, filled, color, blendMode, texture, clampU, clampV, filtering};
    Matrix44 world;
    if (!Prepare2DShape(this, x0, y0, x1, y1, style, world)) return 0;
    const uint32_t primitive = filled ? kPrimitiveTriangleFan : kPrimitiveLineStrip;

    const bool cacheable = std::fabs(rotation) < kEpsilon && NoCrop(cropLeft, cropRight, cropTop, cropBottom) &&
                           InUnitRange(u0) && InUnitRange(v0) && InUnitRange(u0 + du) && InUnitRange(v0 + dv);
    if (cacheable)
    {
        // A cache that gives no buffer streams the same square instead.
        if (GFXVertexBuffer* cached = GetRectangleVertexBuffer(u0, v0, du, dv))
            return Draw2DCached(cached, filled ? 4 : 5, primitive, x0, y0, x1, y1);
    }

    const ShapeFrame f = MakeFrame(x0, y0, x1, y1, cropLeft, cropRight, cropTop, cropBottom, u0, v0, du, dv);
    const uint32_t n = filled ? 4 : 5;
    uint32_t first = 0;
    VB* buffer = Lock2DVertices(m_dynamicBuffers[kDynamic2D], first, m_2DNextVertex, n);
    if (!buffer) return 1;
    VertexWriter w(buffer);
    if (filled)
    {
        w.Add(f.xL, f.yB, f.uL, f.vB);
        w.Add(f.xR, f.yB, f.uR, f.vB);
        w.Add(f.xR, f.yT, f.uR, f.vT);
        w.Add(f.xL, f.yT, f.uL, f.vT);
    }
    else
    {
        w.AddPosition(f.xL, f.yB);
        w.AddPosition(f.xR, f.yB);
        w.AddPosition(f.xR, f.yT);
        w.AddPosition(f.xL, f.yT);
        w.AddPosition(f.xL, f.yB);
    }
    return Draw2DStreamed(first, n, primitive);
}

uint32_t GFXDevice::DrawEllipse(float x0, float y0, float x1, float y1, float rotation, uint8_t filled, uint32_t color,
                                uint8_t blendMode, GFXTexture* texture, float cropLeft, float cropRight,
                                float cropTop, float cropBottom, float u0, float v0, float du, float dv,
                                uint8_t clampU, uint8_t clampV, uint8_t filtering, float startAngle, float endAngle)
{
    const ShapeStyle style = {rotation, filled, color, blendMode, texture, clampU, clampV, filtering};
    Matrix44 world;
    if (!Prepare2DShape(this, x0, y0, x1, y1, style, world)) return 0;
    const uint32_t primitive = filled ? kPrimitiveTriangleFan : kPrimitiveLineStrip;

    const bool noCrop = NoCrop(cropLeft, cropRight, cropTop, cropBottom);
    if (filled && std::fabs(rotation) < kEpsilon && std::fabs(startAngle) < kEpsilon &&
        std::fabs(endAngle - kTwoPi) < kEpsilon && noCrop)
    {
        // The disc cache refuses a texture rectangle outside [0, 1]: that disc is streamed.
        if (GFXVertexBuffer* cached = GetDiscVertexBuffer(u0, v0, du, dv, kEllipseSegments))
            return Draw2DCached(cached, 0, primitive, x0, y0, x1, y1);
    }

    const ShapeFrame f = MakeFrame(x0, y0, x1, y1, cropLeft, cropRight, cropTop, cropBottom, u0, v0, du, dv);
    const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f, rx = (x1 - x0) * 0.5f, ry = (y1 - y0) * 0.5f;
    const float span = endAngle - startAngle;
    const bool  full = std::fabs(span - kTwoPi) < kEpsilon;
    const float step = span / float(kEllipseSegments);
    const uint32_t n = (filled || full) ? kEllipseSegments + 2 : kEllipseSegments + 1;

    uint32_t first = 0;
    VB* buffer = Lock2DVertices(m_dynamicBuffers[kDynamic2D], first, m_2DNextVertex, n);
    if (!buffer) return 1;
    VertexWriter w(buffer);
    auto rim = [&](float a) {
        const float c = std::cos(a), s = std::sin(a);
        w.Add(Clamp(cx + rx * c, f.xL, f.xR), Clamp(cy + ry * s, f.yB, f.yT),
              Clamp(u0 + (0.5f + 0.5f * c) * du, f.uMin, f.uMax), Clamp(v0 + (0.5f + 0.5f * s) * dv, f.vMin, f.vMax));
    };
    if (filled)
        w.Add(Clamp(cx, f.xL, f.xR), Clamp(cy, f.yB, f.yT), Clamp(u0 + du * 0.5f, f.uMin, f.uMax),
              Clamp(v0 + dv * 0.5f, f.vMin, f.vMax));
    for (uint32_t i = 0; i <= kEllipseSegments; ++i) rim(startAngle + float(i) * step);
    if (!filled && full)
        w.Add(Clamp(cx + rx, f.xL, f.xR), Clamp(cy, f.yB, f.yT), Clamp(u0 + du, f.uMin, f.uMax),
              Clamp(v0 + dv * 0.5f, f.vMin, f.vMax));
    return Draw2DStreamed(first, n, primitive);
}

uint32_t GFXDevice::DrawRoundedRectangle(float x0, float y0, float x1, float y1, float rotation, uint8_t filled,
                                         uint32_t color, uint8_t blendMode, GFXTexture* texture, float cropLeft,
                                         float cropRight, float cropTop, float cropBottom, float u0, float v0,
                                         float du, float dv, uint8_t clampU, uint8_t clampV, uint8_t filtering,
                                         float cornerRadius)
{
    const float w = x1 - x0, h = y1 - y0;
    if (w < kEpsilon || h < kEpsilon) return 1;
    const ShapeStyle style = {rotation, filled, color, blendMode, texture, clampU, clampV, filtering};
    Matrix44 world;
    if (!Prepare2DShape(this, x0, y0, x1, y1, style, world)) return 0;
    const uint32_t primitive = filled ? kPrimitiveTriangleFan : kPrimitiveLineStrip;

    const float k    = GetAspectRatio();
    const float half = 0.5f * (h < k * w ? h : k * w);
    float rx, ry;
    if (w > h)
    {
        ry = half < cornerRadius ? half : cornerRadius;
        rx = k * ry;
    }
    else
    {
        rx = half < k * cornerRadius ? half : k * cornerRadius;
        ry = rx / k;
    }

    const ShapeFrame f = MakeFrame(x0, y0, x1, y1, cropLeft, cropRight, cropTop, cropBottom, u0, v0, du, dv);
    const uint32_t n = filled ? 4 * kCornerPoints + 2 : 4 * kCornerPoints + 1;
    uint32_t first = 0;
    VB* buffer = Lock2DVertices(m_dynamicBuffers[kDynamic2D], first, m_2DNextVertex, n);
    if (!buffer) return 1;
    VertexWriter out(buffer);
    // A point's texture coordinate comes from its position before the crop clamps it.
    auto point = [&](float x, float y) {
        out.Add(Clamp(x, f.xL, f.xR), Clamp(y, f.yB, f.yT), Clamp(u0 + (x - x0) / w * du, f.uMin, f.uMax),
                Clamp(v0 + (y - y0) / h * dv, f.vMin, f.vMax));
    };
    if (filled)
        out.Add(Clamp((x0 + x1) * 0.5f, f.xL, f.xR), Clamp((y0 + y1) * 0.5f, f.yB, f.yT),
                Clamp(u0 + du * 0.5f, f.uMin, f.uMax), Clamp(v0 + dv * 0.5f, f.vMin, f.vMax));
    const float centres[4][2] = {{x1 - rx, y1 - ry}, {x0 + rx, y1 - ry}, {x0 + rx, y0 + ry}, {x1 - rx, y0 + ry}};
    for (uint32_t corner = 0; corner < 4; ++corner)
    {
        const float cx = centres[corner][0], cy = centres[corner][1];
        for (uint32_t i = 0; i < kCornerPoints; ++i)
        {
            const float a = float(i) * kPi / 16.0f;
            float b = a + kPi / 2.0f;
            if (b > kPi) b -= kTwoPi;
            const float sa = FastSine(a), sb = FastSine(b);
            switch (corner)
            {
            case 0:  point(cx + rx * sb, cy + ry * sa); break;
            case 1:  point(cx - rx * sa, cy + ry * sb); break;
            case 2:  point(cx - rx * sb, cy - ry * sa); break;
            default: point(cx + rx * sa, cy - ry * sb); break;
            }
        }
    }
    point(x1, y1 - ry);
    return Draw2DStreamed(first, n, primitive);
}

uint32_t GFXDevice::DrawFade(uint32_t color, float opacity)
{
    if (!Begin2D(false, 1.0f)) return 1;
    const uint32_t alpha = opacity <= 0.0f ? 0 : (opacity >= 1.0f ? 255 : uint32_t(opacity * 255.0f));
    const uint32_t halved = ((color >> 25) << 24) | (((color >> 17) & 0x7F) << 16) | (((color >> 9) & 0x7F) << 8);
    // Blend code 4 turns blending on and keeps the bracket's factors.
    DrawRectangle(-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1, halved | alpha, 4, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                  1.0f, 1.0f, 1, 1, 4);
    End2D();
    return 1;
}
