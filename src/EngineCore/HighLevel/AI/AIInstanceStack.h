#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

class AIInstance;
class AIScriptHost;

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
    // The same for a caller that holds the current game's host.
    static bool        Push(AIInstance* instance, AIScriptHost* host, bool pointThis);
    static void        Pop();
    static AIInstance* GetTop();
    static AIInstance* GetCurrent() { return GetTop(); }
    static AIInstance* GetAt(uint32_t i) { return i < s_stack.GetCount() ? s_stack[i] : nullptr; }
    static uint32_t    GetCount();
    // Empties the stack and frees its block.
    static void        Clear();

private:
    static Array<AIInstance*, kMemoryTagAI> s_stack;
};
