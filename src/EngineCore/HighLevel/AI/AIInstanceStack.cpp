/*
 * Keeps the process-wide stack of running instances. Pop, and a Push that is given no host, ask
 * for the current game's host at each call.
 */
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"

Array<AIInstance*, kMemoryTagAI> AIInstanceStack::s_stack;

AIScriptHost* AIInstanceStack::CurrentHost()
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    return game ? game->GetScriptHost() : nullptr;
}

bool AIInstanceStack::Push(AIInstance* instance, bool pointThis) { return Push(instance, CurrentHost(), pointThis); }

AIInstance* AIInstanceStack::GetCurrent() { return s_stack.IsEmpty() ? nullptr : s_stack[s_stack.GetCount() - 1]; }

uint32_t AIInstanceStack::GetCount() { return s_stack.GetCount(); }

// Drops the entries without popping them, so no host is told that their calls ended.
void AIInstanceStack::Clear() { s_stack.RemoveAll(true); }
