#pragma once
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"

// Descriptor of the "group" package of the script API. One static instance lives for the
// whole process (see ScriptPackageList); its tables of records grow with the package.
class AIScriptAPI_Group : public ScriptPackage
{
public:
    const char* GetName() const override;
    uint32_t GetFunctionCount() const override;
    uint32_t GetConstantCount() const override;
    const ScriptPackageFunction* GetFunctionAt(uint32_t index) const override;
    const ScriptPackageConstant* GetConstantAt(uint32_t index) const override;

    // The two operations of the package; the object package's getChildCount and getChildAt
    // are the same ones.
    // The number of children of a group object (kind bit 2); 0 for any other.
    static void ChildCount(AIScriptAPI::Call& call);
    // The child at the unsigned index, in the group's order, as a new object handle; nil for
    // an object that is no group or an index not below the count.
    static void ChildAt(AIScriptAPI::Call& call);
};
