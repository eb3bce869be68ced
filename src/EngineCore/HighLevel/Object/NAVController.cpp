#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/LowLevel/Core/File.h"


bool NAVController::CopyFrom(const NAVController&) { return true; }

bool NAVController::Load(File& file)
{
    if (!file.BeginReadSection()) return false;
    file.EndReadSection();
    return true;
}

bool NAVController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    return file.EndWriteSection();
}
