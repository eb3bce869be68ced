/*
 * Neutral defaults for attribute kinds that have nothing to add: copying succeeds without effect,
 * collecting reports nothing appended, and the two block helpers open and close a section without
 * touching its contents.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/File.h"

bool ObjectAttributes::CopyFrom(const Object&) { return true; }

bool ObjectAttributes::CollectResources(uint32_t, ResourceRefList&, bool, bool) { return false; }

bool ObjectAttributes::CollectModels(uint32_t, Array<ObjectModel*>&) { return false; }

bool ObjectAttributes::SkipBlock(File& file)
{
    if (!file.BeginReadSection()) return false;
    file.EndReadSection();
    return true;
}

bool ObjectAttributes::WriteEmptyBlock(File& file)
{
    if (!file.BeginWriteSection()) return false;
    return file.EndWriteSection();
}
