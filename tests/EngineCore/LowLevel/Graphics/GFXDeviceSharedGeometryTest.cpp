/*
 * Checks the geometry and textures a device makes once and shares between draws: growing dynamic
 * buffers, cached rectangles and discs, built-in textures and sample vectors. Apart from the
 * sample vectors, which need no more than a constructed device, the tests run on a Mesa device of
 * their own. Vertices are read from the buffers' data in memory and texels are read back from the
 * device. Buffers are also counted in the Kernel's list, which outlives the devices, so a test can
 * tell a released buffer from a forgotten one. Random is global too, and the tests use its seeds
 * to show that making these resources neither depends on them nor changes them.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLTestProgram.h"
#include "support/MesaDevice.h"

namespace
{
// Finds a component by bytes, vertex times stride plus offset, and reads it as floats. It suits
// float components only, so the packed colour is copied out separately.
const float* VertexFloats(const GFXVertexBuffer* buffer, uint32_t vertex, int8_t offset)
{
    return reinterpret_cast<const float*>(buffer->GetData() + vertex * buffer->GetStride() + offset);
}
}

// Each kind grows by its own step when a request does not fit: 2D vertices by 1024 (1000 becomes
// 2024), lines by 256 (256 becomes 512), trails to just the number asked for.
TEST(GFXDeviceSharedGeometry, DynamicBuffersGrowByTheirSteps)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    ASSERT_TRUE(device.Reserve2DVertices(1000));
    GFXVertexBuffer* buffer = device.GetDynamicBuffer(GFXDevice::kDynamic2D);
    EXPECT_EQ(buffer->GetVertexCount(), 1000u);
    EXPECT_EQ(buffer->GetFormat(), 20);
    ASSERT_TRUE(device.Reserve2DVertices(1001));
    // Fetched again after growing, because the pointer taken above need not be the current buffer
    // any more.
    EXPECT_EQ(device.GetDynamicBuffer(GFXDevice::kDynamic2D)->GetVertexCount(), 2024u);
    // A request equal to the present size fits and must not grow the buffer.
    EXPECT_TRUE(device.Reserve2DVertices(2024));
    EXPECT_EQ(device.GetDynamicBuffer(GFXDevice::kDynamic2D)->GetVertexCount(), 2024u);

    ASSERT_TRUE(device.ReserveDynamicVertices(256));
    ASSERT_TRUE(device.ReserveDynamicVertices(300));
    EXPECT_EQ(device.GetDynamicBuffer(GFXDevice::kDynamicLine)->GetVertexCount(), 512u);
    ASSERT_TRUE(device.ReserveTrailVertices(10));
    ASSERT_TRUE(device.ReserveTrailVertices(11));
    EXPECT_EQ(device.GetDynamicBuffer(GFXDevice::kDynamicTrail)->GetVertexCount(), 11u);

    // Quads get the texture-coordinate pattern on whole quads only; skinning vertices are white.
    ASSERT_TRUE(device.ReserveQuadVertices(8));
    const GFXVertexBuffer* quads = device.GetDynamicBuffer(GFXDevice::kDynamicQuad);
    const int8_t uv = quads->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
    EXPECT_EQ(VertexFloats(quads, 2, uv)[0], 1.0f);
    EXPECT_EQ(VertexFloats(quads, 5, uv)[1], 1.0f);
    EXPECT_EQ(VertexFloats(quads, 7, uv)[0], 0.0f); // the unfinished quad is left empty
    ASSERT_TRUE(device.ReserveSkinningVertices(2));
    const GFXVertexBuffer* skin = device.GetDynamicBuffer(GFXDevice::kDynamicSkinning);
    uint32_t color = 0;
    // One stride in, so this is the colour of the second and last vertex.
    std::memcpy(&color, skin->GetData() + skin->GetStride() + skin->GetComponentOffset(GFXVertexBuffer::kComponentColor), 4);
    EXPECT_EQ(color, 0xFFFFFFFFu);
}

// The four numbers are the corner and the size of a texture rectangle. Equal numbers return the
// same buffer, and a rectangle reaching outside 0 to 1 returns null.
TEST(GFXDeviceSharedGeometry, RectanglesAreCachedAndChecked)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXVertexBuffer* unit = device.GetRectangleVertexBuffer(0, 0, 1, 1);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(device.GetRectangleVertexBuffer(0, 0, 1, 1), unit);
    EXPECT_EQ(unit->GetVertexCount(), 5u);
    GFXVertexBuffer* part = device.GetRectangleVertexBuffer(0.25f, 0.5f, 0.5f, 0.25f);
    ASSERT_NE(part, nullptr);
    EXPECT_NE(part, unit);
    const int8_t uv = part->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
    // The far corner is corner plus size: 0.25 + 0.5 across and 0.5 + 0.25 down, both 0.75.
    EXPECT_EQ(VertexFloats(part, 2, uv)[0], 0.75f);
    EXPECT_EQ(VertexFloats(part, 2, uv)[1], 0.75f);
    // 0.5 + 0.5001 is just over 1, so even a small excess is refused.
    EXPECT_EQ(device.GetRectangleVertexBuffer(0.5f, 0, 0.5001f, 1), nullptr);
    EXPECT_EQ(device.GetRectangleVertexBuffer(-0.1f, 0, 0.5f, 1), nullptr);
}

TEST(GFXDeviceSharedGeometry, DiscsAreKeyedByEveryParameter)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXVertexBuffer* eight = device.GetDiscVertexBuffer(0, 0, 1, 1, 8);
    ASSERT_NE(eight, nullptr);
    // Eight segments need a centre, eight rim vertices and a repeat of the first one: 10. Sixteen
    // need 18.
    EXPECT_EQ(eight->GetVertexCount(), 10u);
    EXPECT_EQ(device.GetDiscVertexBuffer(0, 0, 1, 1, 8), eight);
    GFXVertexBuffer* sixteen = device.GetDiscVertexBuffer(0, 0, 1, 1, 16);
    ASSERT_NE(sixteen, nullptr);
    EXPECT_EQ(sixteen->GetVertexCount(), 18u);
    // Rectangles whose coordinates differ below any hash step are still different discs.
    GFXVertexBuffer* nudged = device.GetDiscVertexBuffer(0.00001f, 0, 0.5f, 0.5f, 8);
    EXPECT_NE(nudged, eight);
    EXPECT_NE(nudged, device.GetDiscVertexBuffer(0, 0, 0.5f, 0.5f, 8));
    // A disc without segments is refused.
    EXPECT_EQ(device.GetDiscVertexBuffer(0, 0, 1, 1, 0), nullptr);

    const int8_t position = eight->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
    // Vertex 0 is the centre at 0.5 and the rim has a radius of 0.5, so the vertex at angle 0 lies
    // at x = 1.
    EXPECT_EQ(VertexFloats(eight, 0, position)[0], 0.5f);
    EXPECT_FLOAT_EQ(VertexFloats(eight, 1, position)[0], 1.0f);                         // angle 0
    EXPECT_FLOAT_EQ(VertexFloats(eight, 9, position)[0], VertexFloats(eight, 1, position)[0]); // closes the fan
}

// Runs the same check on both caches through a pair of functions. The cache's own count shows that
// it stays at its cap, and the Kernel's count shows that evicted buffers are really released.
TEST(GFXDeviceSharedGeometry, RectangleAndDiscCachesReleaseTheLeastRecentlyUsed)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    const Array<GFXVertexBuffer*>& live = Kernel::GetInstance().GetVertexBuffers();
    struct Kind
    {
        const char* name;
        std::function<GFXVertexBuffer*(uint32_t)> get; // the i-th distinct texture rectangle
        std::function<uint32_t()>                 count;
    };
    const Kind kinds[] = {
        {"rectangles", [&](uint32_t i) { return device.GetRectangleVertexBuffer(float(i) / 4096.0f, 0, 0.5f, 0.5f); },
         [&] { return device.GetCachedRectangleCount(); }},
        {"discs", [&](uint32_t i) { return device.GetDiscVertexBuffer(float(i) / 4096.0f, 0, 0.5f, 0.5f, 8); },
         [&] { return device.GetCachedDiscCount(); }},
    };
    const uint32_t cap = GFXDevice::kMaxCachedShapes;
    for (const Kind& k : kinds)
    {
        // Taken anew for each kind, because the rectangles are still cached when the discs are
        // counted.
        const uint32_t before = live.GetCount();
        GFXVertexBuffer* first = k.get(0);
        ASSERT_NE(first, nullptr) << k.name;
        for (uint32_t i = 1; i < cap; ++i) ASSERT_NE(k.get(i), nullptr) << k.name << " " << i;
        EXPECT_EQ(k.count(), cap) << k.name;
        EXPECT_EQ(live.GetCount(), before + cap) << k.name;
        // Three caches' worth of new ones, the first used again between them: it is never the
        // oldest, so it stays while the others make room.
        for (uint32_t i = cap; i < 4 * cap; ++i)
        {
            // The lookup itself marks the first shape as used. A different pointer would mean that
            // it was evicted and made again.
            ASSERT_EQ(k.get(0), first) << k.name << " " << i;
            ASSERT_NE(k.get(i), nullptr) << k.name << " " << i;
        }
        EXPECT_EQ(k.count(), cap) << k.name;
        EXPECT_EQ(live.GetCount(), before + cap) << k.name << ": released buffers are gone";
    }
}

TEST(GFXDeviceSharedGeometry, BuiltInTexturesHaveTheirPixels)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXTexture* builtin = device.GetBuiltinTexture();
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->GetWidth(), 8);
    for (uint8_t byte : GLTestProgram::ReadTexture(builtin->GetDeviceImage(), 8, 8)) ASSERT_EQ(byte, 0xFF);

    // Making the texture uses the global generator, so the seed has to be the same afterwards or
    // later random numbers would depend on when the texture was made.
    const int32_t seed = Random::GetSeed();
    ASSERT_TRUE(device.GetRandomDirectionTexture());
    EXPECT_EQ(Random::GetSeed(), seed);
    GFXTexture* random = device.GetRandomDirectionTextureObject();
    const std::vector<uint8_t> first = GLTestProgram::ReadTexture(random->GetDeviceImage(), 16, 16);
    for (size_t i = 0; i < first.size(); i += 4)
    {
        EXPECT_EQ(first[i + 2], 127);
        EXPECT_EQ(first[i + 3], 0);
        // Red and green hold a unit direction around 127.
        const float x = (first[i] - 127.0f) / 127.0f, y = (first[i + 1] - 127.0f) / 127.0f;
        // Rounding to bytes moves each component by up to about 1/127, which the tolerance covers.
        EXPECT_NEAR(std::sqrt(x * x + y * y), 1.0f, 0.03f);
    }
    ASSERT_TRUE(device.GetLightPassResources());
    const std::vector<uint8_t> grey = GLTestProgram::ReadTexture(device.GetLightPassTexture(1)->GetDeviceImage(), 32, 32);
    EXPECT_EQ(grey[0], 0);                 // row 0
    // A row is 32 texels of 4 bytes, so row 1 starts at byte 128.
    EXPECT_EQ(grey[32 * 4 + 0], 127);      // row 1
    EXPECT_EQ(grey[32 * 4 + 3], 255);

    // Another device makes the same random texture.
    Random::SetSeed(12345);
    mesa.Device().Shutdown();
    MesaDevice other;
    ASSERT_TRUE(other.IsValid());
    ASSERT_TRUE(other.Device().GetRandomDirectionTexture());
    EXPECT_EQ(GLTestProgram::ReadTexture(other.Device().GetRandomDirectionTextureObject()->GetDeviceImage(), 16, 16), first);
}

// The vectors are filled in the constructor. The second device is built from another seed, and its
// vectors still match the first one's bit for bit.
TEST(GFXDeviceSharedGeometry, SampleVectorsAreTheSameOnEveryRun)
{
    Random::SetSeed(99);
    Random::SetGaussianSeed(77);
    GFXDevice a;
    // Both generators, uniform and Gaussian, keep their seeds through the construction.
    EXPECT_EQ(Random::GetSeed(), 99);
    EXPECT_EQ(Random::GetGaussianSeed(), 77u);
    Random::SetSeed(5);
    GFXDevice b;
    for (uint32_t i = 0; i < GFXDevice::kSampleVectorCount; ++i)
    {
        EXPECT_EQ(std::memcmp(a.GetSampleVector(i), b.GetSampleVector(i), 4 * sizeof(float)), 0) << i;
        EXPECT_EQ(a.GetSampleVector(i)[3], 0.0f);
        EXPECT_GE(a.GetSampleVector(i)[2], 0.0f); // c lies in 0.5 .. 1 before scaling
    }
}

TEST(GFXDeviceSharedGeometry, ShutdownReleasesTheSharedBuffers)
{
    const uint32_t before = Kernel::GetInstance().GetVertexBuffers().GetCount();
    {
        // The inner scope ends the device's life before the final counts are taken.
        MesaDevice mesa;
        ASSERT_TRUE(mesa.IsValid());
        GFXDevice& device = mesa.Device();
        ASSERT_TRUE(device.Reserve2DVertices(10));
        ASSERT_NE(device.GetRectangleVertexBuffer(0, 0, 1, 1), nullptr);
        ASSERT_NE(device.GetDiscVertexBuffer(0, 0, 1, 1, 4), nullptr);
        // One buffer each for the 2D vertices, the rectangle and the disc; starting the device
        // adds none.
        EXPECT_EQ(Kernel::GetInstance().GetVertexBuffers().GetCount(), before + 3);
    }
    EXPECT_EQ(Kernel::GetInstance().GetVertexBuffers().GetCount(), before);
    // An absolute count, so it also needs every earlier test in the process to have released its
    // textures.
    EXPECT_EQ(Kernel::GetInstance().GetTextures().GetCount(), 0u);
}
