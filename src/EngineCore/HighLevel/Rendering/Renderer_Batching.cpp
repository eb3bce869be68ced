#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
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
