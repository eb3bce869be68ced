#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/LowLevel/Core/File.h"


bool DYNController::CopyFrom(const DYNController&) { return true; }

bool DYNController::Load(File& file)
{
    if (!file.BeginReadSection()) return false;
    file.EndReadSection();
    return true;
}

bool DYNController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    return file.EndWriteSection();
}
