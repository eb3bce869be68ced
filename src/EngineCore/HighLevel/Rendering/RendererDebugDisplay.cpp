/*
 * Builds a box mesh and its material once, at construction, and holds them until destruction.
 * Switching the filter then changes only the flag and the material's depth writes. The per-camera
 * calls work on state kept in the camera: collecting results resets the in-flight part, issuing
 * empties the candidates, and the hidden test looks up the occluded table.
 */
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

RendererDebugDisplay::RendererDebugDisplay()
    : m_renderer(nullptr), m_occlusionEnabled(1), m_showOcclusionVolumes(0), m_occlusionThreshold(1),
      m_maxOccludedObjectSize(kDefaultMaxOccludedObjectSize), m_volumeMesh(nullptr), m_volumeMaterial(nullptr)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    // Without a factory both pointers stay null, which the destructor and SetDisplayFilter check
    // for.
    if (!factory) return;
    m_volumeMesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
    if (m_volumeMesh)
    {
        if (GFXMeshSubset* subset = m_volumeMesh->AddSubset())
            GFXMeshGenerator::GetInstance().BuildBox(subset, Vector3(1.0f, 1.0f, 1.0f), Vector3(0.0f, 0.0f, 0.0f));
    }
    m_volumeMaterial = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
    if (m_volumeMaterial)
    {
        m_volumeMaterial->SetEmissive(kVolumeEmissive);
        m_volumeMaterial->SetAmbient(kVolumeAmbient);
        // The flag is still 0 here, so depth writes start off. SetDisplayFilter returns early on
        // an unchanged value, so a first call with 0 would not turn them off.
        m_volumeMaterial->SetWriteDepth(m_showOcclusionVolumes != 0);
        m_volumeMaterial->SetTwoSided(true);
    }
}

RendererDebugDisplay::~RendererDebugDisplay()
{
    if (m_volumeMesh) m_volumeMesh->Release();
    m_volumeMesh = nullptr;
    if (m_volumeMaterial) m_volumeMaterial->Release();
    m_volumeMaterial = nullptr;
    m_queryIds.RemoveAll(true);
    m_volumeMatrices.RemoveAll(true);
}

void RendererDebugDisplay::SetDisplayFilter(uint8_t enable)
{
    if (enable == m_showOcclusionVolumes) return;
    m_showOcclusionVolumes = enable;
    // Visible volumes hide what lies behind them; invisible ones touch no depth.
    if (m_volumeMaterial) m_volumeMaterial->SetWriteDepth(enable != 0);
}

void RendererDebugDisplay::CollectQueryResults(ObjectCameraAttributes* camera)
{
    if (!camera) return;
    camera->SetQueriesInFlight(false);
    camera->SetDynamicOccluders(false);
    camera->SetOcclusionResumeIndex(0);
    // The occluded table, which IsInOccludedList reads, is left as it is.
    camera->GetOcclusionTable(ObjectCameraAttributes::kInFlightObjects).Clear();
}

bool RendererDebugDisplay::IsInOccludedList(const ObjectCameraAttributes* camera, const Object* object) const
{
    const uint32_t* count = camera->GetOcclusionTable(ObjectCameraAttributes::kOccludedObjects)
                                .Find(reinterpret_cast<CameraOcclusionTable::Key>(object));
    // An object without an entry counts as visible. With the threshold at its initial 1, a count
    // of 1 is still visible and 2 is hidden.
    return count && *count > m_occlusionThreshold;
}

void RendererDebugDisplay::IssueQueries(ObjectCameraAttributes* camera)
{
    if (camera) camera->GetOcclusionCandidates().RemoveAll(false);
}
