/*
 * Script entries that resolve a handle or a tag to an action, a timer or a user's HUD tree,
 * forward the work to it and put the result on the call. Recording and timer setup go by handle,
 * while running, pausing and querying go by tag through TaggedAction. A command is recorded on one
 * action by a begin call, a push for each argument and an end call. No state is kept here: it all
 * lives in the tree, its actions and its timers, so an entry whose target does not resolve changes
 * nothing.
 */
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD_Operations.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/String.h"

// The hud package's actions and timers: creation, lookup and destruction, the commands that
// scripts record, calls with arguments, the controls by tag and the timers.
namespace HUDPackage
{
namespace
{
const char kUnsupportedArgument[] = "Unsupported argument type";

// The action of a tag in the user's (or local user's) HUD; null, after the entry's warning,
// for a tag that names none. tree is null when no user was found.
HUDAction* TaggedAction(Call& call, HUDTree*& tree, const char* entry)
{
    // Set before the tag is looked at, so a caller can tell a missing user (tree null) from an
    // unknown tag (tree set, null returned).
    tree = UserOrLocalTree(call);
    if (!tree) return nullptr;
    const char* tag    = call.GetText(1);
    HUDAction*  action = tag ? tree->FindAction(tag) : nullptr;
    if (!action) Log::WarningF(kLogChannelScripting, "hud.%s : action '%s' not found", entry, tag ? tag : "");
    return action;
}
} // namespace

// ---------------------------------------------------------------- creation and lookup

void NewAction(Call& call)
{
    HUDTree* tree = UserOrLocalTree(call);
    if (!tree) return call.PutNil();
    // The tag only when it is the last of exactly two arguments.
    const char* tag = call.GetArgumentCount() == 2 ? call.GetText(1) : nullptr;
    // One argument, or three and more, makes an action without a tag.
    PutAction(call, tree->NewAction(tag));
}

void NewTimer(Call& call)
{
    HUDTree* tree = UserOrLocalTree(call);
    // No tag is passed on, so scripts reach a timer by its handle or its index.
    PutTimer(call, tree ? tree->NewTimer(nullptr) : nullptr);
}

void DestroyAction(Call& call)
{
    // The action's own tree destroys it, so the script passes no user.
    if (HUDAction* action = ActionArgument(call)) action->GetTree()->DestroyAction(action);
}

void DestroyTimer(Call& call)
{
    if (HUDTimer* timer = TimerArgument(call)) timer->tree->DestroyTimer(timer);
}

void GetActionCount(Call& call) { call.PutUnsigned(MemberCount(call, &HUDTree::GetActions)); }

void GetTimerCount(Call& call) { call.PutUnsigned(MemberCount(call, &HUDTree::GetTimers)); }

void GetActionAt(Call& call) { PutAction(call, MemberAt(call, &HUDTree::GetActions)); }

void GetTimerAt(Call& call) { PutTimer(call, MemberAt(call, &HUDTree::GetTimers)); }

void GetAction(Call& call)
{
    const HUDTree* tree = UserOrLocalTree(call);
    const char*    tag  = call.GetText(1);
    // Unlike TaggedAction this logs nothing, so a script can probe whether a tag exists.
    PutAction(call, tree && tag ? tree->FindAction(tag) : nullptr);
}

void GetActionTag(Call& call)
{
    const HUDAction* action = ActionArgument(call);
    // The tree is asked for the tag, not the action. An invalid handle and an action without a tag
    // both end as nil.
    const char*      tag    = action ? action->GetTree()->GetActionTag(action) : nullptr;
    if (tag) call.PutString(tag);
    else call.PutNil();
}

// ---------------------------------------------------------------- recording

void BeginActionCommand(Call& call)
{
    if (HUDAction* action = ActionArgument(call)) action->BeginCommand(ByteArgument(call, 1));
}

void PushActionCommandArgument(Call& call)
{
    HUDAction* action = ActionArgument(call);
    if (!action) return;
    // Each branch pushes exactly one argument, even for nil or a type not listed, so the arguments
    // after it keep their positions in the command.
    switch (call.GetArgumentType(1))
    {
    case VekX::AIVariable::kArgumentBoolean: action->PushBooleanArgument(call.GetBoolean(1)); break;
    case VekX::AIVariable::kArgumentNumber: action->PushNumberArgument(call.GetNumber(1)); break;
    case VekX::AIVariable::kArgumentString:
    {
        const char* text = call.GetText(1);
        action->PushStringArgument(text ? text : "");
        break;
    }
    case VekX::AIVariable::kArgumentHandle:
    {
        // What commands name: objects, users and HUD members. A server or session handle
        // carries a key, and a container's address is no object: those record none.
        uint32_t    kind   = 0;
        const void* target = call.GetAnyTarget(1, &kind);
        const bool  object = kind == AIScriptHost::kHandleObject || kind == AIScriptHost::kHandleUser ||
                            kind == AIScriptHost::kHandleHUDComponent || kind == AIScriptHost::kHandleHUDAction ||
                            kind == AIScriptHost::kHandleHUDTimer;
        action->PushObjectArgument(object ? target : nullptr);
        break;
    }
    default: action->PushObjectArgument(nullptr); break;
    }
}

void PushActionCommandRuntimeArgument(Call& call)
{
    if (HUDAction* action = ActionArgument(call)) action->PushRuntimeArgument(ByteArgument(call, 1));
}

void EndActionCommand(Call& call)
{
    if (HUDAction* action = ActionArgument(call)) action->EndCommand();
}

// ---------------------------------------------------------------- running

void CallAction(Call& call)
{
    HUDTree*   tree   = nullptr;
    HUDAction* action = TaggedAction(call, tree, "callAction");
    if (!action) return call.PutBoolean(false);
    // Tested before the clearing below, which would otherwise wipe the arguments a running action
    // still uses.
    if (action->IsRunning())
    {
        // Its call arguments stay those it was started with.
        Log::WarningF(kLogChannelScripting, "hud.callAction : action '%s' already running", call.GetText(1));
        return call.PutBoolean(false);
    }
    // Drops what an earlier call left, so a call with fewer arguments does not run with stale
    // ones. It also starts the count the loop tests from zero.
    action->ClearCallArguments();
    // The limit counts stored arguments, not script indexes. An unsupported one is logged and
    // takes no slot, so later ones move down: with true, a handle and 5 from index 2 on, true is
    // stored first and 5 second. Arguments past the limit are dropped without a warning.
    for (int i = 2; i < call.GetArgumentCount() && action->GetCallArgumentCount() < HUDAction::kMaxCallArguments; ++i)
    {
        switch (call.GetArgumentType(i))
        {
        case VekX::AIVariable::kArgumentBoolean: action->AddCallArgument(call.GetBoolean(i)); break;
        case VekX::AIVariable::kArgumentNumber: action->AddCallArgument(call.GetNumber(i)); break;
        case VekX::AIVariable::kArgumentString:
        {
            const char* text = call.GetText(i);
            // The explicit String matters: a bare character pointer would convert to bool before
            // it converted to a String.
            action->AddCallArgument(String(text ? text : ""));
            break;
        }
        default: Log::Warning(kLogChannelScripting, kUnsupportedArgument); break;
        }
    }
    call.PutBoolean(tree->CallAction(action));
}

void StopAction(Call& call)
{
    HUDTree*   tree   = nullptr;
    HUDAction* action = TaggedAction(call, tree, "stopAction");
    // An idle action is left alone, though an unknown tag still logs its warning.
    if (action && action->IsRunning()) tree->StopAction(action, false);
}

void PauseAction(Call& call)
{
    HUDTree*   tree   = nullptr;
    HUDAction* action = TaggedAction(call, tree, "pauseAction");
    if (action && action->IsRunning()) action->SetPaused(true);
}

void ResumeAction(Call& call)
{
    HUDTree*   tree   = nullptr;
    HUDAction* action = TaggedAction(call, tree, "resumeAction");
    if (action && action->IsRunning()) action->SetPaused(false);
}

void FinishAction(Call& call)
{
    HUDTree*   tree   = nullptr;
    HUDAction* action = TaggedAction(call, tree, "finishAction");
    if (action && action->IsRunning()) tree->FinishAction(action, false);
}

void IsActionRunning(Call& call)
{
    // No user: no value at all.
    HUDTree*         tree   = nullptr;
    const HUDAction* action = TaggedAction(call, tree, "isActionRunning");
    // With a user but an unknown tag the answer is false, after the warning.
    if (tree) call.PutBoolean(action && action->IsRunning());
}

void IsActionPaused(Call& call)
{
    HUDTree*         tree   = nullptr;
    const HUDAction* action = TaggedAction(call, tree, "isActionPaused");
    // The paused flag counts only while the action runs, so one left set on an idle action reads
    // as false.
    if (tree) call.PutBoolean(action && action->IsRunning() && action->IsPaused());
}

void StopAllActions(Call& call)
{
    // The four entries for all actions find their tree through RequiredTree, not UserOrLocalTree
    // as the tagged ones do.
    if (HUDTree* tree = RequiredTree(call)) tree->StopAllActions(false);
}

void PauseAllActions(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->PauseAllActions();
}

void ResumeAllActions(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->ResumeAllActions();
}

void FinishAllActions(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->FinishAllActions(false);
}

void SetInitialAction(Call& call)
{
    // Started as a call starts it, with the call arguments it has.
    HUDTree* tree = UserOrLocalTree(call);
    // The tree is used without a check of its own, so ActionOfTree must give null for a null tree.
    // CallAction's test for a running action is not made here.
    if (HUDAction* action = ActionOfTree(call, 1, tree)) tree->CallAction(action);
}

void SetDefaultOnClickAction(Call& call)
{
    HUDTree* tree = UserOrLocalTree(call);
    // An action that does not resolve keeps the present default; this entry cannot clear it.
    if (HUDAction* action = ActionOfTree(call, 1, tree)) tree->SetDefaultOnClickAction(action);
}

void SetDefaultOnClickedAction(Call& call)
{
    HUDTree* tree = UserOrLocalTree(call);
    if (HUDAction* action = ActionOfTree(call, 1, tree)) tree->SetDefaultOnClickedAction(action);
}

// ---------------------------------------------------------------- timers

void SetTimerOnTickAction(Call& call)
{
    HUDTimer* timer = TimerArgument(call);
    if (!timer) return;
    // Looked up in the timer's own tree, so a timer never gets an action from another user's HUD.
    // One that does not resolve keeps the action already set.
    if (HUDAction* action = ActionOfTree(call, 1, timer->tree)) timer->tickAction = action;
}

void SetTimerTickTime(Call& call)
{
    // As given: 0 or less fires every frame, NaN never.
    if (HUDTimer* timer = TimerArgument(call)) timer->period = call.GetNumber(1);
}

void StartTimer(Call& call)
{
    if (HUDTimer* timer = TimerArgument(call)) timer->Start();
}

void StopTimer(Call& call)
{
    if (HUDTimer* timer = TimerArgument(call)) timer->Stop();
}
} // namespace HUDPackage
