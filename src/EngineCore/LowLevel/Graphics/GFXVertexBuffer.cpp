#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Graphics/GFXVertexBuffer";

// Stride and component offsets of each format (-1: absent), in the component order.
struct VertexFormat
{
    uint8_t stride;
    int8_t  offsets[GFXVertexBuffer::kComponentCount];
};
const VertexFormat kFormats[GFXVertexBuffer::kMaxFormat + 1] = {
    {0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {32, {0, 12, 24, -1, -1, -1, -1, -1, -1}},  // 1
    {40, {0, 12, 24, -1, -1, -1, 32, 36, -1}},  // 2
    {4, {-1, -1, -1, -1, -1, 0, -1, -1, -1}},   // 3
    {16, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},  // 4
    {16, {0, -1, -1, -1, -1, 12, -1, -1, -1}},  // 5
    {24, {0, -1, 16, -1, -1, 12, -1, -1, -1}},  // 6
    {8, {-1, -1, 0, -1, -1, -1, -1, -1, -1}},   // 7
    {44, {0, 12, 28, 36, -1, 24, -1, -1, -1}},  // 8
    {40, {0, 12, 24, 32, -1, -1, -1, -1, -1}},  // 9
    {48, {0, 12, 24, 32, -1, -1, 40, 44, -1}},  // 10
    {52, {0, 12, 28, 36, 44, 24, -1, -1, -1}},  // 11
    {44, {0, 12, 28, -1, -1, 24, 36, 40, -1}},  // 12
    {52, {0, 12, 28, 36, -1, 24, 44, 48, -1}},  // 13
    {60, {0, 12, 28, 36, 44, 24, 52, 56, -1}},  // 14
    {36, {0, 12, 28, -1, -1, 24, -1, -1, -1}},  // 15
    {24, {12, -1, 0, -1, -1, 8, -1, -1, -1}},   // 16
    {32, {20, 8, 0, -1, -1, -1, -1, -1, -1}},   // 17
    {36, {24, 12, 0, -1, -1, 8, -1, -1, -1}},   // 18
    {16, {4, -1, -1, -1, -1, 0, -1, -1, -1}},   // 19
    {20, {0, -1, 12, -1, -1, -1, -1, -1, -1}},  // 20
    {20, {8, -1, 0, -1, -1, -1, -1, -1, -1}},   // 21
};
}

GFXVertexBuffer::GFXVertexBuffer()
    : m_vertexCount(0), m_stride(0), m_format(0), m_lockMode(kLockModeNone), m_dynamic(0), m_data(nullptr),
      m_lockPointer(nullptr), m_lockOffset(0), m_lockSize(0), m_discard(0), m_influenceCount(4), m_texCoordSet(0),
      m_deviceBuffer(0)
{
    std::memset(m_componentOffsets, -1, sizeof(m_componentOffsets));
    Kernel::GetInstance().RegisterVertexBuffer(this);
}

GFXVertexBuffer::~GFXVertexBuffer()
{
    FreeData();
    Kernel::GetInstance().UnregisterVertexBuffer(this);
}

bool GFXVertexBuffer::CreateEmpty(GFXVertexBuffer*& buffer)
{
    buffer = VEK_NEW(GFXVertexBuffer, kMemoryTagMeshes);
    if (!buffer)
    {
        Log::Error(kLogChannelRendering, "Not enough memory to allocate vertex buffer");
        return false;
    }
    return true;
}

bool GFXVertexBuffer::Create(uint8_t format, uint8_t dynamic, uint32_t vertexCount, GFXVertexBuffer*& buffer)
{
    if (!CreateEmpty(buffer)) return false;
    buffer->m_vertexCount = vertexCount;
    buffer->m_dynamic     = dynamic;
    buffer->SetFormat(format);
    return buffer->AllocateData();
}

void GFXVertexBuffer::SetFormat(uint8_t format)
{
    m_format = format;
    const VertexFormat& f = kFormats[format <= kMaxFormat ? format : 0];
    m_stride = f.stride;
    std::memcpy(m_componentOffsets, f.offsets, sizeof(m_componentOffsets));
}

bool GFXVertexBuffer::AllocateData()
{
    const uint32_t size = ByteSize();
    if (size == 0) return true;
    m_data = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagMeshes, kSourcePath, __LINE__));
    if (!m_data)
    {
        Log::Error(kLogChannelRendering, "Not enough memory to allocate vertex buffer data");
        return false;
    }
    std::memset(m_data, 0, size);
    CreateDeviceBuffer(false); // without a device buffer the copy in memory still serves
    return true;
}

void GFXVertexBuffer::FreeData()
{
    if (m_data) Memory::Free(m_data, ByteSize());
    m_data        = nullptr;
    m_lockPointer = nullptr;
    ReleaseDeviceBuffer();
}

bool GFXVertexBuffer::CreateDeviceBuffer(bool upload)
{
    GFXDevice* device = GFXDevice::GetActive();
    if (!device || !device->CreateVertexBufferObject(m_deviceBuffer, m_stride, ByteSize(), m_dynamic, m_format))
        return false;
    Memory::AddGraphicBlock(kMemoryTagMeshes, ByteSize());
    if (upload && Lock(kLockModeWrite, 0, 0, 0)) Unlock();
    return true;
}

void GFXVertexBuffer::ReleaseDeviceBuffer()
{
    if (!m_deviceBuffer) return;
    if (GFXDevice* device = GFXDevice::GetActive()) device->DestroyVertexBufferObject(m_deviceBuffer);
    m_deviceBuffer = 0; // a device gone with its context took the buffer with it
    Memory::RemoveGraphicBlock(kMemoryTagMeshes, ByteSize());
}

bool GFXVertexBuffer::Lock(uint8_t mode, uint32_t firstVertex, uint32_t vertexCount, uint8_t discard)
{
    if (m_vertexCount == 0) Log::Warning(kLogChannelDebug, "Locking an empty vertex buffer");
    if (vertexCount == 0) vertexCount = m_vertexCount;
    m_lockOffset = firstVertex * m_stride;
    m_lockSize   = vertexCount * m_stride;
    if (m_lockSize == 0 || !m_data)
    {
        m_lockPointer = nullptr;
        return false;
    }
    m_discard     = discard;
    m_lockMode    = mode;
    m_lockPointer = m_data + m_lockOffset;
    return true;
}

void GFXVertexBuffer::Unlock()
{
    if (m_lockPointer && m_lockMode != kLockModeRead && m_deviceBuffer)
    {
        if (GFXDevice* device = GFXDevice::GetActive())
            device->UpdateVertexBufferObject(m_deviceBuffer, m_lockOffset, m_lockSize, m_lockPointer, m_discard);
    }
    m_lockPointer = nullptr;
    m_lockOffset  = 0;
    m_lockSize    = 0;
    m_lockMode    = kLockModeNone;
    m_discard     = 0;
}

bool GFXVertexBuffer::Resize(uint32_t vertexCount)
{
    if (vertexCount == m_vertexCount) return true;
    if (vertexCount == 0)
    {
        FreeData();
        m_vertexCount = 0;
        return true;
    }
    const uint32_t oldSize = ByteSize();
    uint8_t* saved = nullptr;
    if (oldSize && m_data)
    {
        saved = static_cast<uint8_t*>(Memory::Alloc(oldSize, kMemoryTagMeshes, kSourcePath, __LINE__));
        if (!saved) return false;
        std::memcpy(saved, m_data, oldSize);
    }
    FreeData();
    m_vertexCount = vertexCount;
    if (!AllocateData())
    {
        // The old contents are gone; the buffer must not claim vertices it has no data for.
        m_vertexCount = 0;
        if (saved) Memory::Free(saved, oldSize);
        return false;
    }
    if (saved)
    {
        const uint32_t keep = ByteSize() < oldSize ? ByteSize() : oldSize;
        if (Lock(kLockModeWrite, 0, 0, 0))
        {
            std::memcpy(m_lockPointer, saved, keep);
            Unlock();
        }
        Memory::Free(saved, oldSize);
    }
    return true;
}
