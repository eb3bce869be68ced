// Reads arbitrary bytes as a HUD template file (header, four sections, every kind part of every
// version) from memory, instantiates what loaded twice under one prefix into a tree, collects its
// dependencies, destroys the instance, then saves the template and loads the saved file again:
// the second read must find the same numbers of components, actions and timers. Seeds: one
// file per version (0, 1, 5, 6, 9, 11, 12) with an entry of every kind, in the layout of the
// tests' HUDTemplateFileWriter.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"
#include "FuzzMemoryFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        Log::SetEnabled(false);
        std::filesystem::create_directories(FuzzFolder::Get() + "/Resources/HUD");
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        return true;
    }();
    (void)ready;
    File&        file = FuzzMemoryFiles::Holding(0, data, size);
    HUDTemplate* t    = static_cast<HUDTemplate*>(HUDTemplate::Create());
    if (!t) return 0;
    uint8_t version = 0;
    if (t->ReadHeader(file, version, HUDTemplate::kFileVersion))
    {
        t->ReadBody(file, version);
        {
            HUDTree tree;
            tree.NewTemplateInstance(t, "p");
            tree.NewTemplateInstance(t, "p");
            tree.Update(0.1f);
            tree.DestroyTemplateInstance("p");
            if (tree.GetComponents().GetCount() != 0 || tree.GetActions().GetCount() != 0 || tree.GetTimers().GetCount() != 0) std::abort();
        }
        ResourceRefList list;
        t->GetDependencies(kResourceTypeAll, list, false);
        list.Free();

        t->SetName(String("t"));
        if (!t->Save()) std::abort();
        HUDTemplate* again = static_cast<HUDTemplate*>(HUDTemplate::Create());
        if (!again) std::abort();
        again->SetName(String("t"));
        if (!again->Load()) std::abort();
        if (again->GetComponents().GetCount() != t->GetComponents().GetCount() || again->GetActions().GetCount() != t->GetActions().GetCount() ||
            again->GetTimers().GetCount() != t->GetTimers().GetCount() || !(again->GetStartActionName() == t->GetStartActionName()))
            std::abort();
        again->Release();
    }
    t->Release();
    return 0;
}
