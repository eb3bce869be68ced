// Compiles arbitrary command texts (the input split at new lines) as the commands of a template
// action, instantiates the template into a tree whose components, timers and actions exist under
// the instance's prefix (and again under the same prefix, appending), then runs the compiled
// actions for a few frames and to their end. The parser must never read past a text or loop.
// Seeds: a few well-formed command texts naming the instance's members.
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
constexpr size_t kMaxInput = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Log::SetEnabled(false);
        return true;
    }();
    (void)quiet;
    if (size > kMaxInput) return 0;
    HUDTemplate* t = static_cast<HUDTemplate*>(HUDTemplate::Create());
    if (!t) return 0;
    for (const char* name : {"a", "b", "list"})
        if (HUDTemplateComponent* r = t->NewComponentRecord(String(name), name[0] == 'l' ? 3 : 4)) r->flags = 3;
    if (HUDTemplateTimer* timer = t->NewTimerRecord(String("t"))) timer->tickActionName = "x";
    HUDTemplateAction* x = t->NewActionRecord(String("x"));
    HUDTemplateAction* y = t->NewActionRecord(String("y"));
    if (!x || !y)
    {
        t->Release();
        return 0;
    }
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == '\n')
        {
            String text;
            text.AppendBytes(uint32_t(i - start), data + start);
            if (!text.IsEmpty()) (i % 2 ? x : y)->commands.Add(text);
            start = i + 1;
        }
    {
        HUDTree tree;
        tree.NewTemplateInstance(t, "p");
        tree.NewTemplateInstance(t, "p");
        tree.CallActionByTag("p.x");
        tree.CallActionByTag("p.y");
        for (int frame = 0; frame < 4; ++frame) tree.Update(0.05f);
        tree.FinishAllActions(false);
        tree.DestroyTemplateInstance("p");
        if (tree.GetComponents().GetCount() != 0) std::abort();
    }
    t->Release();
    return 0;
}
