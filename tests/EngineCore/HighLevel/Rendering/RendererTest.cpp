/*
 * Checks what a Renderer owns from construction to destruction: its default settings,
 * sub-renderers, helper materials and meshes, and batch buffers. Most checks read the fixture's
 * renderer, while tests that need other conditions during construction build a second one on the
 * same device. Such a test first changes state outside the renderer, namely a device capability
 * flag or the allocation failure counter, then constructs, and puts that state back before its
 * assertions. Leaks are found by comparing the factory's count of unnamed resources before and
 * after a renderer's life.
 */
#include <algorithm>
#include <new>
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/Rendering/ReflectionPrepass.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Rendering/RendererOverlay.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "RendererFixture.h"

namespace
{
// Adds nothing to the fixture; it only gives these tests their own suite name. The unnamed
// namespace keeps the class local to this source, so another test source may reuse the name.
class RendererTest : public RendererFixture
{
};
}

TEST_F(RendererTest, ConstructionStoresTheDefaults)
{
    for (const Plane& plane : renderer->GetFrustum().planes)
    {
        EXPECT_EQ(plane.a, 0.0f);
        EXPECT_EQ(plane.b, 1.0f);
        EXPECT_EQ(plane.c, 0.0f);
        EXPECT_EQ(plane.d, 0.0f);
    }
    EXPECT_EQ(renderer->GetBatchVertexCapacity(), 2048u);
    EXPECT_EQ(renderer->GetBatchIndexCapacity(), 2048u);
    EXPECT_EQ(renderer->GetMaxBatchVertices(), 32u);
    EXPECT_EQ(renderer->GetMaxBatchIndices(), 32u);
    EXPECT_EQ(renderer->GetDefaultClearColor(), 0x000000FFu);
    EXPECT_EQ(renderer->GetRuntimeBatching(), 1);
    EXPECT_EQ(renderer->GetSoftParticles(), 0);
    EXPECT_EQ(renderer->GetLowResolutionParticles(), 0);
    EXPECT_EQ(renderer->GetHeightFogDensityFactor(), 1.0f);
    EXPECT_EQ(renderer->GetRenderMode(), 0);
    EXPECT_EQ(renderer->GetStereoMode(), 0u);
    EXPECT_EQ(renderer->GetScene(), nullptr);
    EXPECT_EQ(renderer->GetDevice(), device);

    // The six mesh, particle and trail lists start with room; the curve list does not.
    Array<RenderItem>* lists[] = {&renderer->GetOpaqueList(),   &renderer->GetTransparentList(),
                                  &renderer->GetBehindSurfaceParticleList(), &renderer->GetParticleList(),
                                  &renderer->GetBehindSurfaceTrailList(),    &renderer->GetTrailList()};
    for (Array<RenderItem>* list : lists)
    {
        EXPECT_TRUE(list->IsEmpty());
        // A lower bound, so an array that rounds its reserved room up still passes.
        EXPECT_GE(list->GetCapacity(), 128u);
    }
    EXPECT_TRUE(renderer->GetCurveList().IsEmpty());
    EXPECT_EQ(renderer->GetCurveList().GetCapacity(), 0u);

    // Every sub-renderer exists and knows its owner.
    ASSERT_NE(renderer->GetOverlay(), nullptr);
    ASSERT_NE(renderer->GetShadowManager(), nullptr);
    ASSERT_NE(renderer->GetHUDRenderer(), nullptr);
    ASSERT_NE(renderer->GetDebugDisplay(), nullptr);
    ASSERT_NE(renderer->GetReflectionPrepass(), nullptr);
    // The back pointers are read only after the asserts above, because a failed assert ends the
    // test before a null sub-renderer is dereferenced.
    EXPECT_EQ(renderer->GetOverlay()->GetRenderer(), renderer);
    EXPECT_EQ(renderer->GetShadowManager()->GetRenderer(), renderer);
    EXPECT_EQ(renderer->GetHUDRenderer()->GetRenderer(), renderer);
    EXPECT_EQ(renderer->GetDebugDisplay()->GetRenderer(), renderer);
    EXPECT_EQ(renderer->GetReflectionPrepass()->GetRenderer(), renderer);
}

TEST_F(RendererTest, HelperResourcesFollowTheirSetUp)
{
    GFXMaterial* def = renderer->GetDefaultMaterial();
    GFXMaterial* outline = renderer->GetOutlineMaterial();
    GFXMaterial* sky = renderer->GetSkyBoxMaterial();
    ASSERT_TRUE(def && outline && sky);
    ASSERT_TRUE(renderer->GetHelperMaterial3() && renderer->GetHelperMaterial4() && renderer->GetSurfaceMaterial());
    // A fresh material from the same factory serves as the reference for untouched properties, so
    // a change of the factory's defaults does not break the comparisons below. The test holds its
    // own reference to it and gives that back at the end.
    GFXMaterial& plain =
        *static_cast<GFXMaterial*>(kernel.GetResourceFactory()->CreateTemporaryResource(kResourceTypeMaterial));

    // Colours are packed with red in the highest byte and alpha in the lowest, so 0xFF00FFFF is
    // red 255, green 0, blue 255, alpha 255. Emissive is set on this material, while its ambient
    // colour and flags stay at the defaults.
    EXPECT_EQ(def->GetEmissive(), 0xFF00FFFFu);
    EXPECT_EQ(def->GetAmbient(), plain.GetAmbient());
    EXPECT_EQ(def->GetFlags(), plain.GetFlags());
    EXPECT_EQ(outline->GetAmbient(), 0x000000FFu);
    EXPECT_EQ(outline->GetDiffuse(), 0x000000FFu);
    EXPECT_EQ(outline->GetEmissive(), plain.GetEmissive());

    // Mid-grey emissive with black ambient, diffuse and specular leaves the emissive term as the
    // only one of these that is not black.
    EXPECT_EQ(sky->GetEmissive(), 0x7F7F7FFFu);
    EXPECT_EQ(sky->GetAmbient(), 0x000000FFu);
    EXPECT_EQ(sky->GetDiffuse(), 0x000000FFu);
    EXPECT_EQ(sky->GetSpecular(), 0x000000FFu);
    EXPECT_EQ(sky->GetTextureAddressingMode(), 1);
    EXPECT_EQ(sky->GetTextureFilteringMode(), 4);
    EXPECT_EQ(sky->GetType(), 1);
    // The flags are masked one by one, so other bits may change without failing the test. Without
    // depth writes the sky cannot hide geometry drawn after it, and two-sided faces stay visible
    // from inside the box.
    EXPECT_EQ(sky->GetFlags() & GFXMaterial::kFlagWriteDepth, 0u);
    EXPECT_EQ(sky->GetFlags() & GFXMaterial::kFlagReceiveFog, 0u);
    EXPECT_NE(sky->GetFlags() & GFXMaterial::kFlagTwoSided, 0u);

    // The three others are left as any new material.
    for (GFXMaterial* m : {renderer->GetHelperMaterial3(), renderer->GetHelperMaterial4(), renderer->GetSurfaceMaterial()})
    {
        EXPECT_EQ(m->GetFlags(), plain.GetFlags());
        EXPECT_EQ(m->GetEmissive(), plain.GetEmissive());
        EXPECT_EQ(m->GetDiffuse(), plain.GetDiffuse());
    }

    // The sky box: six faces spanning -1..1 on every axis.
    GFXMesh* box = renderer->GetSkyBoxMesh();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetSubsetCount(), 6u);
    // Both extremes are shared by all faces and axes, so they end as the smallest and largest
    // coordinate found anywhere in the box.
    float lo = 0.0f, hi = 0.0f;
    for (uint32_t s = 0; s < 6; ++s)
    {
        GFXVertexBuffer* vertices = box->GetSubset(s)->GetVertexBuffer();
        ASSERT_NE(vertices, nullptr) << "face " << s;
        const uint8_t* data = vertices->GetData();
        for (uint32_t v = 0; v < vertices->GetVertexCount(); ++v)
        {
            // The position is read as the first three floats of a vertex. The stride is in bytes,
            // so it is applied to the byte pointer before the cast; with a stride of 24, vertex 2
            // would start at byte 48.
            const float* p = reinterpret_cast<const float*>(data + v * vertices->GetStride());
            for (int axis = 0; axis < 3; ++axis)
            {
                lo = std::min(lo, p[axis]);
                hi = std::max(hi, p[axis]);
            }
        }
    }
    EXPECT_FLOAT_EQ(lo, -1.0f);
    EXPECT_FLOAT_EQ(hi, 1.0f);
    plain.Release();
}

// Only the six materials, the sky box mesh, the debug display's occlusion volume mesh and
// material and the shadow manager's caster material are made (no helper object, mesh or
// material of an editor layer), and the destructor gives every one of them back.
TEST_F(RendererTest, HelperResourcesAreTheOnlyOnesAndAreReleased)
{
    ResourceFactory* factory = kernel.GetResourceFactory();
    // The fixture's renderer already has unnamed resources of its own, so only the difference from
    // this count is meaningful.
    const uint32_t   before  = factory->CountUnnamed();
    Renderer*        second  = VEK_NEW(Renderer, kMemoryTagNone, device);
    // Six materials, the sky box mesh, the occlusion volume's mesh and material, and the caster
    // material: 6 + 1 + 2 + 1 = 10.
    EXPECT_EQ(factory->CountUnnamed(), before + 10);

    GFXMaterial* kept = second->GetDefaultMaterial();
    // The extra reference keeps the material alive past its renderer, so its count can still be
    // read. It goes from 2 to 1 if the destructor releases exactly once.
    kept->AddRef();
    EXPECT_EQ(kept->GetRefCount(), 2u);
    VEK_DELETE(second);
    EXPECT_EQ(kept->GetRefCount(), 1u);
    // This must come before the final count, since the test's own reference would otherwise leave
    // one resource over.
    kept->Release();
    EXPECT_EQ(factory->CountUnnamed(), before);
}

TEST_F(RendererTest, BatchBuffersAreMadeOnceAndReleased)
{
    GFXIndexBuffer* indices = renderer->GetBatchIndexBuffer();
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->GetIndexSize(), 2);
    EXPECT_EQ(indices->GetUsage(), 1);
    EXPECT_EQ(indices->GetIndexCount(), 2048u);
    EXPECT_EQ(indices->GetDrawCount(), 0u);
    // Indexed by slot: slot 0 must have format 1 and slot 1 format 15.
    const uint8_t formats[] = {1, 15};
    for (uint32_t slot = 0; slot < 2; ++slot)
    {
        GFXVertexBuffer* vertices = renderer->GetBatchVertexBuffer(slot);
        ASSERT_NE(vertices, nullptr) << slot;
        EXPECT_EQ(vertices->GetFormat(), formats[slot]);
        EXPECT_EQ(vertices->GetVertexCount(), 2048u);
        EXPECT_EQ(vertices->IsDynamic(), 1);
    }
    for (uint32_t slot = 2; slot < 6; ++slot) EXPECT_EQ(renderer->GetBatchVertexBuffer(slot), nullptr) << slot;
    // Creating the buffers does not select any of them as current.
    EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer(), nullptr);
    EXPECT_EQ(renderer->GetCurrentBatchIndexBuffer(), nullptr);

    // A second creation keeps the buffers it finds.
    EXPECT_TRUE(renderer->CreateBatchBuffers());
    EXPECT_EQ(renderer->GetBatchIndexBuffer(), indices);

    renderer->ReleaseBatchBuffers();
    // The pointers must be null and not merely released, because creation keeps any buffer it
    // finds and would otherwise keep a stale one.
    EXPECT_EQ(renderer->GetBatchIndexBuffer(), nullptr);
    for (uint32_t slot = 0; slot < 5; ++slot) EXPECT_EQ(renderer->GetBatchVertexBuffer(slot), nullptr);
    EXPECT_EQ(renderer->GetCurrentBatchVertexBuffer(), nullptr);
    EXPECT_EQ(renderer->GetCurrentBatchIndexBuffer(), nullptr);
}

TEST_F(RendererTest, ADeviceOfReversedVertexOrderGetsTheReversedFormats)
{
    GFXDeviceCaps& caps = device->GetCapsForUpdate();
    // Capability constants count from 1 and the flag array from 0, hence the subtraction. The old
    // value is saved because the fixture's renderer uses the same device.
    const uint8_t  kept = caps.flags[GFXDevice::kCapAlternativeVertexFormats - 1];
    caps.flags[GFXDevice::kCapAlternativeVertexFormats - 1] = 1;
    Renderer* reversed = VEK_NEW(Renderer, kMemoryTagNone, device);
    // Restored before the first assertion, so a failed assert cannot leave the flag changed. The
    // slots checked below were therefore chosen during construction.
    caps.flags[GFXDevice::kCapAlternativeVertexFormats - 1] = kept;
    EXPECT_EQ(reversed->GetBatchVertexBuffer(0), nullptr);
    EXPECT_EQ(reversed->GetBatchVertexBuffer(1), nullptr);
    ASSERT_NE(reversed->GetBatchVertexBuffer(3), nullptr);
    ASSERT_NE(reversed->GetBatchVertexBuffer(4), nullptr);
    EXPECT_EQ(reversed->GetBatchVertexBuffer(3)->GetFormat(), 17);
    EXPECT_EQ(reversed->GetBatchVertexBuffer(4)->GetFormat(), 18);
    VEK_DELETE(reversed);
}

// Out of memory: every member that could not be made stays null, construction goes on, and
// the renderer still draws and is destroyed cleanly.
TEST_F(RendererTest, FailedAllocationsLeaveMembersNull)
{
    // The count is meant to outlast the constructor, so that every tracked allocation made in it
    // fails; passing 0 afterwards ends the failures.
    Memory::FailNextAllocations(100000);
    // The object itself comes from nothrow new instead of VEK_NEW, and the assert below requires
    // that it was obtained even while failures are switched on.
    Renderer* poor = new (std::nothrow) Renderer(device);
    Memory::FailNextAllocations(0);
    ASSERT_NE(poor, nullptr);
    EXPECT_EQ(poor->GetOverlay(), nullptr);
    EXPECT_EQ(poor->GetShadowManager(), nullptr);
    EXPECT_EQ(poor->GetHUDRenderer(), nullptr);
    EXPECT_EQ(poor->GetDebugDisplay(), nullptr);
    EXPECT_EQ(poor->GetReflectionPrepass(), nullptr);
    EXPECT_EQ(poor->GetDefaultMaterial(), nullptr);
    EXPECT_EQ(poor->GetSkyBoxMesh(), nullptr);
    EXPECT_EQ(poor->GetBatchIndexBuffer(), nullptr);
    EXPECT_EQ(poor->GetBatchVertexBuffer(0), nullptr);

    // The target is painted white first, so a black pixel proves that Render cleared it. With a
    // null scene the result matches the default clear colour 0x000000FF, opaque black, and the
    // call still returns 1.
    FillTarget(255, 255, 255);
    EXPECT_EQ(poor->Render(nullptr, true), 1u);
    EXPECT_EQ(Pixel(10, 10), Opaque(0, 0, 0));
    // Plain delete pairs with the nothrow new above; VEK_DELETE belongs to objects made by
    // VEK_NEW.
    delete poor;
}
