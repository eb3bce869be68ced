#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/LowLevel/Core/File.h"

bool AIController::CollectReferences(uint32_t, ResourceRefList&, bool) { return false; }

bool AIController::CopyFrom(const AIController&) { return true; }

bool AIController::Load(File& file)
{
    if (!file.BeginReadSection()) return false;
    file.EndReadSection();
    return true;
}

bool AIController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    return file.EndWriteSection();
}
