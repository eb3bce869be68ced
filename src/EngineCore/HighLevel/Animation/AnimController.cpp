#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/LowLevel/Core/File.h"

bool AnimController::CollectReferences(uint32_t, ResourceRefList&, bool) { return false; }

bool AnimController::CopyFrom(const AnimController&) { return true; }

bool AnimController::Load(File& file)
{
    if (!file.BeginReadSection()) return false;
    file.EndReadSection();
    return true;
}

bool AnimController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    return file.EndWriteSection();
}
