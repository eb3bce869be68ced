/*
 * Tells whether the game's reference lists name a model or resource, and holds chosen ones in
 * memory on request. Forcing fetches the object from its factory and keeps that reference in a
 * list; lifting the force, or releasing the whole list, gives it back. Repeated forcing adds no
 * second reference. Forcing does not consult the reference lists.
 */
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"

bool Game::IsModelReferenced(const String& name) const
{
    for (const String& model : m_modelReferences)
        if (model == name) return true;
    return false;
}

bool Game::IsResourceReferenced(uint8_t kind, const String& name) const
{
    for (const ResourceReference& r : m_resourceReferences)
        if (r.kind == kind && r.name == name) return true;
    return false;
}

void Game::ForceModelToStayLoaded(const String& name, bool force)
{
    for (uint32_t i = 0; i < m_keptModels.GetCount(); ++i)
    {
        if (!(m_keptModels[i]->GetName() == name)) continue;
        if (force) return;
        ObjectModel* model = m_keptModels[i];
        // Leaves the list before its reference is given back, so the list does not hold a model
        // that may be gone.
        m_keptModels.RemoveAt(i);
        model->Release();
        return;
    }
    if (!force) return;
    ObjectModelFactory* factory = Kernel::GetInstance().GetObjectModelFactory();
    ObjectModel*        model   = factory ? factory->GetModel(name) : nullptr;
    // With no place in the list nothing would give the reference back later, so it is released at
    // once.
    if (model && m_keptModels.Add(model) == Array<ObjectModel*>::kInvalidIndex) model->Release();
}

void Game::ForceResourceToStayLoaded(uint8_t kind, const String& name, bool force)
{
    for (uint32_t i = 0; i < m_keptResources.GetCount(); ++i)
    {
        Resource* resource = m_keptResources[i];
        // Both kind and name have to match: resources of different kinds may share a name.
        if (resource->GetKind() != kind || !(resource->GetName() == name)) continue;
        if (force) return;
        m_keptResources.RemoveAt(i);
        resource->Release();
        return;
    }
    if (!force) return;
    ResourceFactory* factory  = Kernel::GetInstance().GetResourceFactory();
    Resource*        resource = factory ? factory->GetResource(kind, name) : nullptr;
    if (resource && m_keptResources.Add(resource) == Array<Resource*>::kInvalidIndex) resource->Release();
}

void Game::ReleaseKeptModels()
{
    for (ObjectModel* model : m_keptModels) model->Release();
    m_keptModels.RemoveAll(true);
}

void Game::ReleaseKeptResources()
{
    for (Resource* resource : m_keptResources) resource->Release();
    m_keptResources.RemoveAll(true);
}
