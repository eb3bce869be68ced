/*
 * Checks the ocean part of Scene through its public interface: its settings, creation limits, grid
 * layout, reflector, wave spectrum, normal map and height queries. Most tests create a small
 * ocean, overwrite or read its locked vertex buffer through the helpers below, and compare the
 * result with hand-worked numbers. The two water switches in the device capabilities choose
 * between normal and high-quality mode, so a test sets them before it creates an ocean. A new
 * creation replaces the mesh and the reflector, which is why pointers to them are fetched again
 * after each one. The last two tests run on a second fixture with its own kernel and device, for
 * memory totals and real textures.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

namespace
{
// Kept at namespace scope, unlike the other helpers, because tests of both fixtures call it. It
// needs an existing ocean, since it follows the mesh instance without a null check.
GFXVertexBuffer* Vertices(const Scene& s) { return s.GetOceanMeshInstance()->GetMesh()->GetSubset(0)->GetVertexBuffer(); }

// Adds lock-and-copy access to single vertices and indices on top of the kernel fixture. Each
// helper locks and unlocks within one call, so calls can follow one another freely, but none may
// be made while the test itself holds a lock.
class SceneOceanTest : public KernelObjectsTest
{
protected:
    void TearDown() override
    {
        // The switches sit in the device reached through the Kernel singleton, so they are put
        // back while the base fixture's set-up still stands. Otherwise a high-quality setting
        // could leak into the next test.
        HighQuality(false);
        KernelObjectsTest::TearDown();
    }
    // Sets both switches together, because high-quality water needs both: with only one on,
    // creation falls back to normal mode, as the last test shows. An ocean that already exists
    // keeps its vertex format until it is created again.
    static void HighQuality(bool on)
    {
        GFXDeviceCaps& caps      = Kernel::GetInstance().GetGFXDevice()->GetCapsForUpdate();
        caps.highQualityWater[0] = caps.highQualityWater[1] = on ? 1 : 0;
    }
    static GFXIndexBuffer*  Indices(const Scene& s) { return s.GetOceanMeshInstance()->GetMesh()->GetSubset(0)->GetIndexBuffer(); }
    // Component c (n floats) of vertex v.
    static std::vector<float> Read(GFXVertexBuffer* b, uint32_t v, uint32_t c, uint32_t n)
    {
        std::vector<float> out(n);
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // so compile only in functions returning void.
        EXPECT_TRUE(b->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0));
        // Stride and component offset are both in bytes, so the address is the buffer start plus v
        // whole vertices plus the offset. Copying with memcpy avoids any demand on alignment.
        std::memcpy(out.data(), static_cast<uint8_t*>(b->GetLockPointer()) + v * b->GetStride() + b->GetComponentOffset(c),
                    n * sizeof(float));
        b->Unlock();
        return out;
    }
    // Returns the four colour bytes as one integer in the machine's byte order. The tests compare
    // it only with opaque white, 0xFFFFFFFF, where the order makes no difference.
    static uint32_t Color(GFXVertexBuffer* b, uint32_t v)
    {
        uint32_t c;
        EXPECT_TRUE(b->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0));
        std::memcpy(&c, static_cast<uint8_t*>(b->GetLockPointer()) + v * b->GetStride() +
                            b->GetComponentOffset(GFXVertexBuffer::kComponentColor), 4);
        b->Unlock();
        return c;
    }
    // Writes height y (and, with normals, normal nrm) into vertex v.
    static void Write(GFXVertexBuffer* b, uint32_t v, float y, const float* nrm = nullptr)
    {
        // A failed lock leaves only this helper, not the calling test, which carries on with the
        // vertex unchanged.
        ASSERT_TRUE(b->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        uint8_t* p = static_cast<uint8_t*>(b->GetLockPointer()) + v * b->GetStride();
        // The extra 4 bytes step over the float x, so only y changes and x and z keep their grid
        // values.
        std::memcpy(p + b->GetComponentOffset(GFXVertexBuffer::kComponentPosition) + 4, &y, 4);
        // The normal's 12 bytes are three floats. Pass one only for an ocean made in high-quality
        // mode, as the normal-mode vertex format has no normals.
        if (nrm) std::memcpy(p + b->GetComponentOffset(GFXVertexBuffer::kComponentNormal), nrm, 12);
        b->Unlock();
    }
    static uint32_t Index(GFXIndexBuffer* b, uint32_t k)
    {
        EXPECT_TRUE(b->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0));
        const void* d = b->GetLockedData();
        // Index width depends on the grid: 2 bytes at 64 x 64 and 4 bytes at 256 x 256, so the
        // data must be read by the buffer's own size.
        uint32_t    v = b->GetIndexSize() == 2 ? static_cast<const uint16_t*>(d)[k] : static_cast<const uint32_t*>(d)[k];
        b->Unlock();
        return v;
    }
};

TEST_F(SceneOceanTest, SettingsHaveTheirDefaultsAndOutliveTheOcean)
{
    Scene scene;
    // The table is built inside the lambda, so each call reads the scene afresh. The trace label
    // tells which of the three moments a failure belongs to.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const struct
        {
            const char* name;
            float       value, expected;
        } floats[] = {
            {"position x", scene.GetOceanPosition().x, 0.0f},
            {"mean height", scene.GetOceanWavesMeanHeight(), 0.0f},
            {"amplitude", scene.GetOceanWavesAmplitude(), 2.0f},
            {"tiling", scene.GetOceanWavesTiling(), 4.0f},
            {"unit size", scene.GetOceanUnitSize(), 1.0f},
            {"wind x", scene.GetOceanWindDirection()[0], 0.70710677f},
            {"wind z", scene.GetOceanWindDirection()[1], 0.70710677f},
            {"frequency", scene.GetOceanWavesFrequency(), 0.2f},
            {"clock", scene.GetOceanWaveClock(), 0.7853982f},
            {"reflector bias", scene.GetOceanReflectorBias(), 0.0f},
            {"fog density", scene.GetOceanUnderwaterFogDensity(), 0.05f},
            {"normal map tiling", scene.GetOceanNormalMapTiling(), 0.05f},
            {"foam map tiling", scene.GetOceanFoamMapTiling(), 0.25f},
            {"fresnel power", scene.GetOceanFresnelPower(), 8.0f},
            {"fresnel bias", scene.GetOceanFresnelBias(), 0.1f},
            {"reflection noise", scene.GetOceanReflectionNoiseScale(), 0.1f},
            {"refraction noise", scene.GetOceanRefractionNoiseScale(), 0.1f},
            {"colour max distance", scene.GetOceanSurfaceColorMaxDistance(), 1000.0f},
            {"depth attenuation", scene.GetOceanDepthAttenuationFactor(), 0.0f},
            {"reflected objects distance", scene.GetOceanReflectedObjectsMaxSurfaceDistance(), 9999.0f},
        };
        // Compared exactly, not within a tolerance: these are stored constants that no arithmetic
        // should have touched.
        for (const auto& f : floats) EXPECT_EQ(f.value, f.expected) << f.name;
        EXPECT_EQ(scene.GetOceanGridSize(), 128u);
        EXPECT_EQ(scene.GetOceanFlags(), 0u);
        EXPECT_EQ(scene.GetOceanSurfaceColor(), 0xFFFFFF7Fu);
        EXPECT_EQ(scene.GetOceanUnderwaterFogColor(), 0x405060FFu);
        EXPECT_EQ(scene.GetOceanFoamMap(), nullptr);
    };
    check("new");
    // Grid size, unit size and tiling are passed with their default values, so the later checks
    // hold even though creation takes these three as arguments.
    ASSERT_TRUE(scene.CreateOcean(128, 1.0f, 4.0f));
    scene.DestroyOcean(false);
    check("destroyed");
    ASSERT_TRUE(scene.CreateOcean(128, 1.0f, 4.0f));
    scene.Clear();
    EXPECT_FALSE(scene.HasOcean());
    check("cleared");
}

TEST_F(SceneOceanTest, SettersFlattenKeepReferencesAndSwitchTheFramebufferFlag)
{
    Scene scene;
    // Without an ocean only the flag changes; a request equal to the flag does nothing.
    scene.SetOceanUseFramebufferAsRefractionMap(true);
    EXPECT_EQ(scene.GetOceanFlags(), uint16_t(Scene::kOceanFlagFramebufferRefraction));
    // Fog is bit 0x1 and framebuffer refraction is bit 0x2, so both together give 0x3. Clearing
    // the second must leave 0x1, which shows that the setter touches its own bit alone.
    scene.SetOceanFlags(Scene::kOceanFlagFog | Scene::kOceanFlagFramebufferRefraction);
    scene.SetOceanUseFramebufferAsRefractionMap(true);
    EXPECT_EQ(scene.GetOceanFlags(), 0x3u);
    scene.SetOceanUseFramebufferAsRefractionMap(false);
    EXPECT_EQ(scene.GetOceanFlags(), 0x1u);
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    scene.SetOceanUseFramebufferAsRefractionMap(true);
    EXPECT_EQ(scene.GetOceanFlags(), 0x3u);
    scene.SetOceanUseFramebufferAsRefractionMap(false);
    EXPECT_EQ(scene.GetOceanFlags(), 0x1u) << "cleared in normal mode too";

    // The first wave step left heights in the mesh; an amplitude near 0 flattens it at once.
    GFXVertexBuffer* vb = Vertices(scene);
    Write(vb, 20, 0.75f);
    scene.SetOceanWavesAmplitude(1e-7f);
    // The first vertex, the one just raised and the last of the 8 x 8 = 64, so flattening is seen
    // to cover the whole buffer.
    for (uint32_t v : {0u, 20u, 63u})
    {
        EXPECT_EQ(Read(vb, v, GFXVertexBuffer::kComponentPosition, 3)[1], 0.0f);
        EXPECT_EQ(Color(vb, v), 0xFFFFFFFFu);
    }
    // With the default mean height of 0 and a flat mesh, the query has nothing left to add.
    EXPECT_EQ(scene.GetOceanHeight(0.3f, 0.3f), 0.0f);
    // An amplitude that is not tiny leaves the mesh alone.
    Write(vb, 20, 0.75f);
    scene.SetOceanWavesAmplitude(3.0f);
    EXPECT_EQ(Read(vb, 20, GFXVertexBuffer::kComponentPosition, 3)[1], 0.75f);

    HighQuality(true);
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    // Creating again replaced the mesh, so the earlier buffer pointer must not be used any more.
    vb = Vertices(scene);
    // Tilted on purpose, so the check below proves that flattening also resets normals to straight
    // up and not just heights.
    const float tilted[3] = {0.5f, 0.5f, 0.0f};
    Write(vb, 9, 1.0f, tilted);
    scene.SetOceanWavesAmplitude(0.0f);
    EXPECT_EQ(Read(vb, 9, GFXVertexBuffer::kComponentNormal, 3), (std::vector<float>{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(Read(vb, 9, GFXVertexBuffer::kComponentPosition, 3)[1], 0.0f);

    // The foam map: one reference held, the old one given back, kept by a re-creation.
    GFXTexture* first  = VEK_NEW(GFXTexture, kMemoryTagTextures);
    GFXTexture* second = VEK_NEW(GFXTexture, kMemoryTagTextures);
    scene.SetOceanFoamMap(first);
    // Setting the same texture again must not add a reference: the count stays at 2, one for the
    // test and one for the scene.
    scene.SetOceanFoamMap(first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    scene.SetOceanFoamMap(second);
    EXPECT_EQ(first->GetRefCount(), 1u);
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    EXPECT_EQ(scene.GetOceanFoamMap(), second);
    EXPECT_EQ(second->GetRefCount(), 2u);
    // The argument decides about the foam map: true destroys the ocean but keeps the map and its
    // reference, false gives it back.
    scene.DestroyOcean(true);
    EXPECT_EQ(scene.GetOceanFoamMap(), second);
    scene.DestroyOcean(false);
    EXPECT_EQ(scene.GetOceanFoamMap(), nullptr);
    EXPECT_EQ(second->GetRefCount(), 1u);
    // No ocean exists at this point, so this also shows that the scene can hold a foam map without
    // one.
    scene.SetOceanFoamMap(first);
    scene.Clear();
    EXPECT_EQ(first->GetRefCount(), 1u) << "Clear releases the foam map";
    // These drop the test's own references from creation. The counts of 1 checked above mean
    // nobody else holds either texture.
    first->Release();
    second->Release();
}

TEST_F(SceneOceanTest, CreationRefusesBadSizesAndSizesItsBuffers)
{
    Scene scene;
    // Grids from 2048 up would hold more than an ocean may: refused like a bad size, with one
    // warning, before anything is allocated. 1024 is the largest grid made.
    const struct
    {
        uint16_t n;
        bool     made;
        uint32_t indexSize;
        // Sizes that are not powers of two (100 and 0) are refused silently, while powers of two
        // from 2048 up are refused with a warning. Size 1 is accepted although it has a single
        // vertex and no cell.
        bool     warns;
    } cases[] = {{100, false, 0, false},  {0, false, 0, false},   {16384, false, 0, true}, {32768, false, 0, true},
                 {8192, false, 0, true},  {4096, false, 0, true}, {2048, false, 0, true},  {1, true, 0, false},
                 {64, true, 2, false},    {256, true, 4, false},  {1024, true, 4, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("grid " + std::to_string(c.n));
        LogCapture log;
        // Reset for each case, so that the largest allocation read below belongs to this creation
        // alone.
        Memory::ResetLargestAllocation();
        EXPECT_EQ(scene.CreateOcean(c.n, 1.0f, 4.0f), c.made);
        EXPECT_EQ(scene.HasOcean(), c.made);
        size_t warnings = 0;
        for (const LogCapture::Entry& e : log.Entries()) warnings += e.level == 'W';
        EXPECT_EQ(warnings, c.warns ? 1u : 0u);
        EXPECT_EQ(log.ContainsSubstring("Ocean grid size " + std::to_string(c.n)), c.warns);
        if (c.warns)
        {
            // The limit is one byte per vertex, 4,194,304 bytes for 2048. An array of even one
            // float per vertex would be four times that, so a grid allocation made before the
            // refusal would show.
            EXPECT_LT(Memory::GetLargestAllocation(), uint64_t(c.n) * c.n) << "nothing of the grid's size was allocated";
        }
        if (!c.made) continue;
        const uint32_t n = c.n;
        EXPECT_EQ(Vertices(scene)->GetVertexCount(), n * n);
        if (!c.indexSize)
        {
            // A 1 x 1 grid has (1 - 1) * (1 - 1) = 0 cells, so no index buffer is made at all,
            // rather than an empty one.
            EXPECT_EQ(Indices(scene), nullptr);
            continue;
        }
        ASSERT_NE(Indices(scene), nullptr);
        EXPECT_EQ(Indices(scene)->GetIndexCount(), (n - 1) * (n - 1) * 6);
        EXPECT_EQ(Indices(scene)->GetIndexSize(), c.indexSize);
        // The last cell's last triangle ends at (N - 2, N - 2), the corner of the grid's last cell.
        const uint32_t last = (n - 1) * (n - 1) * 6 - 1;
        EXPECT_EQ(Index(Indices(scene), last), n * (n - 2) + (n - 2));
        EXPECT_EQ(Index(Indices(scene), last - 3), n * (n - 1) + (n - 1));
    }
    scene.DestroyOcean(false);

    // A failed allocation fails the creation cleanly, at any point of it.
    for (uint32_t skip = 0; skip < 8; ++skip)
    {
        // Lets skip allocations through and fails the next one, so successive rounds break the
        // creation at successive points.
        Memory::FailNextAllocations(1, skip);
        const bool made = scene.CreateOcean(8, 1.0f, 4.0f);
        // Cancels a failure that was not used up, which happens when the creation needs fewer
        // allocations than were skipped. It must come before the EXPECT, whose message may
        // allocate too.
        Memory::FailNextAllocations(0);
        // Either outcome is accepted as long as the return value and HasOcean agree; a half-built
        // ocean left behind would break this.
        EXPECT_EQ(made, scene.HasOcean()) << "failed allocation " << skip;
    }
    // Failing the very first allocation leaves no doubt about the outcome, so here the refusal
    // itself is required. An ocean from the loop's last round must not survive it either.
    Memory::FailNextAllocations(1, 0);
    EXPECT_FALSE(scene.CreateOcean(8, 1.0f, 4.0f));
    Memory::FailNextAllocations(0);
    EXPECT_FALSE(scene.HasOcean());
}

TEST_F(SceneOceanTest, GridVerticesTrianglesAndFormatByWaterMode)
{
    Scene scene;
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    GFXVertexBuffer* vb = Vertices(scene);
    EXPECT_EQ(vb->GetFormat(), 6u);
    // Border vertices are pushed far out, so the water reaches well past the 8 x 8 square: vertex
    // 0 lies near -20,000 instead of a few units from the centre. Its texture coordinate is -10000
    // / 7, about -1428.57.
    const float far = 10000.0f / 7.0f;
    EXPECT_EQ(Read(vb, 0, GFXVertexBuffer::kComponentPosition, 3)[0], -19998.25f);
    EXPECT_EQ(Read(vb, 0, GFXVertexBuffer::kComponentPosition, 3)[2], -19998.25f);
    EXPECT_FLOAT_EQ(Read(vb, 0, GFXVertexBuffer::kComponentTexCoord0, 2)[0], -far);
    EXPECT_FLOAT_EQ(Read(vb, 0, GFXVertexBuffer::kComponentTexCoord0, 2)[1], -far);
    // Vertex 53 is 6 * 8 + 5, so row 6 and column 5. Measured from the grid's middle at 3.5, its
    // texture coordinates are (5 - 3.5) / 7 and (6 - 3.5) / 7: the column gives the first and the
    // row the second.
    const std::vector<float> p53 = Read(vb, 53, GFXVertexBuffer::kComponentPosition, 3);
    EXPECT_EQ(p53[0], 3.25f);
    EXPECT_EQ(p53[2], 1.5f);
    EXPECT_FLOAT_EQ(Read(vb, 53, GFXVertexBuffer::kComponentTexCoord0, 2)[0], 1.5f / 7.0f);
    EXPECT_FLOAT_EQ(Read(vb, 53, GFXVertexBuffer::kComponentTexCoord0, 2)[1], 2.5f / 7.0f);
    EXPECT_EQ(Color(vb, 53), 0xFFFFFFFFu);
    // Two triangles per cell, (0, 1, 9) and (9, 8, 0), sharing the diagonal from 0 to 9. The next
    // cell starts at vertex 8, so cells advance by row before they advance by column.
    const uint32_t first[12] = {0, 1, 9, 9, 8, 0, 8, 9, 17, 17, 16, 8};
    for (uint32_t k = 0; k < 12; ++k) EXPECT_EQ(Index(Indices(scene), k), first[k]) << "index " << k;

    // The reflector: kind 0x100, outside the scene's table, turned to face up and scaled.
    Object* reflector = scene.GetOceanObject();
    ASSERT_NE(reflector, nullptr);
    EXPECT_TRUE(reflector->HasKind(ObjectAttributes::kTypeReflector));
    // The reflector belongs to the ocean and is reached through GetOceanObject; code that walks
    // the scene's objects by count does not meet it.
    EXPECT_EQ(scene.GetObjectCount(), 0u);
    Quaternion turned;
    // A quarter turn back about the x axis. The expected quaternion is built with the same call,
    // so the test does not depend on how Euler angles are combined.
    turned.SetFromEulerAngles(-1.5707964f, 0.0f, 0.0f);
    const Quaternion& r = reflector->GetTransform().GetRotation();
    EXPECT_FLOAT_EQ(r.x, turned.x);
    EXPECT_FLOAT_EQ(r.w, turned.w);
    EXPECT_EQ(reflector->GetTransform().GetScale().y, 100000.0f);
    EXPECT_EQ(scene.GetOceanNormalMap(), nullptr) << "no normal map in normal mode";

    HighQuality(true);
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    vb = Vertices(scene);
    EXPECT_EQ(vb->GetFormat(), 1u);
    for (uint32_t v : {0u, 27u, 63u}) EXPECT_EQ(Read(vb, v, GFXVertexBuffer::kComponentNormal, 3), (std::vector<float>{0, 1, 0}));
    ASSERT_NE(scene.GetOceanNormalMap(), nullptr);
    ASSERT_NE(scene.GetOceanNormalMapPixels(), nullptr);
    scene.DestroyOcean(false);
    EXPECT_EQ(scene.GetOceanNormalMap(), nullptr);
    EXPECT_EQ(scene.GetOceanObject(), nullptr);
}

TEST_F(SceneOceanTest, ReflectorTakesTheOceanColoursAndItsRenderMaps)
{
    GFXDeviceCaps& caps = Kernel::GetInstance().GetGFXDevice()->GetCapsForUpdate();
    Scene          scene;
    // Set before any ocean exists, so the values seen on the reflector below must have been copied
    // by the creation and not by the setters.
    scene.SetOceanSurfaceColor(0x10203040u);
    scene.SetOceanUnderwaterFogColor(0x50607080u);
    scene.SetOceanUnderwaterFogDensity(0.25f);
    // A refraction map only in high-quality mode, and not when the framebuffer stands in for it.
    const struct
    {
        // The expected column is highQuality and not (useFramebuffer and deviceRefracts). For
        // example, a framebuffer request on a device that cannot refract from it still gets a map,
        // as the fifth case shows.
        bool highQuality, useFramebuffer, deviceRefracts, refractionMap;
    } cases[] = {{false, false, false, false}, {false, true, true, false}, {true, false, false, true},
                 {true, false, true, true},    {true, true, false, true},  {true, true, true, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "high quality " << c.highQuality << ", use framebuffer " << c.useFramebuffer
                                          << ", device refracts " << c.deviceRefracts);
        HighQuality(c.highQuality);
        caps.framebufferRefraction = c.deviceRefracts ? 1 : 0;
        scene.SetOceanFlags(c.useFramebuffer ? Scene::kOceanFlagFramebufferRefraction : 0);
        ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
        ObjectReflectorAttributes* reflector = scene.GetOceanObject()->GetReflectorAttributes();
        ASSERT_NE(reflector, nullptr);
        EXPECT_EQ(reflector->GetReflectionClearColor(), 0x10203040u);
        EXPECT_EQ(reflector->GetRefractionClearColor(), 0x50607080u);
        EXPECT_EQ(reflector->GetRefractionFogColor(), 0x50607080u);
        EXPECT_EQ(reflector->GetRefractionFogDensity(), 0.25f);
        ASSERT_NE(reflector->GetReflectionMap(), nullptr);
        EXPECT_EQ(reflector->GetReflectionMap()->GetRefCount(), 1u) << "only the reflector holds it";
        EXPECT_EQ(reflector->GetRefractionMap() != nullptr, c.refractionMap);
        if (c.refractionMap)
        {
            EXPECT_EQ(reflector->GetRefractionMap()->GetRefCount(), 1u);
        }
    }
    // TearDown resets only the water switches, so this capability has to be put back here.
    caps.framebufferRefraction = 0;

    // The setters reach the reflector while the ocean exists.
    ObjectReflectorAttributes* reflector = scene.GetOceanObject()->GetReflectorAttributes();
    scene.SetOceanSurfaceColor(0xAABBCCDDu);
    scene.SetOceanUnderwaterFogColor(0x01020304u);
    scene.SetOceanUnderwaterFogDensity(0.5f);
    EXPECT_EQ(reflector->GetReflectionClearColor(), 0xAABBCCDDu);
    EXPECT_EQ(reflector->GetRefractionClearColor(), 0x01020304u);
    EXPECT_EQ(reflector->GetRefractionFogColor(), 0x01020304u);
    EXPECT_EQ(reflector->GetRefractionFogDensity(), 0.5f);

    // Using the framebuffer drops the refraction map; leaving it makes a 512 x 512 one, in
    // high-quality mode only.
    HighQuality(true);
    scene.SetOceanFlags(0);
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    reflector = scene.GetOceanObject()->GetReflectorAttributes();
    ASSERT_NE(reflector->GetRefractionMap(), nullptr);
    // The device capability is 0 here, yet the map goes away: the setter acts on the request
    // alone, while creation weighs the capability as well.
    scene.SetOceanUseFramebufferAsRefractionMap(true);
    EXPECT_EQ(reflector->GetRefractionMap(), nullptr);
    EXPECT_EQ(scene.GetOceanFlags(), uint16_t(Scene::kOceanFlagFramebufferRefraction));
    scene.SetOceanUseFramebufferAsRefractionMap(false);
    GFXRenderMap* made = reflector->GetRefractionMap();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRequestedWidth(), 512u);
    EXPECT_EQ(made->GetRequestedHeight(), 512u);
    EXPECT_EQ(made->GetRefCount(), 1u);
    EXPECT_EQ(scene.GetOceanFlags(), 0u);
    scene.SetOceanUseFramebufferAsRefractionMap(false);
    // Compared by pointer, so a map that was needlessly dropped and made again would be noticed.
    EXPECT_EQ(reflector->GetRefractionMap(), made) << "a request equal to the flag does nothing";

    // The ocean is not created again here: the setter reads the switches at the moment of the
    // call, so the same ocean now gets no new map.
    HighQuality(false);
    scene.SetOceanUseFramebufferAsRefractionMap(true);
    EXPECT_EQ(reflector->GetRefractionMap(), nullptr);
    scene.SetOceanUseFramebufferAsRefractionMap(false);
    EXPECT_EQ(reflector->GetRefractionMap(), nullptr) << "no refraction map in normal mode";
    EXPECT_EQ(scene.GetOceanFlags(), 0u);
}

TEST_F(SceneOceanTest, PhillipsSpectrumAndFastSineFollowTheirFormulas)
{
    const float wx = 0.70710677f, wz = 0.70710677f;
    // The vector (0.05, 0.05) is about 0.071 long, below the cut-off. The cases after it cover a
    // wave at right angles to the wind, no wind, and non-finite input; each must give exactly 0
    // and not NaN.
    EXPECT_EQ(Scene::ComputePhillipsSpectrum(0.05f, 0.05f, wx, wz, 2.0f, 1.0f), 0.0f) << "shorter than 0.1";
    EXPECT_EQ(Scene::ComputePhillipsSpectrum(1.0f, -1.0f, wx, wz, 2.0f, 1.0f), 0.0f) << "across the wind";
    EXPECT_EQ(Scene::ComputePhillipsSpectrum(1.0f, 1.0f, 0.0f, 0.0f, 2.0f, 1.0f), 0.0f) << "no wind";
    EXPECT_EQ(Scene::ComputePhillipsSpectrum(INFINITY, 0.0f, wx, wz, 2.0f, 1.0f), 0.0f);
    EXPECT_EQ(Scene::ComputePhillipsSpectrum(NAN, 0.0f, wx, wz, 2.0f, 1.0f), 0.0f);
    for (float kx : {0.3f, 1.5f, -2.0f})
    {
        // lw is wind speed squared over gravity, 9 / 9.81 = 0.917. For kx = 1.5, k is 1.655 and
        // align is -0.906, which gives about 0.177. Align is squared, so waves running with and
        // against the wind get the same energy.
        const float kz = 0.7f, w = 3.0f, k = std::sqrt(kx * kx + kz * kz), lw = w * w / 9.81f;
        const float align    = -(kx * w) / (k * w);
        const float expected = 2.5f * std::exp(-1.0f / ((k * lw) * (k * lw))) / (k * k * k * k) * align * align;
        // The tolerance is relative, with a tiny absolute part so that it does not vanish for
        // results close to 0.
        EXPECT_NEAR(Scene::ComputePhillipsSpectrum(kx, kz, w, 0.0f, 2.0f, 2.5f), expected, 1e-6f * expected + 1e-12f);
    }

    float worst = 0.0f;
    for (int i = -10000; i <= 10000; ++i)
    {
        const float x = 3.1415927f * float(i) / 10000.0f;
        // A parabola through the zeros of the sine, which the next line corrects with weight
        // 0.225. At x = pi / 2 it gives y = 2 - 1 = 1, and the correction then adds nothing. The
        // comparison is exact, so the order of operations in OceanFastSine matters.
        const float y = 1.2732395f * x - 0.4052847f * x * std::fabs(x);
        EXPECT_EQ(Scene::OceanFastSine(x), 0.225f * (y * std::fabs(y) - y) + y);
        worst = std::fmax(worst, std::fabs(Scene::OceanFastSine(x) - std::sin(x)));
    }
    EXPECT_LT(worst, 0.0011f);
    // The lower bound matters as well: it pins the approximation itself, so a more exact sine
    // would fail here.
    EXPECT_GT(worst, 0.00105f);

    // The polar method ends with glibc's 31-bit rand() and gives finite values.
    std::srand(7);
    double sum = 0.0;
    for (int i = 0; i < 2000; ++i)
    {
        const float g = Scene::GaussianRandom();
        ASSERT_TRUE(std::isfinite(g));
        sum += g;
    }
    // For a normal distribution of variance 1, the mean of 2000 draws has a standard error of 1 /
    // sqrt(2000) = 0.022, so 0.1 leaves more than four times that.
    EXPECT_NEAR(sum / 2000.0, 0.0, 0.1);
}

TEST_F(SceneOceanTest, SeededSpectrumRepeatsAndTheWaveStepMakesTheNormalMap)
{
    HighQuality(true);
    Scene scene;
    const uint32_t n = 16;
    // The spectrum draws from rand(), so the seed must be set directly before each creation; any
    // draw in between would shift the whole sequence.
    std::srand(42);
    ASSERT_TRUE(scene.CreateOcean(n, 1.0f, 4.0f));
    // Copied out, because the second creation replaces the array this pointer leads to. There are
    // two floats per grid point, hence n * n * 2.
    const std::vector<float> first(scene.GetOceanInitialSpectrum(), scene.GetOceanInitialSpectrum() + n * n * 2);
    std::srand(42);
    ASSERT_TRUE(scene.CreateOcean(n, 1.0f, 4.0f));
    EXPECT_EQ(std::vector<float>(scene.GetOceanInitialSpectrum(), scene.GetOceanInitialSpectrum() + n * n * 2), first);
    // Guards against a trivial pass, since two spectra of nothing but zeros would be equal too.
    bool energy = false;
    for (float v : first) energy |= v != 0.0f;
    EXPECT_TRUE(energy);
    // (N/2, N/2) is k = 0: no energy.
    EXPECT_EQ(first[2 * (n * (n / 2) + n / 2)], 0.0f);

    // Each mipmap level is the 2 x 2 average of the one before.
    const uint8_t* level = scene.GetOceanNormalMapPixels();
    for (uint32_t side = n; side > 1; side >>= 1)
    {
        // Levels lie back to back at four bytes a texel: the 16 x 16 level takes 1024 bytes and
        // the 8 x 8 one starts right behind it. The loop stops at side 1, which has no level after
        // it.
        const uint8_t* next = level + side * side * 4;
        for (uint32_t y = 0; y < side / 2; ++y)
            for (uint32_t x = 0; x < side / 2; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                {
                    auto at = [&](uint32_t yy, uint32_t xx) { return int(level[(yy * side + xx) * 4 + c]); };
                    const int sum = at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) + at(2 * y + 1, 2 * x + 1);
                    // A difference of 1 lets the average be cut off or rounded: a sum of 511 gives
                    // 127.75, and both 127 and 128 pass. The fourth channel is not compared.
                    EXPECT_NEAR(int(next[(y * side / 2 + x) * 4 + c]), sum / 4.0, 1.0) << side << " " << x << "," << y;
                }
        level = next;
    }
    ASSERT_NE(scene.GetOceanNormalMap(), nullptr);

    // The step clears the pending flag.
    scene.SetOceanWaveStepPending(true);
    scene.ComputeOceanWaves();
    EXPECT_FALSE(scene.IsOceanWaveStepPending());
}

TEST_F(SceneOceanTest, WithoutEnergyTheWaterIsStillAndTheNormalMapFlat)
{
    HighQuality(true);
    const uint32_t n = 16;
    const struct
    {
        const char* name;
        float       tiling, windX, windZ;
    } cases[] = {{"waves tiling 1e6", 1e6f, 0.70710677f, 0.70710677f},
                 {"waves tiling 0", 0.0f, 0.70710677f, 0.70710677f},
                 {"no wind", 4.0f, 0.0f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene;
        // The wind has to be set before creation, because that is when the spectrum is built from
        // it.
        scene.SetOceanWindDirection(c.windX, c.windZ);
        ASSERT_TRUE(scene.CreateOcean(n, 1.0f, c.tiling));
        // Checked ahead of the heights, since a single NaN or infinity in the spectrum would
        // spread through the transform to the other grid points.
        for (uint32_t k = 0; k < n * n * 2; ++k) ASSERT_TRUE(std::isfinite(scene.GetOceanInitialSpectrum()[k]));
        const IFFTransform* heights = scene.GetOceanHeightTransform();
        // Still water reads 0.5 in the transform and not 0, so code using these values must treat
        // 0.5 as the rest level.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) ASSERT_EQ(heights->GetValue(i, j), 0.5f);
        const uint8_t* texel = scene.GetOceanNormalMapPixels();
        ASSERT_NE(texel, nullptr);
        uint32_t texels = 0;
        // Adds up all mipmap levels, 256 + 64 + 16 + 4 + 1 = 341 texels, and ends once the shift
        // takes side to 0.
        for (uint32_t side = n; side >= 1; side >>= 1) texels += side * side;
        for (uint32_t t = 0; t < texels; ++t, texel += 4)
            ASSERT_TRUE(texel[0] == 128 && texel[1] == 128 && texel[2] == 255) << "texel " << t;
    }
}

TEST_F(SceneOceanTest, HeightAndNormalQueriesInterpolateInsideTheSquare)
{
    Scene scene;
    scene.SetOceanWavesMeanHeight(2.0f);
    EXPECT_EQ(scene.GetOceanHeight(0.0f, 0.0f), 2.0f) << "no ocean";
    EXPECT_EQ(scene.GetOceanNormal(0.0f, 0.0f), Vector3(0, 1, 0));
    ASSERT_TRUE(scene.CreateOcean(8, 0.5f, 4.0f));
    scene.SetOceanPosition(Vector3(10.0f, 2.0f, -4.0f));
    GFXVertexBuffer* vb = Vertices(scene);
    // Replaces whatever the first wave step left, on border vertices too, so every expected height
    // follows from the vertex number.
    for (uint32_t v = 0; v < 64; ++v) Write(vb, v, float(v) * 0.01f);
    // Half the side of the square, 4 cells of 0.5. Around the position (10, -4) the mesh answers
    // only for x between 8 and 12 and z between -6 and -2; on the border or outside, the mean
    // height comes back.
    const float e = 4 * 0.5f;
    // Bilinear interpolation reproduces a linear function exactly, so this works for fractional
    // positions as well. At x = 10.25 the offset is 0.25 / 0.5 = half a cell, giving (8 * 4.5 +
    // 4.5) * 0.01 = 0.405 above the mean height.
    auto height   = [](float i, float j) { return (8.0f * i + j) * 0.01f; }; // linear in the vertex index
    const struct
    {
        float x, z, expected;
    } cases[] = {
        {10.0f + e, -4.0f, 2.0f},             // on the border
        {10.0f, -4.0f - e, 2.0f},
        {30.0f, -4.0f, 2.0f},                 // outside
        {10.0f, -4.0f, 2.0f + height(4, 4)},  // the centre is vertex (4, 4)
        {10.25f, -3.75f, 2.0f + height(4.5f, 4.5f)},
        {10.0f - e + 0.001f, -4.0f - e + 0.001f, 2.0f + height(0.002f, 0.002f)},
        // Just inside the far corner the far vertex is the last one, not one past it.
        {10.0f + e - 0.001f, -4.0f + e - 0.001f, 2.0f + height(7.0f, 7.0f)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(scene.GetOceanHeight(c.x, c.z), c.expected, 1e-3f) << c.x << ", " << c.z;
    EXPECT_EQ(scene.GetOceanNormal(10.25f, -3.75f), Vector3(0, 1, 0)) << "format 6 has no normals";

    HighQuality(true);
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    scene.SetOceanPosition(Vector3(0.0f, 0.0f, 0.0f));
    vb                    = Vertices(scene);
    const float a[3]      = {1.0f, 0.0f, 0.0f};
    const float b[3]      = {0.0f, 0.0f, 1.0f};
    // Vertex 36 is (4, 4), the centre of the square, and vertex 44 is (5, 4), one unit further
    // along x. A query at x = 0.5 and z = 0 therefore blends just these two, half and half.
    Write(vb, 8 * 4 + 4, 0.0f, a);
    Write(vb, 8 * 5 + 4, 0.0f, b);
    // Halfway between (4, 4) and (5, 4): the average, not renormalised.
    const Vector3 half = scene.GetOceanNormal(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(half.x, 0.5f);
    EXPECT_FLOAT_EQ(half.y, 0.0f);
    EXPECT_FLOAT_EQ(half.z, 0.5f);
    const float c7[3] = {0.0f, 0.5f, 0.0f};
    // Vertex 63 is (7, 7), the last one. Near the far corner all four blended vertices fall back
    // to it, so its y of 0.5 must return unchanged and not scaled up to length 1.
    Write(vb, 63, 1.0f, c7);
    const Vector3 corner = scene.GetOceanNormal(4.0f - 0.0001f, 4.0f - 0.0001f);
    EXPECT_NEAR(corner.y, 0.5f, 1e-3f);
}

// Adds nothing of its own; it gives the device tests a separate suite. The helpers of
// SceneOceanTest are not available here.
class SceneOceanDeviceTest : public KernelDeviceFixture
{
};

TEST_F(SceneOceanDeviceTest, TheLargestGridMadeHoldsNoMoreThanTheBound)
{
    // High-quality mode holds the most: the normal map's transforms, spectra, pixels and texture
    // besides the grid's arrays and buffers, in memory and on the device.
    GFXDeviceCaps& caps      = kernel.GetGFXDevice()->GetCapsForUpdate();
    caps.highQualityWater[0] = caps.highQualityWater[1] = 1;
    Scene          scene;
    // Adds main and graphics memory, because the bound covers both. Taken before and after the
    // creation, the difference is what the ocean itself holds.
    auto           held   = [] { return uint64_t(Memory::GetUsedBytes()) + Memory::GetGraphicBytes(); };
    const uint64_t before = held();
    ASSERT_TRUE(scene.CreateOcean(1024, 1.0f, 4.0f));
    ASSERT_NE(scene.GetOceanNormalMap(), nullptr);
    const uint64_t ocean = held() - before;
    EXPECT_LE(ocean, Scene::kOceanMaxBytes);
    // Twice the side holds four times as much: beyond the bound, so 2048 is refused rightly.
    EXPECT_GT(4 * ocean, Scene::kOceanMaxBytes);
    LogCapture log;
    // The 1024 ocean still exists at this point, and the refused request removes it: a failed
    // creation does not leave the former ocean in place.
    EXPECT_FALSE(scene.CreateOcean(2048, 1.0f, 4.0f));
    EXPECT_FALSE(scene.HasOcean());
    EXPECT_TRUE(log.ContainsSubstring("Ocean grid size 2048"));
    scene.Clear();
}

TEST_F(SceneOceanDeviceTest, HighQualityModeMakesTheNormalMapTextureWithEveryLevel)
{
    EXPECT_EQ(mesa->Device().GetCaps().oceanNormalMapFormat, GFXTexture::kFormatRGBA) << "four bytes a texel";
    // The ocean reads the kernel's device; the texture is made on the current context.
    GFXDeviceCaps& caps        = kernel.GetGFXDevice()->GetCapsForUpdate();
    caps.oceanNormalMapFormat  = GFXTexture::kFormatRGBA;
    caps.highQualityWater[0] = caps.highQualityWater[1] = 1;
    Scene scene;
    // The two ends of the mipmap rule: side 8 has levels 8, 4, 2 and 1, so four, while side 1 has
    // just itself.
    for (uint16_t n : {8, 1})
    {
        ASSERT_TRUE(scene.CreateOcean(n, 1.0f, 4.0f));
        GFXTexture* map = scene.GetOceanNormalMap();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetWidth(), n);
        EXPECT_EQ(map->GetHeight(), n);
        EXPECT_EQ(map->GetMipCount(), n == 8 ? 4u : 1u);
    }
    // Only one of the two switches: the normal mode, without a normal map.
    caps.highQualityWater[1] = 0;
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    EXPECT_EQ(scene.GetOceanNormalMap(), nullptr);
    EXPECT_EQ(Vertices(scene)->GetFormat(), 6u);
    scene.Clear();
}
} // namespace
