#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

// The entries of a bank file, which sound and animation banks share: u32 count, then per entry
// [version >= 2: u32 index] and a name (version 1: the entry's place is its index). The count
// is only as good as the bytes that could hold its entries, and reading stops at the first
// entry that does not fit or whose name runs past the data. visit(index, name) sees each
// entry with a name.
template <typename Visit>
void ReadBankFileEntries(File& file, uint8_t version, Visit visit)
{
    const uint8_t  firstIndexedVersion = 2;
    const bool     indexed             = version >= firstIndexedVersion;
    const uint32_t minEntry            = indexed ? 8 : 4;
    uint32_t       count               = 0;
    file.ReadUInt32(count);
    if (count > file.GetRemaining() / minEntry) count = file.GetRemaining() / minEntry;
    for (uint32_t i = 0; i < count && file.GetRemaining() >= minEntry; ++i)
    {
        uint32_t index = i;
        if (indexed) file.ReadUInt32(index);
        String name;
        file.ReadString(name);
        if (file.HasError()) break;
        if (!name.IsEmpty()) visit(index, name);
    }
}

// The resources the entries of a bank file name, each loaded under the current load path in
// file order; then bind(index, resource) is called once per index in ascending order with the
// resource of that index's last entry, so that a bank's sorted table is filled from its end
// whatever the order of the file (inserting entry by entry would move the table's tail each
// time). An entry whose resource does not load counts as the index's last entry with a null
// resource when failuresUnbind, and is left out otherwise; accept(index) says which indices
// are read at all. bind takes its own references: each resource's is released afterwards.
template <typename Accept, typename Bind>
void ReadBankFileResources(File& file, uint8_t version, uint32_t kind, bool failuresUnbind, Accept accept, Bind bind)
{
    ResourceFactory*          factory = Kernel::GetInstance().GetResourceFactory();
    Array<uint32_t>           indices;
    Array<Resource*>          resources;
    ReadBankFileEntries(file, version, [&](uint32_t index, const String& name) {
        if (!accept(index)) return;
        Resource* resource = factory ? factory->GetResourceFromLoadPath(kind, name) : nullptr;
        if (!resource && !failuresUnbind) return;
        if (indices.Add(index) == Array<uint32_t>::kInvalidIndex || resources.Add(resource) == Array<Resource*>::kInvalidIndex)
        {
            // An entry that cannot be listed binds nothing, as if it did not load.
            if (indices.GetCount() > resources.GetCount()) indices.RemoveAt(indices.GetCount() - 1);
            if (resource) resource->Release();
        }
    });
    Array<uint32_t> order;
    if (HashTableSearch<uint32_t>::SortedOrder(indices.GetItems(), indices.GetCount(), order))
        for (uint32_t k = 0; k < order.GetCount(); ++k)
        {
            const uint32_t at = order[k];
            // The last entry of a run of equal indices is the one that binds.
            if (k + 1 < order.GetCount() && indices[order[k + 1]] == indices[at]) continue;
            bind(indices[at], resources[at]);
        }
    for (Resource* resource : resources)
        if (resource) resource->Release();
}

// The bank a controller's record names, which animation and sound controllers share: a name
// filling the current section, found or loaded under the current load path. The bank comes
// with a reference for the caller; null where the name is empty or unreadable or no bank of
// that kind loads.
inline Resource* LoadBankNamedInFile(File& file, uint32_t kind)
{
    String bankName;
    file.ReadString(bankName, file.GetSectionSize());
    if (file.HasError()) return nullptr;
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    return factory ? factory->GetResourceFromLoadPath(kind, bankName) : nullptr;
}
