#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

class AIInstance;

// The AI instances whose handlers are running, innermost last. One for the process.
class AIInstanceStack
{
public:
    static void        Push(AIInstance* instance);
    static void        Pop();
    static AIInstance* GetTop();
    static uint32_t    GetCount();
    // Empties the stack and frees its block.
    static void        Clear();

private:
    static Array<AIInstance*, kMemoryTagAI> s_stack;
};
