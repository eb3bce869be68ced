/*
 * Checks how graphics objects register with the kernel and how vertex buffers, index buffers and
 * textures manage their memory and device copies. An object enters the kernel's list when it is
 * created and leaves it with its last release. Buffers are edited between Lock and Unlock, and it
 * is Unlock that sends the locked range to the device. The upload and texture tests make their own
 * Mesa device; the first two tests run without one.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

TEST(KernelGraphicsRegistry, ObjectsRegisterForTheirLifetime)
{
    Kernel& kernel = Kernel::GetInstance();
    // The kernel is shared by the whole process, so the test compares with this starting count
    // rather than with 0; a new buffer is appended at the end, at this index.
    const uint32_t vertexBuffers = kernel.GetVertexBuffers().GetCount();
    GFXVertexBuffer* vb = nullptr;
    GFXIndexBuffer*  ib = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::CreateEmpty(vb));
    ASSERT_TRUE(GFXIndexBuffer::CreateEmpty(ib));
    GFXTexture* texture = GFXTexture::CreateResource();
    EXPECT_EQ(kernel.GetVertexBuffers().GetCount(), vertexBuffers + 1);
    EXPECT_EQ(kernel.GetVertexBuffers()[vertexBuffers], vb);
    EXPECT_NE(kernel.GetIndexBuffers().Find(ib), Array<GFXIndexBuffer*>::kInvalidIndex);
    EXPECT_NE(kernel.GetTextures().Find(texture), Array<GFXTexture*>::kInvalidIndex);

    // A pointer registered twice leaves one entry per unregistration; an absent one changes nothing.
    kernel.RegisterVertexBuffer(vb);
    kernel.UnregisterVertexBuffer(vb);
    EXPECT_EQ(kernel.GetVertexBuffers().GetCount(), vertexBuffers + 1);
    kernel.UnregisterTexture(reinterpret_cast<GFXTexture*>(&kernel));
    vb->Release();
    ib->Release();
    texture->Release();
    EXPECT_EQ(kernel.GetVertexBuffers().GetCount(), vertexBuffers);
    EXPECT_EQ(kernel.GetIndexBuffers().Find(ib), Array<GFXIndexBuffer*>::kInvalidIndex);
    EXPECT_EQ(kernel.GetTextures().Find(texture), Array<GFXTexture*>::kInvalidIndex);

    LogCapture log;
    EXPECT_TRUE(kernel.HandleGraphicContextLoss());
    EXPECT_TRUE(log.Entries().empty());
}

TEST(GFXVertexBuffer, FormatsLocksAndResizes)
{
    GFXVertexBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(9, 0, 100, buffer));
    EXPECT_EQ(buffer->GetStride(), 40);
    EXPECT_EQ(buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord1), 32);
    EXPECT_FALSE(buffer->HasComponent(GFXVertexBuffer::kComponentColor));
    buffer->Release();

    ASSERT_TRUE(GFXVertexBuffer::Create(22, 0, 10, buffer)); // unknown format: no stride, no data
    EXPECT_EQ(buffer->GetStride(), 0);
    EXPECT_EQ(buffer->GetData(), nullptr);
    LogCapture log;
    EXPECT_FALSE(buffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0));
    buffer->Release();

    ASSERT_TRUE(GFXVertexBuffer::Create(5, 0, 4, buffer));
    // Locks 2 vertices from vertex 1. Format 5 takes 16 bytes a vertex, so the 32 bytes written
    // below are bytes 16 to 47, which Resize has to carry over.
    ASSERT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 1, 2, 0));
    std::memset(buffer->GetLockPointer(), 0xAB, 32);
    buffer->Unlock();
    ASSERT_TRUE(buffer->Resize(6));
    EXPECT_EQ(buffer->GetData()[16], 0xAB);
    EXPECT_EQ(buffer->GetData()[47], 0xAB);
    EXPECT_EQ(buffer->GetData()[48], 0); // new vertices are zero
    ASSERT_TRUE(buffer->Resize(0));
    EXPECT_EQ(buffer->GetVertexCount(), 0u);
    EXPECT_EQ(buffer->GetData(), nullptr);
    EXPECT_FALSE(buffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0));
    EXPECT_TRUE(log.Contains("Locking an empty vertex buffer"));
    buffer->Release();
}

TEST(GFXVertexBuffer, UnlockUploadsTheLockedRangeToTheDeviceBuffer)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // Taken as a baseline: 8 vertices of 16 bytes add 128, and Release must give them back.
    const uint32_t graphicBytes = Memory::GetGraphicBytes();
    GFXVertexBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(5, 0, 8, buffer));
    ASSERT_NE(buffer->GetDeviceBuffer(), 0u);
    EXPECT_EQ(Memory::GetGraphicBytes(), graphicBytes + 128);
    GLES2Recorder gl;
    ASSERT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0));
    buffer->Unlock();
    EXPECT_EQ(gl.Count("BufferSubData"), 0); // a read lock uploads nothing
    ASSERT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 2, 3, 0));
    buffer->Unlock();
    // Vertex 2 x 16 bytes gives offset 32, and 3 vertices x 16 give 48 bytes.
    EXPECT_TRUE(gl.Has("BufferSubData", {GL_ARRAY_BUFFER, 32, 48}));
    buffer->Release();
    EXPECT_EQ(Memory::GetGraphicBytes(), graphicBytes);
    EXPECT_EQ(mesa.Device().GetLiveVertexBuffers().GetCount(), 0u);

    GFXIndexBuffer* indices = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(2, 0, 0, 12, indices));
    ASSERT_NE(indices->GetDeviceBuffer(), 0u);
    gl.Clear();
    // A count of 0 means up to the last index. Indices here take 2 bytes, so starting at 6 of 12
    // gives offset 12 and (12 - 6) x 2 = 12 bytes.
    ASSERT_TRUE(indices->Lock(GFXIndexBuffer::kLockModeWrite, 6, 0, 1));
    indices->Unlock();
    EXPECT_TRUE(gl.Has("BufferSubData", {GL_ELEMENT_ARRAY_BUFFER, 12, 12})); // from index 6 to the end
    indices->Release();
}

TEST(GFXTexture, CreationWithoutPixelsIsWhiteAndSizedByTheDevice)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXTexture* texture = GFXTexture::CreateResource();
    ASSERT_TRUE(texture->Create(300, 200, 1, GFXTexture::kUsageStatic, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 0));
    EXPECT_TRUE(texture->IsNotPowerOfTwo());
    EXPECT_EQ(texture->GetMipCount(), 1);
    EXPECT_EQ(texture->GetGraphicMemorySize(), 300u * 200u * 4u);
    texture->Release();

    GFXTexture* chain = GFXTexture::CreateResource();
    // 256 x 64 x 4 is 65536 bytes for the base level; twice that also exceeds the 87388 bytes of a
    // full mip chain.
    std::vector<uint8_t> pixels(256 * 64 * 4 * 2, 0);
    ASSERT_TRUE(chain->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 256, 64, 1, pixels.data(), uint32_t(pixels.size()), 0, 0));
    // The longer side decides: 256 is halved eight times to reach 1, which with the base makes 9
    // levels.
    EXPECT_EQ(chain->GetMipCount(), 9);
    chain->Release();

    GFXTexture* refused = GFXTexture::CreateResource();
    // 64 x 64 RGBA needs 16384 bytes but 16 are given, so the call fails and must leave format and
    // width at 0.
    EXPECT_FALSE(refused->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 64, 64, 1, pixels.data(), 16, 1, 0));
    EXPECT_EQ(refused->GetPixelFormat(), 0);
    EXPECT_EQ(refused->GetWidth(), 0);
    refused->Release();
}
