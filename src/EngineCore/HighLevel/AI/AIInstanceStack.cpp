#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"

Array<AIInstance*, kMemoryTagAI> AIInstanceStack::s_stack;

namespace
{
AIScriptHost* CurrentHost()
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    return game ? game->GetScriptHost() : nullptr;
}
} // namespace

bool AIInstanceStack::Push(AIInstance* instance, bool pointThis) { return Push(instance, CurrentHost(), pointThis); }

bool AIInstanceStack::Push(AIInstance* instance, AIScriptHost* host, bool pointThis)
{
    if (!instance || !host) return false;
    if (s_stack.IsEmpty() && !host->ResetNativeStringPool()) return false;
    // The instance is never an element of the stack's own block: no aliasing check needed.
    const uint32_t at = s_stack.AddEmpty(false);
    if (at == s_stack.kInvalidIndex) return false;
    s_stack[at] = instance;
    AIModel* model = instance->GetModel();
    if (model && !host->IsModelRegistered(model)) host->RegisterModel(model);
    host->SetRunningInstance(instance, pointThis);
    return true;
}

void AIInstanceStack::Pop()
{
    const uint32_t count = s_stack.GetCount();
    if (count) s_stack.RemoveAt(count - 1);
    // The game current now: a handler may have changed it.
    AIScriptHost* host = CurrentHost();
    if (!host) return;
    if (count > 1) host->SetRunningInstance(s_stack[count - 2]);
    else host->EndOutermostCall();
}

AIInstance* AIInstanceStack::GetTop() { return s_stack.IsEmpty() ? nullptr : s_stack[s_stack.GetCount() - 1]; }

uint32_t AIInstanceStack::GetCount() { return s_stack.GetCount(); }

void AIInstanceStack::Clear() { s_stack.RemoveAll(true); }
