// Polygon trail drawing: the points of a trail instance become a ribbon of two vertices per
// point, written into the device's trail ring and drawn as triangle strips, one per unbroken
// run of points, between BeginPolygonTrails and EndPolygonTrails.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cstring>

namespace
{
typedef GFXDeviceContext C;

constexpr uint32_t   kTrailMode       = GFXDevice::kDynamicModeTrails;
constexpr ProgramKey kVertexProgram   = 5;
constexpr ProgramKey kFragmentProgram = 65;
constexpr uint8_t    kDiscardLock     = 1;
constexpr uint8_t    kRangeLock       = 2;
// The texture's v follows the point's slot in the ring rather than its place in the trail.
constexpr uint32_t   kFlagSlotV       = GFXPolygonTrail::kFlagDrawing;

uint8_t ClampByte(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

uint32_t MapBytes(uint32_t color, float factor, bool divide)
{
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8)
    {
        const float byte = float((color >> shift) & 0xFF);
        out |= uint32_t(ClampByte(divide ? byte / factor : byte * factor)) << shift;
    }
    return out;
}

bool IsBreak(const GFXTrailPoint& point) { return point.brk == 1; }

// The colour of a point at age fraction w along the three keys, m the middle fraction.
uint32_t GradientColor(const GFXPolygonTrail& trail, float w, float m)
{
    uint32_t a = trail.GetMiddleColor(), b = trail.GetTailColor();
    float    x = w - m, k = 1.0f - m;
    if (w < m)
    {
        a = trail.GetHeadColor(), b = trail.GetMiddleColor();
        x = w, k = m;
    }
    // A middle key at the very end leaves nothing between it and the end: the end colour.
    if (!(k > 0.0f)) return trail.GetTailColor();
    const uint32_t to   = GFXDevice::DivideColor(GFXDevice::ScaleColor(b, x), k);
    const uint32_t from = GFXDevice::ScaleColor(a, 1.0f - x / k);
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8)
    {
        const uint32_t sum = ((from >> shift) & 0xFF) + ((to >> shift) & 0xFF);
        out |= (sum > 255 ? 255 : sum) << shift;
    }
    return out;
}

// Writes the two vertices of one ribbon point.
class RibbonWriter
{
public:
    RibbonWriter(GFXVertexBuffer* buffer, const GFXPolygonTrail& trail, float fade)
        : m_p(static_cast<uint8_t*>(buffer->GetLockPointer())), m_stride(buffer->GetStride()),
          m_position(buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition)),
          m_color(buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor)),
          m_uv(buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0)), m_trail(trail), m_fade(fade),
          m_life(trail.GetPointLife()), m_middle(float(trail.GetMiddleKey()) / 255.0f), m_written(0)
    {
    }

    void Write(const GFXTrailPoint& point, float v)
    {
        // A lifetime of 0 (or less) puts every point at the end of it.
        float w = 1.0f;
        if (m_life > 0.0f)
        {
            w = point.age / m_life;
            if (!(w < 1.0f)) w = 1.0f;
        }
        const uint32_t color = GradientColor(m_trail, w, m_middle);
        const uint8_t  rgba[4] = {uint8_t(color >> 24), uint8_t(color >> 16), uint8_t(color >> 8),
                                  GFXDevice::ScaleColorByte(uint8_t(color), m_fade)};
        // The segment between the anchors scaled about its middle by s.
        const float   s = 1.0f + (m_trail.GetEndWidth() - 1.0f) * w;
        const float   t = 0.5f - 0.5f * s;
        const Vector3 &a = point.edgeA, &b = point.edgeB;
        const float   left[3]  = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
        const float   right[3] = {b.x + (a.x - b.x) * t, b.y + (a.y - b.y) * t, b.z + (a.z - b.z) * t};
        const float   uvs[2][2] = {{0.0f, v}, {1.0f, v}};
        const float*  positions[2] = {left, right};
        for (uint32_t e = 0; e < 2; ++e, m_p += m_stride)
        {
            std::memcpy(m_p + m_position, positions[e], 3 * sizeof(float));
            std::memcpy(m_p + m_color, rgba, sizeof(rgba));
            std::memcpy(m_p + m_uv, uvs[e], sizeof(uvs[e]));
        }
        m_written += 2;
    }
    uint32_t Written() const { return m_written; }
    // Goes on at the start of a new lock of the buffer.
    void     Rebase(GFXVertexBuffer* buffer) { m_p = static_cast<uint8_t*>(buffer->GetLockPointer()); }

private:
    uint8_t*               m_p;
    uint32_t               m_stride;
    int8_t                 m_position, m_color, m_uv;
    const GFXPolygonTrail& m_trail;
    float                  m_fade, m_life, m_middle;
    uint32_t               m_written;
};
}

void GFXDevice::RestoreUnlitPassStates()
{
    C* context = C::GetCurrent();
    if (!context) return;
    context->SetStateValue(C::kStateDepthWrite, 0);
    context->SetStateValue(C::kStateCullEnable, 0);
    context->SetStateValue(C::kStateAlphaTest, 0);
    context->SetStateValue(C::kStateDepthBiasEnable, 0);
    context->SetStateValue(C::kStateDepthBias, 0);
}

uint32_t GFXDevice::ScaleColor(uint32_t color, float factor) { return MapBytes(color, factor, false); }

uint32_t GFXDevice::DivideColor(uint32_t color, float factor) { return MapBytes(color, factor, true); }

bool GFXDevice::BeginPolygonTrails()
{
    C* context = C::GetCurrent();
    if (!context) return false;
    context->ResetState();
    if (!ReserveTrailVertices(kTrailVertices)) return false;
    GFXVertexBuffer* buffer = m_dynamicBuffers[kDynamicTrail];
    BindDynamicColoredBuffer(buffer);

    RestoreUnlitPassStates();
    context->SetStateValue(C::kStateBlendEnable, 1);
    context->SetStateValue(C::kStateBlendSource, C::kBlendSourceAlpha);
    context->SetStateValue(C::kStateDepthTest, 1);
    if (!BindSpecialProgram(kVertexProgram, kFragmentProgram))
    {
        // Nothing of the list is drawn: leave no binding behind.
        SetVertexBuffer(nullptr);
        SetColorBuffer(nullptr);
        return false;
    }

    // Clamped across the ribbon, repeated along it.
    GFXTextureStage& stage = context->GetTextureStage(0);
    stage.wrapS          = C::kWrapClampToEdge;
    stage.wrapT          = C::kWrapRepeat;
    stage.minFilter      = C::kMinFilterNoMipmap2;
    stage.magFilter      = C::kMagFilterLinear;
    stage.texCoordSource = C::kTexCoordSourceNone;
    GetDynamicMode(kTrailMode).on = 1;
    return true;
}

bool GFXDevice::DrawPolygonTrail(const GFXPolygonTrailInstance* instance, float fade)
{
    if (!instance || !instance->GetTrail()) return true;
    return DrawTrailPoints(*instance->GetTrail(), instance->GetRing(), instance->GetCapacity(),
                           instance->GetPointCount(), instance->GetFirstPoint(), fade);
}

bool GFXDevice::DrawTrailPoints(const GFXPolygonTrail& trail, const GFXTrailPoint* ring, uint16_t capacity,
                                uint16_t count, uint16_t first, float fade)
{
    C* context = C::GetCurrent();
    if (!ring || count == 0 || !context) return true;
    // The ring never holds more points than its slots, and the oldest is one of them.
    if (count > capacity) count = capacity;
    if (first >= capacity) return true;

    // A trail longer than the buffer holds grows it, so that the whole trail is drawn.
    const uint32_t needed = 2u * count + 2u;
    GFXVertexBuffer* buffer = m_dynamicBuffers[kDynamicTrail];
    if (!buffer) return true;
    if (needed > buffer->GetVertexCount())
    {
        if (!ReserveTrailVertices(needed)) return true;
        SetVertexBuffer(buffer);
        SetColorBuffer(buffer);
        SetupVertexStreams();
    }
    GFXDynamicMode& range = GetDynamicMode(kTrailMode);
    uint32_t        start = range.end;
    uint8_t         hint  = kRangeLock;
    if (uint64_t(start) + needed >= buffer->GetVertexCount())
    {
        start = 0;
        hint  = kDiscardLock;
    }
    range.first = start;
    if (!buffer->Lock(GFXVertexBuffer::kLockModeWrite, start, needed, hint)) return true;

    UploadMatrices();
    GFXTexture* texture = trail.GetTexture();
    BindTextureToStage(0, texture);
    context->GetTextureStage(0).minFilter = texture ? C::kMinFilterNearestMipmap2 : C::kMinFilterNoMipmap2;
    for (uint32_t i = 1; i < C::kTextureStageCount; ++i)
    {
        GFXTextureStage& unused = context->GetTextureStage(i);
        unused.texture = 0;
        unused.flags   = 0;
    }
    const bool additive = trail.HasFlag(GFXPolygonTrail::kFlagAdditive);
    context->SetStateValue(C::kStateBlendDestination, additive ? C::kBlendOne : C::kBlendOneMinusSourceAlpha);

    // Walk the points oldest first: from the oldest slot to the end of the ring, then from 0.
    const bool     slotV     = trail.HasFlag(kFlagSlotV);
    const uint32_t firstPart = uint32_t(first) + count > capacity ? uint32_t(capacity) - first : count;
    uint32_t       ends[kTrailStripEndCount];
    uint32_t       endCount = 0, drawn = 0;
    RibbonWriter   writer(buffer, trail, fade);

    // Draws the strips that end at the recorded ends; the vertices must be uploaded.
    auto drawStrips = [&]() {
        m_primitiveType = kPrimitiveTriangleStrip;
        for (uint32_t e = 0; e < endCount; ++e)
        {
            range.first = start + drawn;
            range.end   = start + ends[e];
            DrawPrimitives();
            drawn = ends[e];
        }
        endCount = 0;
    };
    for (uint32_t n = 0; n < count; ++n)
    {
        const uint32_t       slot  = n < firstPart ? first + n : n - firstPart;
        const GFXTrailPoint& point = ring[slot];
        writer.Write(point, slotV ? float(slot) / float(capacity) : float(n) / float(count));
        if (IsBreak(point))
        {
            // A full list: the strips so far are drawn, and the list starts again.
            if (endCount == kTrailStripEndCount)
            {
                buffer->Unlock();
                drawStrips();
                if (!buffer->Lock(GFXVertexBuffer::kLockModeWrite, start + writer.Written(), needed - writer.Written(),
                                  kRangeLock))
                {
                    range.end = start + writer.Written();
                    return true;
                }
                writer.Rebase(buffer);
            }
            ends[endCount++] = writer.Written();
        }
        // Where the slots wrap, the texture reaches v = 1 on the point in slot 0.
        if (slotV && n + 1 == firstPart && firstPart < count && !IsBreak(point)) writer.Write(ring[0], 1.0f);
    }
    buffer->Unlock();
    const uint32_t total = writer.Written();
    if (total <= 2) return true;
    drawStrips();
    if (total - drawn > 2)
    {
        range.first = start + drawn;
        range.end   = start + total;
        DrawPrimitives();
    }
    range.first = start;
    range.end   = start + total;
    return true;
}

bool GFXDevice::EndPolygonTrails()
{
    SetVertexBuffer(nullptr);
    SetColorBuffer(nullptr);
    GetDynamicMode(kTrailMode).on = 0;
    return true;
}
