/*
 * Collects resource references without repeats by scanning the whole list before each append, then
 * hands the same list to the resource's GetDependencies.
 */
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceType.h"

bool ResourceRefList::AddUnique(uint8_t kind, const String& name)
{
    for (const ResourceRef& ref : *this)
        if (ref.kind == kind && ref.name == name) return false;
    ResourceRef ref;
    ref.kind = kind;
    ref.name.Assign(name);
    return Add(ref) != kInvalidIndex;
}

bool ResourceRefList::AddReferenced(uint32_t kindFilter, uint32_t kind, const Resource& resource, bool onlyModified)
{
    bool added = false;
    if ((kindFilter == kResourceTypeAll || kindFilter == kind) && (!onlyModified || resource.IsModified()))
        added = AddUnique(uint8_t(kind), resource.GetName());
    // Called before the results are combined: written inside the || below, it would be skipped
    // whenever the resource itself had been added.
    const bool dependencies = resource.GetDependencies(kindFilter, *this, onlyModified);
    return added || dependencies;
}
