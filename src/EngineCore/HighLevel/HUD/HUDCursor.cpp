/*
 * Gives the resource factory a cursor that carries no data of its own: loading builds the path and
 * then reports failure, while saving opens the file for writing and closes it without putting a
 * byte in it.
 */
#include "EngineCore/HighLevel/HUD/HUDCursor.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

HUDCursor::HUDCursor() : Resource(kResourceTypeCursor) {}

HUDCursor::~HUDCursor() {}

Resource* HUDCursor::Create()
{
    HUDCursor* cursor = VEK_NEW(HUDCursor, kMemoryTagHUD);
    if (!cursor) Log::Error(kLogChannelNone, "Not enough memory to allocate HUDCursor");
    return cursor;
}

bool HUDCursor::Load()
{
    // There is nothing to read: the path is built (and its name checked) like any other.
    GetSavePath();
    return false;
}

bool HUDCursor::Save()
{
    const String path = GetSavePath();
    File         file;
    // The chain stops at the first failure, so an empty path is not opened.
    if (!path.IsEmpty() && file.OpenForWrite(path.Chars(), true, kSaveReserve) && file.Close()) return true;
    Log::WarningF(kLogChannelLoadSave, "Counld not save HUDCursor '%s'", path.IsEmpty() ? GetName().Chars() : path.Chars());
    return false;
}
