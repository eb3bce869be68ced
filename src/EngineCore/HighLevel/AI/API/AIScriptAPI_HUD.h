#pragma once
#include "EngineCore/HighLevel/AI/ScriptPackage.h"

// Descriptor of the "hud" package of the script API. One static instance lives for the
// whole process (see ScriptPackageList); its tables of records grow with the package.
class AIScriptAPI_HUD : public ScriptPackage
{
public:
    const char* GetName() const override;
    uint32_t GetFunctionCount() const override;
    uint32_t GetConstantCount() const override;
    const ScriptPackageFunction* GetFunctionAt(uint32_t index) const override;
    const ScriptPackageConstant* GetConstantAt(uint32_t index) const override;
};
