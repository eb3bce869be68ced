#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

// The shared buffers that runtime batching streams small subsets into. Only two vertex slots
// are ever made: the plain and the coloured layout, in the device's vertex order. Subsets of
// the two-coordinate layout (slot 2) are never batched.
namespace
{
const uint8_t  kBatchIndexSize     = 2;
const uint8_t  kStreamedUsage      = 1;
const uint8_t  kBatchFormats[]     = {1, 15, 8, 17, 18};
const uint32_t kPlainSlot          = 0;
const uint32_t kColoredSlot        = 1;
const uint32_t kReversedPlainSlot  = 3;
const uint32_t kReversedColoredSlot = 4;
const uint32_t kNoSlot              = 0xFFFFFFFFu;
const float    kTiny                = 1e-6f;
const int32_t  kColorPasses         = 15;
const uint32_t kOpaqueWhite         = 0xFFFFFFFFu;

typedef GFXVertexBuffer VB;

// The batch buffer a subset of this layout goes to; a colour source turns the plain layouts
// into their coloured ones.
uint32_t SlotFor(uint8_t format, bool colored)
{
    switch (format)
    {
    case 1: return colored ? kColoredSlot : kPlainSlot;
    case 15: return kColoredSlot;
    case 8: return 2;
    case 17: return colored ? kReversedColoredSlot : kReversedPlainSlot;
    case 18: return kReversedColoredSlot;
    default: return kNoSlot;
    }
}

// The indices a draw of the buffer uses: a culled or partly filled buffer draws fewer than
// it has room for.
uint32_t UsedIndices(const GFXIndexBuffer* indices)
{
    const uint32_t count = indices->GetIndexCount();
    return indices->GetDrawCount() < count ? indices->GetDrawCount() : count;
}

uint32_t ReadIndex(const uint8_t* data, uint8_t size, uint32_t i)
{
    if (size == 4)
    {
        uint32_t v;
        std::memcpy(&v, data + 4 * i, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, data + 2 * i, 2);
    return v;
}

// How the world matrix moves the vertices, decided once per subset.
enum MatrixClass
{
    kTranslationOnly,
    kRigid,
    kScaled,
};

MatrixClass Classify(const Matrix44& m)
{
    const float* e = m.m;
    if (e[0] == 1.0f && e[5] == 1.0f && e[10] == 1.0f && e[1] == 0.0f && e[2] == 0.0f && e[4] == 0.0f &&
        e[6] == 0.0f && e[8] == 0.0f && e[9] == 0.0f)
        return kTranslationOnly;
    const float det = e[0] * (e[5] * e[10] - e[6] * e[9]) - e[1] * (e[4] * e[10] - e[6] * e[8]) +
                      e[2] * (e[4] * e[9] - e[5] * e[8]);
    return std::fabs(det - 1.0f) >= kTiny ? kScaled : kRigid;
}

// One layout's component places, -1 where the layout has none.
struct Layout
{
    const uint8_t* base;
    uint32_t       stride;
    int32_t        position, normal, texCoord, color;

    Layout(const VB* buffer, const void* data)
        : base(static_cast<const uint8_t*>(data)), stride(buffer->GetStride()),
          position(buffer->GetComponentOffset(VB::kComponentPosition)),
          normal(buffer->GetComponentOffset(VB::kComponentNormal)),
          texCoord(buffer->GetComponentOffset(VB::kComponentTexCoord0)),
          color(buffer->GetComponentOffset(VB::kComponentColor))
    {
    }
    const uint8_t* At(uint32_t vertex, int32_t offset) const { return base + size_t(vertex) * stride + offset; }
};
}

bool Renderer::CreateBatchBuffers()
{
    if (!m_batchIndexBuffer)
    {
        GFXIndexBuffer* buffer = nullptr;
        bool made = GFXIndexBuffer::Create(kBatchIndexSize, kStreamedUsage, 0, m_batchIndexCapacity, buffer);
        if (buffer && !made)
        {
            buffer->Release();
            buffer = nullptr;
        }
        // The room stays; the count says how much of it the open batch fills.
        if (buffer) buffer->SetDrawCount(0);
        m_batchIndexBuffer = buffer;
    }
    const bool reversed = m_device && m_device->HasCapability(GFXDevice::kCapAlternativeVertexFormats);
    const uint32_t slots[2] = {reversed ? kReversedPlainSlot : kPlainSlot, reversed ? kReversedColoredSlot : kColoredSlot};
    for (uint32_t slot : slots)
    {
        if (m_batchVertexBuffers[slot]) continue;
        GFXVertexBuffer* buffer = nullptr;
        bool made = GFXVertexBuffer::Create(kBatchFormats[slot], kStreamedUsage, m_batchVertexCapacity, buffer);
        if (buffer && !made)
        {
            buffer->Release();
            buffer = nullptr;
        }
        if (buffer) buffer->SetFilledCount(0);
        m_batchVertexBuffers[slot] = buffer;
    }
    return true;
}

void Renderer::ReleaseBatchBuffers()
{
    if (m_batchIndexBuffer) m_batchIndexBuffer->Release();
    m_batchIndexBuffer = nullptr;
    for (GFXVertexBuffer*& buffer : m_batchVertexBuffers)
    {
        if (buffer) buffer->Release();
        buffer = nullptr;
    }
    m_currentBatchVertexBuffer = nullptr;
    m_currentBatchIndexBuffer  = nullptr;
}

bool Renderer::AppendToBatch(GFXVertexBuffer* vertices, GFXIndexBuffer* indices, GFXVertexBuffer* colorSource,
                             const float uvOffset[2], const float uvScale[2], bool* appended)
{
    if (appended) *appended = false;
    if (!vertices) return false;
    const uint32_t slot = SlotFor(vertices->GetFormat(), colorSource != nullptr);
    GFXVertexBuffer* target = slot != kNoSlot ? m_batchVertexBuffers[slot] : nullptr;
    if (!m_currentBatchVertexBuffer)
    {
        if (!target) return false;
        m_currentBatchVertexBuffer = target;
        m_currentBatchIndexBuffer  = indices ? m_batchIndexBuffer : nullptr;
    }
    GFXVertexBuffer* batch        = m_currentBatchVertexBuffer;
    GFXIndexBuffer*  batchIndices = m_currentBatchIndexBuffer;

    const bool     expand       = indices && !batchIndices;
    const bool     uvTransform  = !(std::fabs(uvOffset[0]) < kTiny && std::fabs(uvOffset[1]) < kTiny &&
                                   std::fabs(uvScale[0] - 1.0f) < kTiny && std::fabs(uvScale[1] - 1.0f) < kTiny);
    const uint32_t sourceCount  = vertices->GetVertexCount();
    const uint32_t sourceIndices = indices ? UsedIndices(indices) : 0;
    const uint32_t base         = batch->GetFilledCount();
    const uint32_t added        = expand ? sourceIndices : sourceCount;
    const uint32_t first        = batchIndices ? batchIndices->GetDrawCount() : 0;
    const uint32_t n            = batchIndices ? (indices ? sourceIndices : sourceCount) : 0;

    // A subset goes in whole or not at all: one of another layout than the open batch's, or
    // one larger than the room left (an expanded or densely indexed subset can be), stays out
    // and the pass draws it alone. So does one whose indices name vertices it does not have (a
    // script may write any index): drawn alone, the device refuses it. A batch that this leaves
    // empty is closed again.
    // Room for eight more of the largest batchable subsets, or the batch is full.
    auto hasRoom = [this](uint32_t vertexCount, uint32_t indexCount) {
        return vertexCount + 8 * m_maxBatchVertices < m_batchVertexCapacity &&
               indexCount + 8 * m_maxBatchIndices < m_batchIndexCapacity;
    };
    const bool fits = target == batch && uint64_t(base) + added <= batch->GetVertexCount() &&
                      (!batchIndices || uint64_t(first) + n <= batchIndices->GetIndexCount()) &&
                      (!indices || indices->IndicesFitVertices(sourceIndices, sourceCount));
    if (!fits)
    {
        if (base == 0 && first == 0) ResetBatch();
        return false;
    }

    // A batch refilled from the subsets it holds, in the same order, with their vertices,
    // indices, colours, UV transform and world matrix unchanged and nothing else written to
    // its buffers since, is left as it is: resting objects are not copied again every frame.
    const Matrix44& m = m_device->GetWorldMatrix();
    BatchFill       fill;
    std::memset(&fill, 0, sizeof(fill));
    fill.vertices      = vertices;
    fill.verticesStamp = vertices->GetContentStamp();
    fill.indices       = indices;
    fill.indicesStamp  = indices ? indices->GetContentStamp() : 0;
    fill.colors        = colorSource;
    fill.colorsStamp   = colorSource ? colorSource->GetContentStamp() : 0;
    fill.target        = batch;
    fill.targetIndices = batchIndices;
    fill.vertexCount   = sourceCount;
    fill.indexCount    = sourceIndices;
    fill.base          = base;
    fill.first         = first;
    std::memcpy(fill.uvOffset, uvOffset, sizeof(fill.uvOffset));
    std::memcpy(fill.uvScale, uvScale, sizeof(fill.uvScale));
    std::memcpy(fill.world, m.m, sizeof(fill.world));
    Array<BatchFill>& fills = m_batchContents.fills;
    if (base == 0 && first == 0) m_batchContents.next = 0;
    const uint32_t at = m_batchContents.next++;
    if (at < fills.GetCount() && std::memcmp(&fills[at], &fill, sizeof(fill)) == 0 &&
        batch->GetContentStamp() == m_batchContents.vertexStamp &&
        (!batchIndices || batchIndices->GetContentStamp() == m_batchContents.indexStamp))
    {
        if (n > 0) batchIndices->SetDrawCount(first + n);
        batch->SetFilledCount(base + added);
        if (appended) *appended = true;
        return hasRoom(base + added, batchIndices ? first + n : 0);
    }
    // What the buffers hold from this subset on is rewritten.
    while (fills.GetCount() > at) fills.RemoveAt(fills.GetCount() - 1);

    // Every buffer is locked before anything is written, so that a failed lock leaves the
    // batch as it was instead of indices that point at vertices never written.
    bool locked = added > 0 && vertices->Lock(VB::kLockModeRead, 0, sourceCount, 0);
    const bool vertexLock = locked;
    locked = locked && batch->Lock(VB::kLockModeWrite, base, added, 0);
    const bool batchLock = locked;
    const bool readIndices = indices && (expand || n > 0);
    locked = locked && (!readIndices || indices->Lock(GFXIndexBuffer::kLockModeRead, 0, sourceIndices, 0));
    const bool indexLock = locked && readIndices;
    const bool ownColors = !colorSource || colorSource == vertices;
    locked = locked && (ownColors || colorSource->Lock(VB::kLockModeRead, 0, 0, 0));
    const bool colorLock = locked && !ownColors;
    locked = locked && (n == 0 || batchIndices->Lock(GFXIndexBuffer::kLockModeWrite, first, n, 0));
    const bool batchIndexLock = locked && n > 0;

    uint32_t filled = base;
    if (locked)
    {
        const uint8_t* sourceIndexData = indexLock ? static_cast<const uint8_t*>(indices->GetLockedData()) : nullptr;
        const uint8_t  sourceIndexSize = indices ? indices->GetIndexSize() : 2;
        // An index past the subset's vertices (a damaged file) reads vertex 0.
        auto vertexOf = [&](uint32_t i) {
            const uint32_t v = ReadIndex(sourceIndexData, sourceIndexSize, i);
            return v < sourceCount ? v : 0u;
        };

        if (n > 0)
        {
            uint8_t* out = static_cast<uint8_t*>(batchIndices->GetLockedData());
            for (uint32_t i = 0; i < n; ++i)
            {
                const uint16_t index = uint16_t(base + (indices ? vertexOf(i) : i));
                std::memcpy(out + 2 * i, &index, 2);
            }
            batchIndices->SetDrawCount(first + n);
        }

        const Layout   from(vertices, vertices->GetLockPointer());
        const Layout   to(batch, static_cast<const uint8_t*>(batch->GetLockPointer()) - size_t(base) * batch->GetStride());
        const Layout   colors = ownColors ? from : Layout(colorSource, colorSource->GetLockPointer());
        const uint32_t colorCount = ownColors ? sourceCount : colorSource->GetVertexCount();
        const bool     writeColor = to.color >= 0;
        const MatrixClass kind = Classify(m);
        const float    w      = std::fabs(m.m[15]) < kTiny ? 0.0f : 1.0f / m.m[15];
        const Vector3  shift(m.m[12] * w, m.m[13] * w, m.m[14] * w);

        for (uint32_t k = 0; k < added; ++k)
        {
            const uint32_t s   = expand ? vertexOf(k) : k;
            uint8_t*       out = const_cast<uint8_t*>(to.At(base + k, 0));
            const Vector3  p   = from.position >= 0 ? VB::ReadVector(from.At(s, from.position)) : Vector3(0.0f, 0.0f, 0.0f);
            VB::WriteVector(out + to.position, kind == kTranslationOnly ? p + shift : m.TransformPoint(p));
            if (to.normal >= 0)
            {
                Vector3 normal = from.normal >= 0 ? VB::ReadVector(from.At(s, from.normal)) : Vector3(0.0f, 0.0f, 1.0f);
                if (kind != kTranslationOnly) normal = m.TransformVector(normal);
                if (kind == kScaled) normal.Normalize();
                VB::WriteVector(out + to.normal, normal);
            }
            if (writeColor)
            {
                uint32_t color = kOpaqueWhite;
                if (colors.color >= 0 && s < colorCount) std::memcpy(&color, colors.At(s, colors.color), 4);
                std::memcpy(out + to.color, &color, 4);
            }
            if (to.texCoord >= 0)
            {
                float uv[2] = {0.0f, 0.0f};
                if (from.texCoord >= 0) std::memcpy(uv, from.At(s, from.texCoord), sizeof(uv));
                if (uvTransform)
                {
                    uv[0] = uvOffset[0] + uv[0] * uvScale[0];
                    uv[1] = uvOffset[1] + uv[1] * uvScale[1];
                }
                std::memcpy(out + to.texCoord, uv, sizeof(uv));
            }
        }
        filled = base + added;
    }
    const bool took = filled != base;
    if (appended) *appended = took;

    if (batchIndexLock) batchIndices->Unlock();
    if (colorLock) colorSource->Unlock();
    if (indexLock) indices->Unlock();
    if (batchLock) batch->Unlock();
    if (vertexLock) vertices->Unlock();

    batch->SetFilledCount(filled);
    m_batchContents.vertexStamp = batch->GetContentStamp();
    m_batchContents.indexStamp  = batchIndices ? batchIndices->GetContentStamp() : 0;
    if (!took)
    {
        // Nothing could be read or written: a batch this call opened is closed again.
        if (base == 0 && first == 0) ResetBatch();
        return false;
    }
    if (at == fills.GetCount()) fills.Add(fill);
    return hasRoom(filled, batchIndices ? batchIndices->GetDrawCount() : 0);
}

void Renderer::ResetBatch()
{
    if (m_currentBatchIndexBuffer) m_currentBatchIndexBuffer->SetDrawCount(0);
    if (m_currentBatchVertexBuffer) m_currentBatchVertexBuffer->SetFilledCount(0);
    m_currentBatchIndexBuffer  = nullptr;
    m_currentBatchVertexBuffer = nullptr;
}

// ---- the batching step of the geometry passes ----

bool Renderer::CanShareBatch(const RenderItem& a, const RenderItem& b) const
{
    if (!(a.flags & b.flags & RenderItem::kFlagBatchable)) return false;
    if (a.material != b.material || a.vertexFormat != b.vertexFormat) return false;
    if ((a.flags ^ b.flags) & RenderItem::kFlagExtraStream) return false;
    // One batch is drawn with one opacity.
    const GFXMeshInstance* ia = static_cast<const GFXMeshInstance*>(a.instance);
    const GFXMeshInstance* ib = static_cast<const GFXMeshInstance*>(b.instance);
    if (!ia || !ib || ia->GetOpacity() != ib->GetOpacity()) return false;
    // Strips and fans cannot be joined end to end, and the next item must be one the pass
    // can set up, or the batch would be left open after the loop.
    for (const RenderItem* item : {&a, &b})
    {
        const GFXMesh* mesh = static_cast<const GFXMeshInstance*>(item->instance)->GetMesh();
        if (!mesh || item->subset >= mesh->GetSubsetCount()) return false;
        const GFXMeshSubset* subset = mesh->GetSubset(item->subset);
        if (!subset || subset->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTriangleList) return false;
    }
    return true;
}

bool Renderer::AppendItemToBatch(const RenderItem& item, const ItemSetup& setup, bool& appended)
{
    GFXVertexBuffer* colors = nullptr;
    if (item.flags & RenderItem::kFlagExtraStream)
    {
        // An instance buffer built with the instance's colours carries them itself.
        const bool built = setup.vertices != setup.subset->GetVertexBuffer() &&
                           setup.vertices->HasComponent(GFXVertexBuffer::kComponentColor);
        colors = built ? setup.vertices : setup.instance->GetSubsetVertexColorBuffer(item.subset);
    }
    float offset[2] = {0.0f, 0.0f}, scale[2] = {1.0f, 1.0f};
    const GFXMeshSubsetOverride* record = setup.record;
    if (record && (record->overrideBits & GFXMeshSubsetOverride::kEffectMap0UVOffset))
    {
        offset[0] = record->effectMap0UVOffset[0];
        offset[1] = record->effectMap0UVOffset[1];
    }
    if (record && (record->overrideBits & GFXMeshSubsetOverride::kEffectMap0UVScale))
    {
        scale[0] = record->effectMap0UVScale[0];
        scale[1] = record->effectMap0UVScale[1];
    }
    return AppendToBatch(setup.vertices, setup.indices, colors, offset, scale, &appended);
}

void Renderer::DrawOpenBatch(const ItemSetup& setup, float opacity, float depthOffset)
{
    // The vertices are in world space already, with their colours and UV transform baked in.
    const Matrix44 identity = Matrix44::Identity();
    m_device->SetWorldMatrix(identity, &identity);
    const uint8_t projected = m_device->GetProjectorsPresent();
    m_device->SetProjectorsPresent(0);
    m_device->SetVertexBuffer(m_currentBatchVertexBuffer);
    m_device->SetIndexBuffer(m_currentBatchIndexBuffer);
    m_device->SetTangentBuffer(nullptr);
    m_device->SetColorBuffer(nullptr);
    m_device->SetLightmapCoordinateBuffer(nullptr);
    m_device->SetPrimitiveType(GFXMeshSubset::kPrimitiveTriangleList);
    m_device->SetMaterial(setup.material);
    m_device->ResetDrawOverrides();
    m_device->DrawGeometry(false, false, kColorPasses, opacity, depthOffset, 1.0f);
    DrawOutline(setup, opacity, depthOffset);
    m_device->SetProjectorsPresent(projected);
}

bool Renderer::DrawBatchedItem(Object* camera, const Array<RenderItem>& list, uint32_t k, ItemSetup& setup, float opacity,
                               float depthOffset)
{
    // A batch left by an earlier pass holds nothing this pass draws.
    if (k == 0 && m_currentBatchVertexBuffer)
    {
        ResetBatch();
        m_batchOpen = 0;
    }
    const RenderItem& item = list[k];
    // An item that may join no batch, with none open, is drawn on its own.
    if (!m_batchOpen && !(item.flags & RenderItem::kFlagBatchable)) return false;
    // An item that a projector reaches is drawn alone: the batch draws no projector passes.
    const bool projected = m_device->GetProjectorsPresent() != 0;
    bool       appended  = false;
    if (!projected && k + 1 < list.GetCount() && CanShareBatch(item, list[k + 1]))
    {
        const bool room = AppendItemToBatch(item, setup, appended);
        if (appended)
        {
            m_batchOpen = room ? 1 : 0;
            if (room) return true;
            DrawOpenBatch(setup, opacity, depthOffset);
            ResetBatch();
            return true;
        }
    }
    else if (m_batchOpen && !projected)
    {
        // The last item of the batch: it goes in too and the batch is drawn with it.
        AppendItemToBatch(item, setup, appended);
        if (appended)
        {
            DrawOpenBatch(setup, opacity, depthOffset);
            ResetBatch();
            m_batchOpen = 0;
            return true;
        }
    }
    if (!m_batchOpen) return false;
    // The item cannot join the open batch: the batch is drawn on its own, then the item.
    DrawOpenBatch(setup, opacity, depthOffset);
    ResetBatch();
    m_batchOpen = 0;
    return !SetupItem(camera, item, setup);
}
