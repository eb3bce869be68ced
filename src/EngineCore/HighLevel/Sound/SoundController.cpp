#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Core/File.h"

bool SoundController::CollectReferences(uint32_t, ResourceRefList&, bool) { return false; }

bool SoundController::CopyFrom(const SoundController&) { return true; }

bool SoundController::Load(File& file)
{
    if (!file.BeginReadSection()) return false;
    file.EndReadSection();
    return true;
}

bool SoundController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    return file.EndWriteSection();
}
