#pragma once
#include "EngineCore/HighLevel/AI/ScriptPackage.h"

// Descriptor of the "object" package of the script API. One static instance lives for the
// whole process (see ScriptPackageList); its tables of records grow with the package.
class AIScriptAPI_Object : public ScriptPackage
{
public:
    const char* GetName() const override;
    uint32_t GetFunctionCount() const override;
    uint32_t GetConstantCount() const override;
    const ScriptPackageFunction* GetFunctionAt(uint32_t index) const override;
    const ScriptPackageConstant* GetConstantAt(uint32_t index) const override;

    // How many times the native pointer functions handed the address out and did not get it
    // back yet (each time holds one reference on the object).
    static uint32_t GetAcquiredPointerCount(const void* address);
};
