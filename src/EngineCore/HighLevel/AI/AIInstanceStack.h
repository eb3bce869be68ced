#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/LowLevel/Core/Array.h"

// The AI instances whose handlers are running, innermost last. One for the process; every push
// and pop works on the current game's script host: the outermost push empties the native
// string pool, the last pop ends the outermost call (empty Lua stack, handles reset).
class AIInstanceStack
{
public:
    // False without a current game, when the pool cannot be had at an outermost call or the
    // stack cannot grow. Registers the instance's model when its host lacks it. Without
    // pointThis the Lua global "this" is left for the caller's CallInstanceFunction to set.
    static bool        Push(AIInstance* instance, bool pointThis = true);
    // The same for a caller that holds the current game's host; inline, as every delivered
    // event pushes and pops once.
    __attribute__((always_inline)) static bool Push(AIInstance* instance, AIScriptHost* host, bool pointThis)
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
    // emptied, when not null, is a host whose Lua stack the caller knows to be empty.
    __attribute__((always_inline)) static void Pop(const AIScriptHost* emptied = nullptr)
    {
        const uint32_t count = s_stack.GetCount();
        if (count) s_stack.RemoveAt(count - 1);
        // The game current now: a handler may have changed it.
        AIScriptHost* host = CurrentHost();
        if (!host) return;
        if (count > 1) host->SetRunningInstance(s_stack[count - 2]);
        else host->EndOutermostCall(host == emptied);
    }
    // The instance running now: the stack's top, or null.
    static AIInstance* GetCurrent();
    static AIInstance* GetAt(uint32_t i) { return i < s_stack.GetCount() ? s_stack[i] : nullptr; }
    static uint32_t    GetCount();
    // Empties the stack and frees its block.
    static void        Clear();

private:
    static AIScriptHost* CurrentHost();
    static Array<AIInstance*, kMemoryTagAI> s_stack;
};
