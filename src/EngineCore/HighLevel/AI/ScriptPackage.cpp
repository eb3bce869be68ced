#include "EngineCore/HighLevel/AI/ScriptPackage.h"

namespace
{
// The script API has 36 packages; room for a few more keeps a new one from going unnoticed.
constexpr uint32_t kMaxPackages = 64;

struct ConstructionRecord
{
    uint32_t             count = 0;
    const ScriptPackage* packages[kMaxPackages] = {};
};

// Function-local so that it exists before the first descriptor, whatever the order of units.
ConstructionRecord& GetRecord()
{
    static ConstructionRecord record;
    return record;
}
} // namespace

ScriptPackage::ScriptPackage()
{
    ConstructionRecord& r = GetRecord();
    if (r.count < kMaxPackages) r.packages[r.count++] = this;
}

ScriptPackage::~ScriptPackage()
{
    ConstructionRecord& r = GetRecord();
    for (uint32_t i = r.count; i-- > 0;)
    {
        if (r.packages[i] != this) continue;
        for (uint32_t j = i + 1; j < r.count; ++j) r.packages[j - 1] = r.packages[j];
        --r.count;
        break;
    }
}

uint32_t ScriptPackage::GetConstructedCount() { return GetRecord().count; }

const ScriptPackage* ScriptPackage::GetConstructedAt(uint32_t index)
{
    const ConstructionRecord& r = GetRecord();
    return index < r.count ? r.packages[index] : nullptr;
}
