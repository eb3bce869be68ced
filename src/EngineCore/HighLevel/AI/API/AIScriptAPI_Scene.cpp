#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Scene.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Scene::GetName() const { return "scene"; }

uint32_t AIScriptAPI_Scene::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Scene::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Scene::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Scene::GetConstantAt(uint32_t) const { return nullptr; }
