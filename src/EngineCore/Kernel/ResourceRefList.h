#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class Resource;

// One entry of a dependency list: a resource kind and a resource name.
struct ResourceRef
{
    uint8_t kind = 0;
    String  name;
};

// The (kind, name) references a resource's GetDependencies fills, each at most once.
class ResourceRefList : public Array<ResourceRef>
{
public:
    // False when an entry of that kind and an equal name is in the list already (or the list
    // cannot grow); otherwise appends a copy.
    bool AddUnique(uint8_t kind, const String& name);
    // A resource that another refers to, as every holder of one lists it: the resource itself
    // (where the filter takes `kind` and, with onlyModified, it is modified), then what it refers
    // to, asked for either way. True when anything was added.
    bool AddReferenced(uint32_t kindFilter, uint32_t kind, const Resource& resource, bool onlyModified);
    // Empties every name and frees the block.
    void Free() { RemoveAll(true); }
    const ResourceRef& GetAt(uint32_t i) const { return (*this)[i]; }
};
