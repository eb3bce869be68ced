/*
 * Creates the renderer's own materials and its sky box mesh as temporary resources, gives them
 * fixed colours and switches, and later gives them back. CreateHelperResources also makes the
 * batch buffers and reserves room in six render lists, and ReleaseHelperResources undoes the same
 * set. A resource pointer may stay null after creation, because a missing factory yields null and
 * not an error, so code that uses these members has to test them first.
 */
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

// The renderer's own resources: the materials of subsets without one, of outlines, of the sky
// box, the terrain and the scene surface, and the sky box's mesh. The player has no helper
// layer: no other helper object, mesh or material is made, and no helper pass is drawn.
namespace
{
const uint32_t kDefaultEmissive    = 0xFF00FFFF; // magenta shows a subset that lost its material
const uint32_t kOutlineColor       = 0x000000FF;
const uint32_t kSkyBoxEmissive     = 0x7F7F7FFF;
const uint32_t kSkyBoxOtherColors  = 0x000000FF;
const uint8_t  kSkyBoxAddressing   = 1; // clamp to edge: no seam between the faces
const uint8_t  kSkyBoxFiltering    = 4;
const uint8_t  kSkyBoxMaterialType = 1;
const float    kSkyBoxSize         = 2.0f;

// Without a factory the result is null, which the callers store as it is and test before use.
GFXMaterial* NewMaterial(ResourceFactory* factory)
{
    return factory ? static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial)) : nullptr;
}

// Takes the pointer by reference so that the member itself becomes null: a second release of the
// same member then does nothing.
template <typename T> void ReleaseResource(T*& resource)
{
    if (resource) resource->Release();
    resource = nullptr;
}
}

// Returns true even when resources could not be made; success has to be read from the pointers
// themselves.
bool Renderer::CreateHelperResources()
{
    ResourceFactory* factory = Resource::GetFactory();
    m_defaultMaterial = NewMaterial(factory);
    m_outlineMaterial = NewMaterial(factory);
    m_helperMaterial3 = NewMaterial(factory);
    m_helperMaterial4 = NewMaterial(factory);
    m_skyBoxMaterial  = NewMaterial(factory);
    m_surfaceMaterial = NewMaterial(factory);
    m_skyBoxMesh = factory ? static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh)) : nullptr;

    if (m_defaultMaterial) m_defaultMaterial->SetEmissive(kDefaultEmissive);
    if (m_outlineMaterial)
    {
        m_outlineMaterial->SetAmbient(kOutlineColor);
        m_outlineMaterial->SetDiffuse(kOutlineColor);
    }
    if (m_skyBoxMesh)
        GFXMeshGenerator::GetInstance().BuildBoxFaces(m_skyBoxMesh, Vector3(kSkyBoxSize, kSkyBoxSize, kSkyBoxSize));
    if (m_skyBoxMaterial)
    {
        m_skyBoxMaterial->SetEmissive(kSkyBoxEmissive);
        // With ambient, diffuse and specular black, the half-grey emissive is the one colour this
        // material contributes, whatever the lights are.
        m_skyBoxMaterial->SetAmbient(kSkyBoxOtherColors);
        m_skyBoxMaterial->SetDiffuse(kSkyBoxOtherColors);
        m_skyBoxMaterial->SetSpecular(kSkyBoxOtherColors);
        m_skyBoxMaterial->SetTextureAddressingMode(kSkyBoxAddressing);
        m_skyBoxMaterial->SetTextureFilteringMode(kSkyBoxFiltering);
        m_skyBoxMaterial->SetType(kSkyBoxMaterialType);
        // The box is a background seen from inside: writing no depth keeps it from hiding geometry
        // drawn later, and two sides keep its inner faces visible.
        m_skyBoxMaterial->SetWriteDepth(false);
        m_skyBoxMaterial->SetReceiveFog(false);
        m_skyBoxMaterial->SetTwoSided(true);
    }

    CreateBatchBuffers();
    Array<RenderItem>* lists[] = {&m_opaqueList,   &m_transparentList,        &m_behindSurfaceParticleList,
                                  &m_particleList, &m_behindSurfaceTrailList, &m_trailList};
    for (Array<RenderItem>* list : lists) list->Reserve(kRenderListRoom);
    return true;
}

void Renderer::ReleaseHelperResources()
{
    ReleaseResource(m_defaultMaterial);
    ReleaseResource(m_outlineMaterial);
    ReleaseResource(m_helperMaterial3);
    ReleaseResource(m_helperMaterial4);
    ReleaseResource(m_skyBoxMaterial);
    ReleaseResource(m_surfaceMaterial);
    ReleaseResource(m_skyBoxMesh);
    ReleaseBatchBuffers();
    // The same six lists that CreateHelperResources reserves; a list added to one array belongs in
    // the other too.
    Array<RenderItem>* lists[] = {&m_opaqueList,   &m_transparentList,        &m_behindSurfaceParticleList,
                                  &m_particleList, &m_behindSurfaceTrailList, &m_trailList};
    for (Array<RenderItem>* list : lists) list->RemoveAll(true);
}
