#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Graphics/GFXIndexBuffer";
}

GFXIndexBuffer::GFXIndexBuffer()
    : m_indexCount(0), m_drawCount(0), m_drawLimit(0), m_indexSize(4), m_usage(0), m_lockMode(kLockModeNone),
      m_lockDiscard(0), m_data(nullptr), m_lockedData(nullptr), m_lockOffset(0), m_lockSize(0), m_creationFlags(0),
      m_deviceBuffer(0)
{
    Kernel::GetInstance().RegisterIndexBuffer(this);
}

GFXIndexBuffer::~GFXIndexBuffer()
{
    FreeStorage();
    Kernel::GetInstance().UnregisterIndexBuffer(this);
}

bool GFXIndexBuffer::CreateEmpty(GFXIndexBuffer*& buffer)
{
    buffer = VEK_NEW(GFXIndexBuffer, kMemoryTagMeshes);
    if (!buffer)
    {
        Log::Error(kLogChannelRendering, "Not enough memory to allocate index buffer");
        return false;
    }
    return true;
}

bool GFXIndexBuffer::Create(uint8_t indexSize, uint8_t usage, uint32_t creationFlags, uint32_t indexCount,
                            GFXIndexBuffer*& buffer)
{
    if (!CreateEmpty(buffer)) return false;
    buffer->m_indexSize     = indexSize;
    buffer->m_usage         = usage;
    buffer->m_creationFlags = creationFlags;
    buffer->m_indexCount = buffer->m_drawCount = buffer->m_drawLimit = indexCount;
    return buffer->AllocateStorage();
}

bool GFXIndexBuffer::AllocateStorage()
{
    const uint32_t size = ByteSize();
    if (size)
    {
        m_data = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagMeshes, kSourcePath, __LINE__));
        if (!m_data)
        {
            Log::Error(kLogChannelRendering, "Not enough memory to allocate Index buffer data");
            return false;
        }
        std::memset(m_data, 0, size);
    }
    CreateDeviceBuffer(false); // a refusal leaves the copy in memory to draw from
    return true;
}

void GFXIndexBuffer::FreeStorage()
{
    if (m_data) Memory::Free(m_data, ByteSize());
    m_data       = nullptr;
    m_lockedData = nullptr;
    DestroyDeviceBuffer();
}

bool GFXIndexBuffer::CreateDeviceBuffer(bool upload)
{
    GFXDevice* device = GFXDevice::GetActive();
    if (!device || !device->CreateIndexBufferObject(m_deviceBuffer, m_indexSize, ByteSize(), m_usage, m_creationFlags))
        return false;
    Memory::AddGraphicBlock(kMemoryTagMeshes, ByteSize());
    if (upload && Lock(kLockModeWrite, 0, 0, 0)) Unlock();
    return true;
}

void GFXIndexBuffer::DestroyDeviceBuffer()
{
    if (!m_deviceBuffer) return;
    if (GFXDevice* device = GFXDevice::GetActive()) device->DestroyIndexBufferObject(m_deviceBuffer);
    m_deviceBuffer = 0;
    Memory::RemoveGraphicBlock(kMemoryTagMeshes, ByteSize());
}

bool GFXIndexBuffer::Lock(uint8_t mode, uint32_t first, uint32_t count, uint8_t discard)
{
    if (m_indexCount == 0) Log::Warning(kLogChannelDebug, "Locking an empty index buffer");
    m_lockOffset = first * m_indexSize;
    m_lockSize   = (count == 0 ? m_indexCount : count) * m_indexSize;
    if (m_lockSize == 0 || !m_data)
    {
        m_lockedData = nullptr;
        return false;
    }
    m_lockDiscard = discard;
    m_lockMode    = mode;
    m_lockedData  = m_data + m_lockOffset;
    return true;
}

void GFXIndexBuffer::Unlock()
{
    if (m_lockedData && m_lockMode != kLockModeRead) UploadLockedRange();
    m_lockSize    = 0;
    m_lockMode    = kLockModeNone;
    m_lockDiscard = 0;
    m_lockedData  = nullptr;
    m_lockOffset  = 0;
}

bool GFXIndexBuffer::UploadLockedRange()
{
    GFXDevice* device = GFXDevice::GetActive();
    if (!m_deviceBuffer || !device) return false;
    return device->UpdateIndexBufferObject(m_deviceBuffer, m_lockOffset, m_lockSize, m_lockedData, m_lockDiscard);
}
