#include "EngineCore/Kernel/ResourceRefList.h"

bool ResourceRefList::AddUnique(uint8_t kind, const String& name)
{
    for (const ResourceRef& ref : *this)
        if (ref.kind == kind && ref.name == name) return false;
    ResourceRef ref;
    ref.kind = kind;
    ref.name.Assign(name);
    return Add(ref) != kInvalidIndex;
}
