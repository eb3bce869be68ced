#include "EngineCore/HighLevel/AI/API/AIScriptAPI_PixelMap.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_PixelMap::GetName() const { return "pixelmap"; }

uint32_t AIScriptAPI_PixelMap::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_PixelMap::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_PixelMap::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_PixelMap::GetConstantAt(uint32_t) const { return nullptr; }
