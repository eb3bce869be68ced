#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Input.h"

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_InputRecords.h"
