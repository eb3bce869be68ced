#include "EngineCore/HighLevel/AI/AIInstanceStack.h"

Array<AIInstance*, kMemoryTagAI> AIInstanceStack::s_stack;

void AIInstanceStack::Push(AIInstance* instance) { s_stack.Add(instance); }

void AIInstanceStack::Pop()
{
    if (!s_stack.IsEmpty()) s_stack.RemoveAt(s_stack.GetCount() - 1);
}

AIInstance* AIInstanceStack::GetTop() { return s_stack.IsEmpty() ? nullptr : s_stack[s_stack.GetCount() - 1]; }

uint32_t AIInstanceStack::GetCount() { return s_stack.GetCount(); }

void AIInstanceStack::Clear() { s_stack.RemoveAll(true); }
