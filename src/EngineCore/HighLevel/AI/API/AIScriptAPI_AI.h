#pragma once
#include "EngineCore/HighLevel/AI/ScriptPackage.h"

// Descriptor of the ai package, through which the generated glue of every AI model reaches the engine. One static instance lives for the
// whole process (see ScriptPackageList); its tables of records grow with the package.
class AIScriptAPI_AI : public ScriptPackage
{
public:
    const char* GetName() const override;
    uint32_t GetFunctionCount() const override;
    uint32_t GetConstantCount() const override;
    const ScriptPackageFunction* GetFunctionAt(uint32_t index) const override;
    const ScriptPackageConstant* GetConstantAt(uint32_t index) const override;
};
