#pragma once
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/String.h"

// One action of a HUD template: its commands as texts ("<type>" then "<kind,length>payload"
// arguments), compiled into a live action when the template is instantiated.
struct HUDTemplateAction
{
    Array<String, kMemoryTagHUD> commands; // never empty texts
    String                       extraText; // kept, read and written; nothing uses it
};
