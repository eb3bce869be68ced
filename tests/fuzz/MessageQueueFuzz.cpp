// Bytes handed to the message manager as records from a peer, then flushed in a small game:
// one active object 0x80000100 and one user 1, each carrying model "M" whose handlers, states
// and variable take what arrives. Records are checked before they are queued; delivery may
// never read outside the queue, and the queue is empty after the flush.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"

namespace
{
void WriteScript(const std::string& root, const char* name, const char* code)
{
    if (FILE* f = std::fopen((root + "/Resources/Scripts/" + name + ".lub").c_str(), "wb"))
    {
        std::fputs(code, f);
        std::fclose(f);
    }
}

Script* LoadScript(const char* name)
{
    return static_cast<Script*>(Kernel::GetInstance().GetResourceFactory()->GetResource(kResourceTypeScript, String(name)));
}

Game* Get()
{
    static Game* game = [] {
        const std::string root = FuzzFolder::Get();
        std::filesystem::create_directories(root + "/Resources/Scripts");
        WriteScript(root, "M_Handler_onHit", "function M.onHit(...) hits = (hits or 0) + select('#', ...) end");
        WriteScript(root, "M_State_Idle_onEnter", "function M.Idle_onEnter() entered = (entered or 0) + 1 end");
        Kernel& kernel = Kernel::GetInstance();
        kernel.Init(1);
        Log::SetEnabled(false);
        kernel.SetDataPath(String((root + "/").c_str()));
        Game* g = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(g);
        AIModel* model = static_cast<AIModel*>(kernel.GetResourceFactory()->CreateResource(kResourceTypeAIModel));
        model->SetName(String("M"));
        model->GetVariables().Add(String("v"), AIModelVariable());
        AIModelHandler handler;
        handler.script = LoadScript("M_Handler_onHit");
        model->GetHandlers().Add(String("onHit"), handler);
        AIModelState idle;
        idle.onEnter = LoadScript("M_State_Idle_onEnter");
        model->GetStates().Add(String("Idle"), idle);
        Object* object = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u);
        object->SetActivityFlag(Object::kActivityActive, true);
        g->AddRuntimeObject(object->GetID(), object);
        object->CreateAIController();
        object->GetAIController()->AddInstance(model);
        GamePlayer* user = g->CreatePlayer(1, 0, 0);
        if (user) user->GetAIController()->AddInstance(model);
        return g;
    }();
    return game;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) return 0;
    Game* game = Get();
    MessageManager& messages = game->GetMessageManager();
    Buffer records;
    if (size) records.Append(uint32_t(size), data);
    messages.CopyMessageTo(records);
    if (messages.Flush() != 1) __builtin_trap();
    // Nothing a handler sends here, so one flush delivers or drops every record.
    if (messages.GetQueue().GetSize() != 0) __builtin_trap();
    return 0;
}
