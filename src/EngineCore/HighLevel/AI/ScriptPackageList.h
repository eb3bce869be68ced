#pragma once
#include "EngineCore/HighLevel/AI/PointerList.h"

class ScriptPackage;

// The 36 packages of the script API in their fixed order (the ai package first), from which
// the script hosts open packages and the AI models' usage scan reads names. Created by
// Kernel::Init, destroyed by Kernel::Shutdown; it owns neither the descriptors nor their
// tables, and its content never changes.
class ScriptPackageList : public PointerList
{
public:
    static constexpr uint32_t kPackageCount = 36;

    ScriptPackageList();
    ~ScriptPackageList() override;

    const ScriptPackage* GetPackageAt(uint32_t i) const { return static_cast<const ScriptPackage*>(GetAt(i)); }
};
