/*
 * Lets scripts walk a group's children by count and index: both operations resolve the first
 * argument to a group object, read its group attributes and put one result, so a script can't tell
 * an empty group from a wrong handle.
 */
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Group.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"

void AIScriptAPI_Group::ChildCount(AIScriptAPI::Call& call)
{
    const Object*                object = call.GetObject(0, ObjectAttributes::kTypeGroup);
    const ObjectGroupAttributes* group  = object ? object->GetGroupAttributes() : nullptr;
    call.PutUnsigned(group ? group->GetChildCount() : 0);
}

void AIScriptAPI_Group::ChildAt(AIScriptAPI::Call& call)
{
    const Object*                object = call.GetObject(0, ObjectAttributes::kTypeGroup);
    const ObjectGroupAttributes* group  = object ? object->GetGroupAttributes() : nullptr;
    const uint32_t               index  = call.GetUnsigned(1);
    // The null test must come first, since the count is read through the pointer. With 3 children,
    // indices 0 to 2 pass and 3 gives nil.
    if (!group || index >= group->GetChildCount()) return call.PutNil();
    call.PutNewHandle(AIScriptHost::kHandleObject, group->GetChildAt(index));
}

namespace
{
// Forwards only, so that a change in the shared operation reaches both packages.
void GetSubObjectCount(AIScriptAPI::Call& call) { AIScriptAPI_Group::ChildCount(call); }
void GetSubObjectAt(AIScriptAPI::Call& call) { AIScriptAPI_Group::ChildAt(call); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_GroupRecords.h"
