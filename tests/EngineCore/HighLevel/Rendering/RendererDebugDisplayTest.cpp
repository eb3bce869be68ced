/*
 * Tests the display that draws occlusion volumes: its state after construction, how its filter
 * drives the volume material's depth writes, and how it copes when a resource cannot be created.
 * The first three tests run on a shared fixture and build the display directly. The last one
 * starts the singleton kernel itself, opens a device and reaches the display through the kernel's
 * renderer, so it must also shut the kernel down.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/PlatformTest.h"
#include "support/GLContext.h"
#include "support/KernelDeviceFixture.h"
#include "support/ScopedEnv.h"
#include "support/GLAvailability.h"

namespace
{
typedef KernelDeviceFixture DebugDisplayTest;

bool WritesDepth(const GFXMaterial* m) { return (m->GetFlags() & GFXMaterial::kFlagWriteDepth) != 0; }

TEST_F(DebugDisplayTest, ConstructionBuildsTheVolumeBoxAndItsMaterial)
{
    // Allocated on the heap so that the test decides when the destructor runs and can look at the
    // mesh and material afterwards.
    RendererDebugDisplay* display = VEK_NEW(RendererDebugDisplay, kMemoryTagNone);
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->IsOcclusionEnabled());
    EXPECT_FALSE(display->IsShowingOcclusionVolumes());
    EXPECT_EQ(display->GetOcclusionThreshold(), 1u);
    EXPECT_FLOAT_EQ(display->GetMaxBoxSize(), 9999.0f);
    EXPECT_TRUE(display->GetQueryIds().IsEmpty());
    EXPECT_TRUE(display->GetVolumeMatrices().IsEmpty());

    GFXMesh* mesh = display->GetVolumeMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->GetSubsetCount(), 1u);
    GFXMeshSubset* box = mesh->GetSubset(0);
    // Six faces of four corners, drawn as 36 indices.
    ASSERT_NE(box->GetVertexBuffer(), nullptr);
    // Corners are not shared between faces: 6 x 4 gives 24 vertices, where a shared-corner cube
    // would have 8. Two triangles per face give 6 x 2 x 3 = 36 indices.
    EXPECT_EQ(box->GetVertexBuffer()->GetVertexCount(), 24u);
    ASSERT_NE(box->GetIndexBuffer(), nullptr);
    EXPECT_EQ(box->GetIndexBuffer()->GetIndexCount(), 36u);
    box->UpdateBoundingBox();
    // The box is a unit cube centred on the origin, running from -0.5 to 0.5 on each axis.
    for (float v : {box->GetBoundingBox().min.x, box->GetBoundingBox().min.y, box->GetBoundingBox().min.z})
        EXPECT_FLOAT_EQ(v, -0.5f);
    for (float v : {box->GetBoundingBox().max.x, box->GetBoundingBox().max.y, box->GetBoundingBox().max.z})
        EXPECT_FLOAT_EQ(v, 0.5f);

    GFXMaterial* material = display->GetVolumeMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetEmissive(), 0x203040FFu);
    EXPECT_EQ(material->GetAmbient(), 0x000000FFu);
    EXPECT_TRUE(material->GetFlags() & GFXMaterial::kFlagTwoSided);
    // Depth writes start off, in step with the filter, which also starts off.
    EXPECT_FALSE(WritesDepth(material));

    // The destructor gives back the display's references: the test's own stay.
    mesh->AddRef();
    material->AddRef();
    EXPECT_EQ(mesh->GetRefCount(), 2u);
    EXPECT_EQ(material->GetRefCount(), 2u);
    // The references added above keep both objects alive past this delete, so their counts can
    // still be read. Each falling from 2 to 1 shows that the display held exactly one.
    VEK_DELETE(display);
    EXPECT_EQ(mesh->GetRefCount(), 1u);
    EXPECT_EQ(material->GetRefCount(), 1u);
    mesh->Release();
    material->Release();
}

TEST_F(DebugDisplayTest, FilterChangesTheMaterialOnlyWhenItChanges)
{
    RendererDebugDisplay display;
    GFXMaterial*         material = display.GetVolumeMaterial();
    ASSERT_NE(material, nullptr);
    display.SetDisplayFilter(1);
    EXPECT_TRUE(display.IsShowingOcclusionVolumes());
    EXPECT_TRUE(WritesDepth(material));
    // The same value again leaves the material alone (its depth writes changed behind it).
    material->SetWriteDepth(false);
    // If the display applied the filter again here, the flag cleared by hand would come back on
    // and the next check would fail.
    display.SetDisplayFilter(1);
    EXPECT_FALSE(WritesDepth(material));
    // Turned back on by hand so that switching to 0 has something to clear. Otherwise the last
    // check would pass whatever the filter did.
    material->SetWriteDepth(true);
    display.SetDisplayFilter(0);
    EXPECT_FALSE(display.IsShowingOcclusionVolumes());
    EXPECT_FALSE(WritesDepth(material));
}

// Without its mesh or its material the display still works: the filter switches and the
// stage issues nothing.
TEST_F(DebugDisplayTest, MissingVolumeResourcesLeaveTheFilterWorking)
{
    Object* viewer = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
    ASSERT_NE(viewer, nullptr);
    Object* other = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape, 0);
    ObjectCameraAttributes* eye = viewer->GetCameraAttributes();
    // Each pass leaves out one resource and keeps the other.
    for (uint32_t kind : {uint32_t(kResourceTypeMesh), uint32_t(kResourceTypeMaterial)})
    {
        const ResourceFactory::CreateFunction create = factory->GetCreateFunction(kind);
        ASSERT_TRUE(factory->SetCreateFunction(kind, nullptr));
        RendererDebugDisplay* display = VEK_NEW(RendererDebugDisplay, kMemoryTagNone);
        // Put back before any check on the display, so a failed assertion cannot leave the factory
        // without it. The second pass also needs the mesh to be creatable again.
        ASSERT_TRUE(factory->SetCreateFunction(kind, create));
        ASSERT_NE(display, nullptr);
        // Both sides are booleans: in the mesh pass both must be true, in the material pass both
        // false.
        EXPECT_EQ(display->GetVolumeMesh() == nullptr, kind == kResourceTypeMesh);
        EXPECT_EQ(display->GetVolumeMaterial() == nullptr, kind == kResourceTypeMaterial);

        display->SetDisplayFilter(1);
        EXPECT_TRUE(display->IsShowingOcclusionVolumes()) << kind;
        // Gives the stage a candidate to consume. The list must end up empty even though no query
        // is issued.
        eye->GetOcclusionCandidates().Add(other);
        display->CollectQueryResults(eye);
        display->IssueQueries(eye);
        EXPECT_TRUE(eye->GetOcclusionCandidates().IsEmpty()) << kind;
        EXPECT_TRUE(display->GetQueryIds().IsEmpty()) << kind;
        // An object with no query counts as visible, not occluded.
        EXPECT_FALSE(display->IsOccluded(eye, other)) << kind;
        display->SetDisplayFilter(0);
        EXPECT_FALSE(display->IsShowingOcclusionVolumes()) << kind;
        VEK_DELETE(display);
    }
    other->Release();
    viewer->Release();
}

// The kernel's renderer is made on demand once its device is up; a filter set through it
// holds from the first frame on.
TEST(DebugDisplayKernel, FilterSetThroughTheKernelsNewRenderer)
{
    Kernel&   kernel = Kernel::GetInstance();
    ScopedEnv env;
    PlatformTest::Reset();
    env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION");
    ASSERT_TRUE(kernel.Init(1));
    EXPECT_EQ(kernel.GetRenderer(), nullptr) << "no renderer before the device";
    GFXDevice* device = kernel.GetGFXDevice();
    device->Init(0, 0, 1024, 600, 0, 0, 0, 0, 0, 0, 0, 0);
    GLContext::PinDriverLibraries();
    // Kept in a local because the kernel is shut down before the macro can end the test.
    const bool opened = device->IsInitialized();
    if (!opened) kernel.Shutdown();
    VEK_REQUIRE_GL(opened);
    Renderer* renderer = kernel.GetRenderer();
    ASSERT_NE(renderer, nullptr);
    RendererDebugDisplay* display = renderer->GetDebugDisplay();
    ASSERT_NE(display, nullptr);
    display->SetDisplayFilter(1);
    kernel.SetMainRenderTarget(device->GetDefaultRenderTarget());
    kernel.Render(false);
    kernel.SetMainRenderTarget(nullptr);
    // The same pointer after a frame means the renderer was not rebuilt, so the display fetched
    // earlier is still the one in use.
    EXPECT_EQ(kernel.GetRenderer(), renderer);
    EXPECT_TRUE(display->IsShowingOcclusionVolumes());
    ASSERT_NE(display->GetVolumeMaterial(), nullptr);
    EXPECT_TRUE(WritesDepth(display->GetVolumeMaterial()));
    kernel.Shutdown();
    PlatformTest::Reset();
}
} // namespace
