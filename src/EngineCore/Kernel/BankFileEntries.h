#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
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
