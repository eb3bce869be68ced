// Shape curves: every curve of a shape is one line strip, appended to the device's curve
// buffer (used as a ring), its colour running from the curve's start colour to its end colour.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cstring>

namespace
{
// Draws shape curves between a begin and an end call. BeginCurves binds the dynamic line buffer as
// both position and colour stream and sets the states and programs that the curves share.
// DrawCurve samples one curve into that buffer, after the previous strip or back at the start, and
// draws it. The write position lives in the dynamic mode record, so it carries over from one curve
// to the next.
typedef GFXDeviceContext C;
typedef GFXVertexBuffer  VB;

constexpr uint32_t   kReservedCurveVertices = 512;
constexpr ProgramKey kCurveVertexProgram    = 52; // the vertex colour through the transform
constexpr ProgramKey kCurveFragmentProgram  = 41; // the colour
constexpr uint32_t   kState11               = 11;
constexpr uint32_t   kStateLineWidth        = 31;
// DrawCurve rejects types above this value, so a curve type numbered after Catmull-Rom draws
// nothing until this bound is raised.
constexpr uint8_t    kLastCurveType         = Curve3D::kTypeCatmullRom;

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint8_t ToByte(float v)
{
    // The negated test sends NaN to 0 along with the negatives. Together with the clamp below it
    // keeps the cast in range, since converting an out-of-range float to an integer is undefined.
    // Fractions are cut off: 127.9 gives 127.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

float Channel(uint32_t color, int shift) { return float((color >> shift) & 0xFF); }
}

uint32_t GFXDevice::BeginCurves()
{
    C* context = C::GetCurrent();
    if (!context || !ReserveDynamicVertices(kReservedCurveVertices)) return 0;
    GetDynamicMode(kDynamicModeCurves).on = 1;

    GFXVertexBuffer* buffer = m_dynamicBuffers[kDynamicLine];
    SetIndexBuffer(nullptr);
    SetVertexBuffer(buffer);
    SetColorBuffer(buffer);
    SetTangentBuffer(nullptr);
    SetDrawParameter(&GFXDrawParameters::mirrored, 0);
    context->SetStateValue(kStateLineWidth, FloatBits(1.0f));

    UpdateViewport(1.0f);
    // Runs before the state writes below because it can set depth writing, blending, culling and
    // lighting from the bound material and lights. In the other order it would undo the curve
    // settings.
    UpdateProgramConstants();
    SetupVertexStreams();
    for (uint32_t i = 0; i < C::kTextureStageCount; ++i) context->GetTextureStage(i).texture = 0;

    context->SetStateValue(C::kStateDepthTest, 1);
    context->SetStateValue(C::kStateDepthWrite, 1);
    context->SetStateValue(C::kStateLighting, 0);
    context->SetStateValue(C::kStateBlendEnable, 1);
    context->SetStateValue(C::kStateBlendSource, C::kBlendSourceAlpha);
    context->SetStateValue(C::kStateCullEnable, 0);
    context->SetStateValue(kState11, FloatBits(0.0f));
    return BindSpecialProgram(kCurveVertexProgram, kCurveFragmentProgram) ? 1 : 0;
}

uint32_t GFXDevice::DrawCurve(GFXCurve* curve, uint32_t segmentsPerSpan, bool additive, float alphaFactor)
{
    if (!curve) return 1;
    Curve3D&       shape      = curve->GetCurve();
    const uint32_t points     = shape.GetPointCount();
    const uint32_t startColor = curve->GetStartColor(), endColor = curve->GetEndColor();
    if (points < 2 || ((startColor & 0xFF) == 0 && (endColor & 0xFF) == 0)) return 1;
    // Only the four curve kinds have a vertex count: another type draws nothing and leaves the
    // buffer alone.
    const uint8_t type = shape.GetType();
    if (type > kLastCurveType) return 1;
    C* context = C::GetCurrent();
    if (!context) return 1;

    UploadMatrices();
    context->SetStateValue(C::kStateBlendDestination, additive ? C::kBlendOne : C::kBlendOneMinusSourceAlpha);
    context->Commit();

    // Other types than poly lines get segmentsPerSpan steps between neighbouring points plus one
    // closing vertex: 5 points at 8 segments give 8 * 4 + 1 = 33. The 64-bit product lets the next
    // check see a count too large for 32 bits.
    const uint64_t count = type == Curve3D::kTypePolyLine ? points : uint64_t(segmentsPerSpan) * (points - 1) + 1;
    GFXVertexBuffer* buffer = m_dynamicBuffers[kDynamicLine];
    const uint32_t   before = buffer ? buffer->GetVertexCount() : 0;
    if (count > 0xFFFFFFFFull || !ReserveDynamicVertices(uint32_t(count))) return 0;
    buffer = m_dynamicBuffers[kDynamicLine];
    // A changed vertex count means the reservation resized the buffer, so the streams are set up
    // again for the one just read back.
    if (buffer->GetVertexCount() != before) SetupVertexStreams();
    const uint32_t n = uint32_t(count);

    GFXDynamicMode& mode  = GetDynamicMode(kDynamicModeCurves);
    // A strip must lie in one piece, so it restarts at 0 when it would not end before the buffer's
    // last vertex. With 512 vertices and 33 to write, an end of 478 continues there (511 < 512),
    // while 479 gives 512 and wraps.
    const uint32_t  first = uint64_t(mode.end) + n < buffer->GetVertexCount() ? mode.end : 0;
    if (!buffer->Lock(VB::kLockModeWrite, first, n, 0)) return 1;

    uint8_t*       at       = static_cast<uint8_t*>(buffer->GetLockPointer());
    const uint32_t stride   = buffer->GetStride();
    const int8_t   position = buffer->GetComponentOffset(VB::kComponentPosition);
    const int8_t   colorAt  = buffer->GetComponentOffset(VB::kComponentColor);
    const bool     bgra     = m_caps.vertexColorsBGRA != 0;
    // The ramp in byte units (the same as fractions times 255), so that t = 1 gives the end
    // colour exactly.
    const float r0 = Channel(startColor, 24), g0 = Channel(startColor, 16), b0 = Channel(startColor, 8),
                a0 = Channel(startColor, 0);
    const float r1 = Channel(endColor, 24), g1 = Channel(endColor, 16), b1 = Channel(endColor, 8),
                a1 = Channel(endColor, 0);
    for (uint32_t i = 0; i < n; ++i, at += stride)
    {
        float   t;
        Vector3 p;
        if (type == Curve3D::kTypePolyLine)
        {
            // The last point stops one step short of the end colour.
            t = float(i) / float(n);
            p = shape.GetPoint(i).position;
        }
        else
        {
            // A single vertex (no segments per span) sits at the start.
            t = n > 1 ? float(i) / float(n - 1) : 0.0f;
            p = shape.Evaluate(t, true);
        }
        const float xyz[3] = {p.x, p.y, p.z};
        if (position >= 0) std::memcpy(at + position, xyz, sizeof(xyz));
        if (colorAt >= 0)
        {
            // The alpha factor scales the change away from the start alpha, not the start alpha
            // itself: from 255 to 0 with a factor of 0.5, the last vertex of a sampled curve gets
            // 127.
            const uint8_t red = ToByte(r0 + (r1 - r0) * t), green = ToByte(g0 + (g1 - g0) * t),
                          blue = ToByte(b0 + (b1 - b0) * t), alpha = ToByte(a0 + (a1 - a0) * t * alphaFactor);
            const uint8_t bytes[4] = {bgra ? blue : red, green, bgra ? red : blue, alpha};
            std::memcpy(at + colorAt, bytes, sizeof(bytes));
        }
    }
    buffer->Unlock();
    mode.first      = first;
    mode.end        = first + n;
    m_primitiveType = kPrimitiveLineStrip;
    DrawPrimitives();
    return 1;
}

// Nothing but the flag is reset: the states and programs set by BeginCurves stay in the context
// until other code replaces them.
uint32_t GFXDevice::EndCurves()
{
    GetDynamicMode(kDynamicModeCurves).on = 0;
    return 1;
}
