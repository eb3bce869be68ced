#pragma once
#include <gtest/gtest.h>
#include <lua.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "NativeEntryProbe.h"

// A game whose local user 7 ("me") and remote user 9 ("remote") have HUDs, with the hud
// package open: a case is Lua code that reaches the package through the global HUD, which is
// the Lua package or the table of its native entries, so one table of cases runs through
// both adapters. Handles a case names: me(), remote(), obj() (an object: a handle of another
// kind for every hud entry), gone() (the handle of a user destroyed since), notree() (a local
// user whose HUD could not be made) and beyond() (past the table). Probes of the engine's side:
// ctype(h) a component's kind byte, flags(h, n) stores its flag word and flags(h) gives it
// with the kind's flag byte, pos(h) its position
// (HUD space), modal() the size of the user's modal list, bytes(h) an action's command bytes in
// hexadecimal, callargs(h) its call-argument count and values, timer(h) a timer's running and
// paused flags, elapsed time, period and its tick action's tag (or nil), update(dt) one update
// of the user's HUD, raw(kind, n) a handle of that kind whose target is the address n,
// theirs(kind) a handle of the remote user's first component (5, a container), action (6) or timer (7), made
// when there is none, order(h) the tags of a component's children (the top-level list for
// nil), slot(h, i) the tag of the action in its event slot i (0 to 7).
class HUDPackageTest : public NativeEntryProbe::Fixture
{
public:
    // The trees of the local and the remote user, for the tests' Lua functions too.
    HUDTree* Tree() { return user->GetHUDTree(); }
    HUDTree* RemoteTree() { return remote->GetHUDTree(); }

protected:
    // The package's constants reach the native table too; sorted(t) gives a list's values
    // sorted and joined by ","; rnd(...) its numbers to three decimals.
    static constexpr const char* kPrelude = R"(
for k, v in pairs(hud) do if type(v) == 'number' then nhud[k] = v end end
function sorted(t)
  for i = 2, #t do local v, j = t[i], i - 1 while j > 0 and t[j] > v do t[j + 1] = t[j] j = j - 1 end t[j + 1] = v end
  local s = '' for i = 1, #t do s = s .. (i > 1 and ',' or '') .. tostring(t[i]) end return s
end
local function round(x) local y = x * 1000 + 0.5 return (y - y % 1) / 1000 end
function rnd(...)
  local t = {...}
  for i = 1, select('#', ...) do if type(t[i]) == 'number' then t[i] = round(t[i]) end end
  return unpack(t, 1, select('#', ...))
end
)";

    struct Case
    {
        const char* name;
        const char* code;
        const char* wanted;
    };

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        Current() = this;
        ASSERT_NO_FATAL_FAILURE(Open({"hud"}));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        game->SetDefaultUserID(7);
        remote = game->CreatePlayer(9, 0, 0);
        ASSERT_NE(remote, nullptr);
        remote->SetLocal(false);
        ASSERT_NO_FATAL_FAILURE(AddObjects(1));
        // A user whose HUD allocation failed: the first allocation that can fail it does.
        for (uint32_t skip = 0; skip < 64 && !treeless; ++skip)
        {
            Memory::FailNextAllocations(1, skip);
            GamePlayer* player = VEK_NEW(GamePlayer, kMemoryTagNone);
            Memory::FailNextAllocations(0);
            if (player && !player->GetHUDTree() && player->GetAIController()) treeless = player;
            else if (player) player->Release();
        }
        ASSERT_NE(treeless, nullptr);
        natives.clear();
        const ScriptPackage* hud = FindPackage("hud");
        for (uint32_t i = 0; i < hud->GetFunctionCount(); ++i)
            if (FindNative("hud", hud->GetFunctionAt(i)->name)) natives.push_back(hud->GetFunctionAt(i)->name);
        ASSERT_NO_FATAL_FAILURE(Install("hud", natives.data(), natives.size(),
                                        {{"me", &Me}, {"remote", &Remote}, {"obj", &Obj}, {"gone", &Gone}, {"notree", &NoTree},
                                         {"ctype", &CType}, {"flags", &Flags}, {"modal", &Modal},
                                         {"pos", &Pos}, {"bytes", &Bytes}, {"callargs", &CallArgs}, {"timer", &TimerInfo}, {"raw", &Raw},
                                         {"update", &Update}, {"theirs", &Theirs}, {"order", &Order}, {"slot", &Slot}}, kPrelude));
    }

    void TearDown() override
    {
        if (INPDevice* input = kernel.GetINPDevice()) input->DisableMouse();
        if (treeless) treeless->Release();
        game->DestroyAllPlayers();
        Fixture::TearDown();
        Current() = nullptr;
    }

    void SetCaseGlobals(bool native) override
    {
        lua_getglobal(lua, native ? "nhud" : "hud");
        lua_setglobal(lua, "HUD");
    }


    // Empties both HUDs and gives back the settings a tree keeps through Clear, so that every
    // case starts from nothing.
    void ResetHUDs()
    {
        for (HUDTree* tree : {Tree(), RemoteTree()})
        {
            tree->Clear();
            tree->SetDefaultTextShadowColor(0);
            tree->SetCursorPosition(Vector2(0.0f, 0.0f));
            tree->SetCursorVisible(true);
            tree->SetForcedCursorShape(1);
        }
        host->ResetHandles();
    }

    // Each case through each adapter, on empty HUDs, with nothing logged unless the case's
    // name says "logs".
    void RunCases(const Case* cases, size_t count)
    {
        for (bool native : {false, true})
            for (size_t i = 0; i < count; ++i)
            {
                const Case& c = cases[i];
                ResetHUDs();
                log.Clear();
                EXPECT_EQ(RunDirect(c.code, native), c.wanted) << c.name << (native ? " (native)" : " (Lua)");
                const bool logs = std::string(c.name).find("logs") != std::string::npos;
                EXPECT_TRUE(logs || log.Entries().empty()) << c.name << ": " << (log.Entries().empty() ? "" : log.Entries()[0].text);
            }
        ResetHUDs();
    }

    // One input pass of the user's HUD with the pointer at p (device space, -1..1) and the
    // first button as given.
    void PointerPass(Vector2 p, bool down = false)
    {
        INPDevice* input = kernel.GetINPDevice();
        ASSERT_NE(input, nullptr);
        input->EnableMouse();
        const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        Tree()->SetViewport(whole);
        input->PushPointerMove(p);
        if (down != buttonDown) input->PushButton(0, down);
        buttonDown = down;
        input->ProcessEvents();
        Tree()->UpdateFromInput(false);
    }

    static HUDPackageTest*& Current()
    {
        static HUDPackageTest* current = nullptr;
        return current;
    }
    static int PushUser(lua_State* lua, GamePlayer* player)
    {
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(
                                       player ? NativeEntryProbe::Host()->RegisterHandle(AIScriptHost::kHandleUser, player, false) : 0)));
        return 1;
    }
    static int Me(lua_State* lua) { return PushUser(lua, Current()->user); }
    static int Remote(lua_State* lua) { return PushUser(lua, Current()->remote); }
    static int NoTree(lua_State* lua) { return PushUser(lua, Current()->treeless); }
    static int Obj(lua_State* lua)
    {
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(
                                       NativeEntryProbe::Host()->RegisterHandle(AIScriptHost::kHandleObject, Current()->objects[0], false))));
        return 1;
    }
    // A user handle cleared as the destruction of its user clears it.
    static int Gone(lua_State* lua)
    {
        static int      stand;
        const uint32_t  kinds[] = {AIScriptHost::kHandleUser};
        AIScriptHost*   host    = NativeEntryProbe::Host();
        const uint32_t  handle  = host->RegisterHandle(AIScriptHost::kHandleUser, &stand, false);
        host->ClearHandlesTo(&stand, kinds, 1);
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(handle)));
        return 1;
    }
    static HUDElement* ComponentAt(lua_State* lua, int index)
    {
        const AIScriptHost::HandleEntry* entry = NativeEntryProbe::EntryAt(lua, index);
        return entry && (entry->kind & 0xFF) == AIScriptHost::kHandleHUDComponent ? static_cast<HUDElement*>(entry->target) : nullptr;
    }
    static int CType(lua_State* lua)
    {
        if (const HUDElement* c = ComponentAt(lua, 1)) lua_pushnumber(lua, c->GetKind());
        else lua_pushnil(lua);
        return 1;
    }
    static int Flags(lua_State* lua)
    {
        HUDElement* c = ComponentAt(lua, 1);
        if (!c) return 0;
        if (lua_isnumber(lua, 2))
        {
            c->flags = uint32_t(lua_tonumber(lua, 2));
            return 0;
        }
        lua_pushnumber(lua, c->flags);
        lua_pushnumber(lua, c->kindFlags);
        return 2;
    }
    template <typename T>
    static T* TargetAt(lua_State* lua, int index, uint32_t kind)
    {
        const AIScriptHost::HandleEntry* entry = NativeEntryProbe::EntryAt(lua, index);
        return entry && (entry->kind & 0xFF) == kind ? static_cast<T*>(entry->target) : nullptr;
    }
    static int Pos(lua_State* lua)
    {
        const HUDElement* c = ComponentAt(lua, 1);
        lua_pushnumber(lua, c ? c->position.x : 0.0);
        lua_pushnumber(lua, c ? c->position.y : 0.0);
        return 2;
    }
    static int Bytes(lua_State* lua)
    {
        HUDAction*  a = TargetAt<HUDAction>(lua, 1, AIScriptHost::kHandleHUDAction);
        std::string hex;
        char        digits[4];
        for (uint32_t i = 0; a && i < a->GetCommands().GetSize(); ++i)
        {
            std::snprintf(digits, sizeof digits, "%02x", a->GetCommands().GetData()[i]);
            hex += digits;
        }
        lua_pushstring(lua, hex.c_str());
        return 1;
    }
    static int CallArgs(lua_State* lua)
    {
        const HUDAction* a = TargetAt<HUDAction>(lua, 1, AIScriptHost::kHandleHUDAction);
        if (!a) return 0;
        lua_pushnumber(lua, a->GetCallArgumentCount());
        for (uint32_t i = 0; i < a->GetCallArgumentCount(); ++i)
        {
            const HUDActionVariable& v = a->GetCallArgument(i);
            float                    f = 0.0f;
            switch (v.type)
            {
            case HUDActionVariable::kTypeBoolean: lua_pushboolean(lua, v.value.GetData()[0]); break;
            case HUDActionVariable::kTypeNumber: std::memcpy(&f, v.value.GetData(), 4), lua_pushnumber(lua, f); break;
            case HUDActionVariable::kTypeString: lua_pushstring(lua, reinterpret_cast<const char*>(v.value.GetData())); break;
            default: lua_pushnil(lua); break;
            }
        }
        return int(a->GetCallArgumentCount()) + 1;
    }
    static int TimerInfo(lua_State* lua)
    {
        const HUDTimer* t = TargetAt<HUDTimer>(lua, 1, AIScriptHost::kHandleHUDTimer);
        if (!t) return 0;
        lua_pushboolean(lua, t->IsRunning());
        lua_pushboolean(lua, t->IsPaused());
        lua_pushnumber(lua, t->elapsed);
        lua_pushnumber(lua, t->period);
        const char* tag = t->tickAction && t->tree->IsActionRegistered(t->tickAction) ? t->tree->GetActionTag(t->tickAction) : nullptr;
        if (tag) lua_pushstring(lua, tag);
        else lua_pushnil(lua);
        return 5;
    }
    static int Raw(lua_State* lua)
    {
        const uint32_t kind   = uint32_t(lua_tonumber(lua, 1));
        void*          target = reinterpret_cast<void*>(uintptr_t(lua_tonumber(lua, 2)));
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(NativeEntryProbe::Host()->RegisterHandle(kind, target, false))));
        return 1;
    }
    static int Update(lua_State* lua)
    {
        Current()->Tree()->Update(float(lua_tonumber(lua, 1)));
        return 0;
    }
    static int Theirs(lua_State* lua)
    {
        HUDTree*       tree = Current()->RemoteTree();
        const uint32_t kind = uint32_t(lua_tonumber(lua, 1));
        void*          target = nullptr;
        if (kind == AIScriptHost::kHandleHUDComponent)
            target = tree->GetComponents().GetCount() ? tree->GetComponents().GetAt(0) : tree->NewComponent(HUDElement::kKindContainer, nullptr);
        else if (kind == AIScriptHost::kHandleHUDAction)
            target = tree->GetActions().GetCount() ? tree->GetActions().GetAt(0) : tree->NewAction(nullptr);
        else if (kind == AIScriptHost::kHandleHUDTimer)
            target = tree->GetTimers().GetCount() ? tree->GetTimers().GetAt(0) : tree->NewTimer(nullptr);
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(target ? NativeEntryProbe::Host()->RegisterHandle(kind, target, false) : 0)));
        return 1;
    }

    // The tags of a component's children, or of the top-level list for nil, in their order.
    static int Order(lua_State* lua)
    {
        HUDTree*                                 tree = Current()->Tree();
        const HUDElement*                        c    = ComponentAt(lua, 1);
        const Array<HUDElement*, kMemoryTagHUD>& list = c ? c->children : tree->GetRootComponents();
        std::string                              tags;
        for (const HUDElement* e : list)
        {
            const char* tag = tree->GetComponentTag(e);
            tags += (tags.empty() ? "" : ",") + std::string(tag ? tag : "?");
        }
        lua_pushstring(lua, tags.c_str());
        return 1;
    }
    static int Slot(lua_State* lua)
    {
        const HUDElement* c    = ComponentAt(lua, 1);
        const uint32_t    slot = uint32_t(lua_tonumber(lua, 2));
        const HUDAction*  a    = c && slot < HUDElement::kEventHandlerCount ? c->eventHandlers[slot] : nullptr;
        const char*       tag  = a && c->tree->IsActionRegistered(a) ? c->tree->GetActionTag(a) : nullptr;
        if (tag) lua_pushstring(lua, tag);
        else lua_pushnil(lua);
        return 1;
    }
    static int Modal(lua_State* lua)
    {
        lua_pushnumber(lua, Current()->Tree()->GetModalStack().GetCount());
        return 1;
    }

    bool                     buttonDown = false;
    GamePlayer*              remote   = nullptr;
    GamePlayer*              treeless = nullptr;
    std::vector<const char*> natives;
    LogCapture               log;
};
