// The hud script package driven through its native entries: the input's bytes choose a
// sequence of entries on a local and a remote user's HUDs (components made, tagged, nested by
// template instances, destroyed, looked up, focused, put in modal mode and hit-tested; actions
// and timers made, recorded, called, run by the HUD's update and destroyed while running;
// containers attached and detached, cycles and another user's containers among them, and
// components matched across trees; texts longer than the maximum length, cursors past the end,
// UTF-8 cut inside a sequence, action slots whose actions are destroyed; list rows added and
// removed around cell components, huge column and item indices, scroll values and item heights
// of 0, negative and not finite, with the lists' scrolling steps and hit tests; sound banks set
// and cleared while their voices play, the cursor, slider ranges reversed and values out of
// them, pixel and render maps bound and unbound, a pixel map destroyed while its handles are
// kept, and input events bound to models through the input package), with every handle
// handed out kept and passed again after the members it names are gone. Numbers not finite
// reach every entry that takes one. Between batches of entries both HUDs are drawn on Mesa's
// off-screen surface (where an EGL context opens), and the allocator is made to hand freed
// components, actions or timers (one kind per input) straight to the next new member, as an
// allocator without quarantine would: a slot or handle still naming a destroyed member would
// reach the new one. Nothing may touch freed memory.
#include <lua.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Input.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryReuse.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/GLContext.h"
#include "FuzzKernel.h"
#include "FuzzNativeEntries.h"

namespace
{
using namespace FuzzNativeEntries;

// The world's resources (sound banks, the pixel map "pm", the template "T" and the render map
// "Panel"), held here for the whole run.
Resource* g_kept[5] = {};

const char* const kTags[]     = {"a", "b", "m.a", "m.b", "m", "", "x.y.z"};
const char* const kPrefixes[] = {"m", "", "x", "m.a"};
// Item heights and scroll values, the ones no list expects among them.
const float kListNumbers[] = {0.0f, -5.0f, 10.0f, 12.5f, 50.0f, 150.0f, std::numeric_limits<float>::infinity(), -1e30f, 1e30f, 4294967296.0f, 5000.0f};
// Texts with UTF-8 sequences of every length, one cut short, and bytes that begin none.
const char* const kTexts[] = {"", "abcdef", "\xC3\xA9\xC3\xA9", "a\xE2\x82\xAC", "\xF0\x9F\x98\x80x", "\xC3", "\x80\xBF\xFE\xFF", "0123456789abcdef"};
const float       kNumbers[]  = {-1.0f, 0.0f, 1.0f, 2.5f, 3.0f, 15.0f, 50.0f, 100.0f, 259.0f, 4294967296.0f, -0.0f, 0.25f, 1e30f,
                                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
// Entries run between two frames drawn.
constexpr int kStepsPerFrame = 32;
// The renderer whose HUD pass draws the frames; null where no EGL context opened.
Renderer* g_renderer = nullptr;
// Resource names: found, empty (unbinds), missing.
const char* const kBanks[] = {"bank", "bank2", "", "missing"};
const char* const kMaps[]  = {"pm", "tmp", "", "missing"};
const char* const kRenderMaps[] = {"Panel", "", "missing"};

// The sounds "s" (a tenth of a second) and the banks "bank" (s at 0 and 2) and "bank2" (s at 0),
// and the pixel map "pm", all kept for the whole run.
void BuildMedia(Kernel& kernel)
{
    // A RIFF WAVE image of 2205 silent 16-bit mono samples at 22050 Hz.
    const uint32_t rate = 22050, bytes = 2205 * 2;
    uint8_t        wav[44 + 2205 * 2] = {};
    auto           put32 = [&wav](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) wav[at + i] = uint8_t(v >> (8 * i)); };
    std::memcpy(wav, "RIFF", 4), put32(4, 36 + bytes), std::memcpy(wav + 8, "WAVEfmt ", 8), put32(16, 16);
    wav[20] = 1, wav[22] = 1, put32(24, rate), put32(28, rate * 2), wav[32] = 2, wav[34] = 16;
    std::memcpy(wav + 36, "data", 4), put32(40, bytes);
    FuzzFolder::WriteFile("Resources/Sounds/s.snd", wav, sizeof wav);
    ResourceFactory* factory = kernel.GetResourceFactory();
    SNDSound*        sound   = static_cast<SNDSound*>(factory->GetResource(kResourceTypeSound, String("s")));
    SoundBank*       bank    = static_cast<SoundBank*>(g_kept[0] = factory->NewResource(kResourceTypeSoundBank, String("bank")));
    SoundBank*       bank2   = static_cast<SoundBank*>(g_kept[1] = factory->NewResource(kResourceTypeSoundBank, String("bank2")));
    if (sound && bank && bank2) bank->SetSound(0, sound), bank->SetSound(2, sound), bank2->SetSound(0, sound);
    if (sound) sound->Release();
    if (GFXPixelMap* map = static_cast<GFXPixelMap*>(g_kept[2] = factory->NewResource(kResourceTypePixelMap, String("pm")))) map->Create(8, 8);
}

// The template "T": a container holding a container holding a button, and a label beside them.
void BuildTemplate(Kernel& kernel)
{
    HUDTemplate* t = static_cast<HUDTemplate*>(g_kept[3] = kernel.GetResourceFactory()->NewResource(kResourceTypeHUD, String("T")));
    if (!t) return;
    const struct
    {
        const char* name;
        uint8_t     type;
        const char* container;
    } records[] = {{"a", HUDElement::kKindContainer, ""}, {"b", HUDElement::kKindContainer, "a"},
                   {"c", HUDElement::kKindButton, "b"}, {"d", HUDElement::kKindLabel, ""}};
    for (const auto& r : records)
        if (HUDTemplateComponent* c = t->NewComponentRecord(String(r.name), r.type))
        {
            c->containerName = r.container;
            c->flags         = HUDElement::kFlagVisible | HUDElement::kFlagActive;
            c->size          = Vector2(1.0f, 1.0f);
            c->opacity       = 255;
        }
    // Kept for the whole run: the factory holds it by name.
}

struct State
{
    Game*                 game = nullptr;
    std::vector<uint32_t> users, components, actions, timers, maps;
    // The pixel map "tmp" while the input still holds its first reference.
    GFXPixelMap* tmp = nullptr;
    const uint8_t*        at   = nullptr;
    const uint8_t*        end  = nullptr;

    uint8_t  Byte() { return at < end ? *at++ : 0; }
    uint32_t Pick(const std::vector<uint32_t>& from) { return from.empty() ? 0 : from[Byte() % from.size()]; }
    float    Number() { return kNumbers[Byte() % (sizeof kNumbers / sizeof *kNumbers)]; }
    const char* Tag() { return kTags[Byte() % (sizeof kTags / sizeof *kTags)]; }
    const char* Prefix() { return kPrefixes[Byte() % (sizeof kPrefixes / sizeof *kPrefixes)]; }
    const char* TextValue() { return kTexts[Byte() % (sizeof kTexts / sizeof *kTexts)]; }
    template <size_t N>
    const char* Name(const char* const (&names)[N]) { return names[Byte() % N]; }
    // One of kListNumbers, or not a number.
    float ListNumber()
    {
        const uint8_t b = Byte();
        return b == 0xFF ? std::numeric_limits<float>::quiet_NaN() : kListNumbers[b % (sizeof kListNumbers / sizeof *kListNumbers)];
    }
};

// One step of the components, templates, lookup, focus, modal mode and hit tests.
void ComponentStep(State& s, uint8_t op)
{
    const Value u = Handle(s.Pick(s.users)), c = Handle(s.Pick(s.components));
    switch (op % 16)
    {
    case 0: Run(&NativeAPI::hud_newComponent, {u, Number(s.Number())}, &s.components); break;
    case 1: Run(&NativeAPI::hud_newComponent, {u, Number(float(s.Byte() % 16)), Text(s.Tag())}, &s.components); break;
    case 2: Run(&NativeAPI::hud_destroyComponent, {c}); break;
    case 3: Run(&NativeAPI::hud_newTemplateInstance, {u, Text("T"), Text(s.Prefix())}); break;
    case 4: Run(&NativeAPI::hud_destroyTemplateInstance, {u, Text(s.Prefix())}); break;
    case 5: Run(&NativeAPI::hud_getComponent, {u, Text(s.Tag())}, &s.components); break;
    case 6: Run(&NativeAPI::hud_getComponentAt, {u, Number(s.Number())}, &s.components); break;
    case 7:
        Run(&NativeAPI::hud_getComponentTag, {c});
        Run(&NativeAPI::hud_getComponentCount, {u});
        break;
    case 8: Run(&NativeAPI::hud_setFocus, {c}); break;
    case 9:
        Run(&NativeAPI::hud_killFocus, {u});
        Run(&NativeAPI::hud_getFocusedComponent, {u}, &s.components);
        break;
    case 10: Run(&NativeAPI::hud_enterModalMode, {c}); break;
    case 11: Run(&NativeAPI::hud_leaveModalMode, {c}); break;
    case 12: Run(&NativeAPI::hud_getComponentAtPoint, {u, Number(s.Number()), Number(s.Number())}, &s.components); break;
    case 13:
        Run(&NativeAPI::hud_getUnderCursorComponent, {u}, &s.components);
        Run(&NativeAPI::hud_getUnderCursorListItem, {u});
        break;
    case 14:
    {
        // A component nested by the engine, as templates and containers nest them.
        const HUDElement* parent = static_cast<HUDElement*>(AIScriptAPI::ResolveHandle(s.Pick(s.components), AIScriptHost::kHandleHUDComponent));
        HUDElement*       child  = static_cast<HUDElement*>(AIScriptAPI::ResolveHandle(s.Pick(s.components), AIScriptHost::kHandleHUDComponent));
        if (parent && child) const_cast<HUDElement*>(parent)->AddChild(child);
        break;
    }
    default: Run(&NativeAPI::hud_checkValidity, {u}); break;
    }
}

// One step of the actions and timers.
void ActionStep(State& s, uint8_t op)
{
    const Value u = Handle(s.Pick(s.users)), a = Handle(s.Pick(s.actions)), t = Handle(s.Pick(s.timers));
    switch (op % 16)
    {
    case 0: Run(&NativeAPI::hud_newAction, {u, Text(s.Tag())}, &s.actions); break;
    case 1: Run(&NativeAPI::hud_newTimer, {u}, &s.timers); break;
    case 2: Run(&NativeAPI::hud_destroyAction, {a}); break;
    case 3: Run(&NativeAPI::hud_destroyTimer, {t}); break;
    case 4: Run(&NativeAPI::hud_beginActionCommand, {a, Number(float(s.Byte() % 72))}); break;
    case 5:
    {
        // Members of any kind, numbers and texts: what commands read.
        const Value argument[] = {Handle(s.Pick(s.components)), Handle(s.Pick(s.actions)), Handle(s.Pick(s.timers)), Handle(s.Pick(s.users)),
                                  Number(s.Number()), Text(s.Tag()), Boolean(s.Byte() & 1)};
        Run(&NativeAPI::hud_pushActionCommandArgument, {a, argument[s.Byte() % 7]});
        break;
    }
    case 6: Run(&NativeAPI::hud_pushActionCommandRuntimeArgument, {a, Number(float(s.Byte() % 20))}); break;
    case 7: Run(&NativeAPI::hud_endActionCommand, {a}); break;
    case 8: Run(&NativeAPI::hud_callAction, {u, Text(s.Tag()), Number(s.Number()), Text(s.Tag()), Boolean(true), Number(1.0f), Number(2.0f)}); break;
    case 9: Run(&NativeAPI::hud_setInitialAction, {u, a}); break;
    case 10:
    {
        const Entry controls[] = {&NativeAPI::hud_stopAction, &NativeAPI::hud_pauseAction, &NativeAPI::hud_resumeAction, &NativeAPI::hud_finishAction,
                                  &NativeAPI::hud_isActionRunning, &NativeAPI::hud_isActionPaused};
        Run(controls[s.Byte() % 6], {u, Text(s.Tag())});
        break;
    }
    case 11:
        Run(&NativeAPI::hud_getAction, {u, Text(s.Tag())}, &s.actions);
        Run(&NativeAPI::hud_getActionAt, {u, Number(s.Number())}, &s.actions);
        Run(&NativeAPI::hud_getTimerAt, {u, Number(s.Number())}, &s.timers);
        Run(&NativeAPI::hud_getActionTag, {a});
        break;
    case 12:
        Run(&NativeAPI::hud_setTimerOnTickAction, {t, a});
        Run(&NativeAPI::hud_setTimerTickTime, {t, Number(s.Number())});
        break;
    case 13: Run(s.Byte() & 1 ? &NativeAPI::hud_startTimer : &NativeAPI::hud_stopTimer, {t}); break;
    case 14:
    {
        const Entry all[] = {&NativeAPI::hud_stopAllActions, &NativeAPI::hud_pauseAllActions, &NativeAPI::hud_resumeAllActions,
                             &NativeAPI::hud_finishAllActions};
        Run(all[s.Byte() % 4], {u});
        break;
    }
    default:
        // A frame of the local user's HUD: its timers tick and its actions run.
        s.game->GetPlayer(7)->GetHUDTree()->Update(s.Number());
        break;
    }
}

// One step of the placement, hierarchy and appearance.
void PlacementStep(State& s, uint8_t op)
{
    const Value c = Handle(s.Pick(s.components)), other = Handle(s.Pick(s.components));
    switch (op % 12)
    {
    case 0:
    case 1: Run(&NativeAPI::hud_setComponentContainer, {c, other}); break;
    case 2: Run(&NativeAPI::hud_setComponentContainer, {c, Value()}); break;
    case 3:
        Run(&NativeAPI::hud_getComponentContainer, {c}, &s.components);
        Run(&NativeAPI::hud_getContainerChildAt, {c, Number(s.Number())}, &s.components);
        break;
    case 4:
    {
        const Entry matches[] = {&NativeAPI::hud_matchComponentScreenSpaceCenter, &NativeAPI::hud_matchComponentScreenSpaceBottomLeftCorner,
                                 &NativeAPI::hud_matchComponentScreenSpaceTopLeftCorner, &NativeAPI::hud_matchComponentScreenSpaceBottomRightCorner,
                                 &NativeAPI::hud_matchComponentScreenSpaceTopRightCorner};
        Run(matches[s.Byte() % 5], {c, other});
        break;
    }
    case 5: Run(&NativeAPI::hud_setComponentZOrder, {c, Number(s.Number())}); break;
    case 6:
        Run(&NativeAPI::hud_setComponentPosition, {c, Number(s.Number()), Number(s.Number())});
        Run(&NativeAPI::hud_setComponentSize, {c, Number(s.Number()), Number(s.Number())});
        break;
    case 7:
        Run(&NativeAPI::hud_setComponentAspectInvariant, {c, Boolean(s.Byte() & 1)});
        Run(&NativeAPI::hud_setComponentOrigin, {c, Number(s.Number())});
        Run(&NativeAPI::hud_getComponentScreenSpaceTopRightCorner, {c});
        break;
    case 8: Run(&NativeAPI::hud_setComponentOffscreenOutput, {c, Text(s.Byte() & 1 ? "Panel" : "")}); break;
    case 9:
        Run(&NativeAPI::hud_addComponentEventHandler, {c, Number(s.Number()), Handle(s.Pick(s.actions))});
        Run(&NativeAPI::hud_removeComponentEventHandler, {c, Number(s.Number())});
        break;
    case 10: Run(&NativeAPI::hud_setComponentVisible, {c, Boolean(s.Byte() & 1)}); break;
    default:
        Run(&NativeAPI::hud_setComponentOpacity, {c, Number(s.Number())});
        Run(&NativeAPI::hud_setComponentRotation, {c, Number(s.Number())});
        break;
    }
}

// One step of the texts, the edit's cursor and the action slots.
void TextStep(State& s, uint8_t op)
{
    const Value c = Handle(s.Pick(s.components)), a = Handle(s.Pick(s.actions));
    switch (op % 10)
    {
    case 0: Run(s.Byte() & 1 ? &NativeAPI::hud_setEditText : &NativeAPI::hud_setLabelText, {c, Text(s.TextValue())}); break;
    case 1: Run(&NativeAPI::hud_setEditTextMaxLength, {c, Number(float(s.Byte() % 12))}); break;
    case 2: Run(&NativeAPI::hud_setEditTextEncoding, {c, Number(float(s.Byte() % 3))}); break;
    case 3: Run(&NativeAPI::hud_setEditCursorPosition, {c, Number(s.Number())}); break;
    case 4:
        Run(&NativeAPI::hud_getEditCursorPosition, {c});
        Run(&NativeAPI::hud_getEditTextBeforeCursor, {c});
        Run(&NativeAPI::hud_getEditTextAfterCursor, {c});
        break;
    case 5:
    {
        const Entry slots[] = {&NativeAPI::hud_setButtonOnClickAction, &NativeAPI::hud_setButtonOnClickedAction, &NativeAPI::hud_setCheckOnCheckedAction,
                               &NativeAPI::hud_setCheckOnUncheckedAction, &NativeAPI::hud_setEditOnChangedAction};
        Run(slots[s.Byte() % 5], {c, a});
        break;
    }
    case 6:
        Run(&NativeAPI::hud_getButtonOnClickAction, {c}, &s.actions);
        Run(&NativeAPI::hud_getButtonOnClickedAction, {c}, &s.actions);
        break;
    case 7:
        Run(&NativeAPI::hud_setEditSecure, {c, Boolean(s.Byte() & 1)});
        Run(&NativeAPI::hud_setCheckState, {c, Boolean(s.Byte() & 1)});
        break;
    case 8: Run(&NativeAPI::hud_setLabelTextDisplayRange, {c, Number(s.Number()), Number(s.Number())}); break;
    default:
        Run(&NativeAPI::hud_setLabelTextHeight, {c, Number(s.Number())});
        Run(&NativeAPI::hud_getTextTotalLineCount, {c});
        break;
    }
}

// One step of the lists.
void ListStep(State& s, uint8_t op)
{
    const Value l = Handle(s.Pick(s.components)), c = Handle(s.Pick(s.components));
    switch (op % 12)
    {
    case 0: Run(&NativeAPI::hud_addListItem, {l, Text(s.TextValue())}); break;
    case 1: Run(&NativeAPI::hud_removeListItemAt, {l, Number(s.ListNumber())}); break;
    case 2: Run(&NativeAPI::hud_removeListAllItems, {l}); break;
    case 3: Run(&NativeAPI::hud_setListItemChildAt, {l, Number(float(s.Byte() % 4)), Number(s.ListNumber()), c}); break;
    case 4: Run(&NativeAPI::hud_setListItemChildAt, {l, Number(float(s.Byte() % 4)), Number(float(s.Byte() % 3)), Value()}); break;
    case 5:
        Run(&NativeAPI::hud_setListItemTextAt, {l, Number(s.ListNumber()), Number(s.ListNumber()), Text(s.TextValue())});
        Run(&NativeAPI::hud_getListItemTextAt, {l, Number(s.ListNumber()), Number(s.ListNumber())});
        break;
    case 6:
        Run(&NativeAPI::hud_addListColumn, {l});
        Run(&NativeAPI::hud_setListColumnWidthAt, {l, Number(s.ListNumber()), Number(s.ListNumber())});
        break;
    case 7: Run(&NativeAPI::hud_setListItemsHeight, {l, Number(s.ListNumber())}); break;
    case 8:
        Run(&NativeAPI::hud_setListVerticalScrollPos, {l, Number(s.ListNumber())});
        Run(&NativeAPI::hud_getListVerticalScrollPos, {l});
        break;
    case 9:
        Run(&NativeAPI::hud_selectListItemAt, {l, Number(s.ListNumber()), Boolean(s.Byte() & 1)});
        Run(&NativeAPI::hud_getListSelectedItemAt, {l, Number(s.ListNumber())});
        break;
    case 10:
    {
        // The list's scrolling step and the geometry the drawing and the hit tests read.
        HUDElement* list = static_cast<HUDElement*>(AIScriptAPI::ResolveHandle(l.GetHandle(), AIScriptHost::kHandleHUDComponent));
        if (!list) break;
        list->EnableListSmoothScrolling(s.Byte() & 1);
        list->UpdateListScroll();
        float part = 0.0f;
        list->GetListFirstVisibleItem(&part);
        list->GetListLastVisibleItem(&part);
        Run(&NativeAPI::hud_getComponentAtPoint, {Handle(s.Pick(s.users)), Number(s.Number()), Number(s.Number())});
        break;
    }
    default:
        Run(&NativeAPI::hud_setListFingerScrollingInertia, {l, Number(s.ListNumber())});
        Run(&NativeAPI::hud_setListScrollBarArrowImages, {l, Text(""), Text("missing")});
        break;
    }
}
// One step of the defaults, sounds, cursor, progress bars, sliders, maps and event bindings.
void MediaStep(State& s, uint8_t op)
{
    const Value u = Handle(s.Pick(s.users)), c = Handle(s.Pick(s.components));
    switch (op % 14)
    {
    case 0: Run(&NativeAPI::hud_setSoundBank, {u, Text(s.Name(kBanks))}); break;
    case 1: Run(&NativeAPI::hud_playSound, {u, Number(float(s.Byte() % 5) - 1.0f), Number(s.Number()), Boolean(s.Byte() & 1)}); break;
    case 2:
    {
        const Entry voices[] = {&NativeAPI::hud_pauseSound, &NativeAPI::hud_resumeSound, &NativeAPI::hud_stopSound, &NativeAPI::hud_isSoundPlaying,
                                &NativeAPI::hud_isSoundPaused, &NativeAPI::hud_getSoundPlaybackProgress, &NativeAPI::hud_getSoundName};
        Run(voices[s.Byte() % 7], {u, Number(float(s.Byte() % 5) - 1.0f)});
        break;
    }
    case 3:
        Run(&NativeAPI::hud_setSoundVolume, {u, Number(float(s.Byte() % 4)), Number(s.Number())});
        Run(s.Byte() & 1 ? &NativeAPI::hud_stopAllSounds : &NativeAPI::hud_getSoundBankName, {u});
        break;
    case 4:
        Run(&NativeAPI::hud_setSliderRange, {c, Number(s.Number()), Number(s.Number())});
        Run(&NativeAPI::hud_setSliderValue, {c, Number(s.Number())});
        Run(&NativeAPI::hud_getSliderRange, {c});
        break;
    case 5:
        Run(s.Byte() & 1 ? &NativeAPI::hud_setSliderType : &NativeAPI::hud_setProgressType, {c, Number(s.Number())});
        Run(&NativeAPI::hud_setProgressValue, {c, Number(s.Number())});
        Run(&NativeAPI::hud_getProgressValue, {c});
        break;
    case 6:
        Run(&NativeAPI::hud_setPixelMap, {c, Text(s.Name(kMaps))});
        Run(&NativeAPI::hud_getPixelMap, {c}, &s.maps);
        Run(&NativeAPI::hud_getPixelMapName, {c});
        break;
    case 7: Run(&NativeAPI::pixelmap_getWidth, {Handle(s.Pick(s.maps))}); break;
    case 8:
        // The input's own reference to "tmp" goes: it dies once no component holds it.
        if (s.tmp) s.tmp->Release();
        s.tmp = nullptr;
        break;
    case 9:
        Run(&NativeAPI::hud_setRenderMap, {c, Text(s.Name(kRenderMaps))});
        Run(&NativeAPI::hud_getRenderMapName, {c});
        Run(&NativeAPI::hud_setSliderOnChangedAction, {c, Handle(s.Pick(s.actions))});
        break;
    case 10:
    {
        // An event binding for the local user, of any kind and filter, through the script.
        lua_State* lua = s.game->GetScriptHost()->GetLuaState();
        lua_getglobal(lua, "input");
        lua_getfield(lua, -1, "bindEvent");
        lua_pushnil(lua);
        for (int i = 0; i < 3; ++i) lua_pushnumber(lua, s.Number());
        lua_pushstring(lua, s.Tag());
        if (lua_pcall(lua, 5, 0, 0) != 0) std::abort();
        lua_pop(lua, 1);
        break;
    }
    case 11:
        Run(&NativeAPI::hud_setCursorPosition, {u, Number(s.Number()), Number(s.Number())});
        Run(&NativeAPI::hud_getCursorPosition, {u});
        Run(&NativeAPI::hud_forceCursorShape, {u, Number(s.Number())});
        break;
    case 12:
        Run(&NativeAPI::hud_setDefaultFont, {u, Text(s.Tag())});
        Run(&NativeAPI::hud_setDefaultTextShadowColor, {u, Number(s.Number()), Number(s.Number()), Number(s.Number()), Number(s.Number())});
        break;
    default:
        // A frame of the local user's HUD: ended voices swept, bound events sent.
        s.game->GetPlayer(7)->GetHUDTree()->UpdateFromInput(false);
        s.game->GetPlayer(7)->GetHUDTree()->Update(s.Number());
        break;
    }
}
// At exit, before the platform's window list (made by the device's start) is gone: the
// renderer and the device's windows go first.
void ShutDownDrawing()
{
    Kernel& kernel = Kernel::GetInstance();
    kernel.SetMainRenderTarget(nullptr);
    if (g_renderer) VEK_DELETE(g_renderer);
    g_renderer = nullptr;
    if (GFXDevice* device = kernel.GetGFXDevice()) device->Shutdown();
}

// Draws both users' HUDs, as a frame does.
void DrawFrame(State& s)
{
    if (!g_renderer) return;
    HUDRenderer* hud = g_renderer->GetHUDRenderer();
    for (uint32_t id : {7u, 9u}) hud->AddTree(s.game->GetPlayer(id)->GetHUDTree());
    hud->Draw(true);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Game* game = []() -> Game* {
        if (!FuzzKernel::Start()) return nullptr;
        Kernel& kernel = Kernel::GetInstance();
        Game*   g      = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(g);
        g->CreatePlayer(7, 0, 0);
        if (GamePlayer* remote = g->CreatePlayer(9, 0, 0)) remote->SetLocal(false);
        g->SetDefaultUserID(7);
        BuildTemplate(kernel);
        // The render map of offscreen outputs, kept for the whole run.
        g_kept[4] = kernel.GetResourceFactory()->NewResource(kResourceTypeRenderMap, String("Panel"));
        // HUD sounds on OpenAL Soft's null output; the input package for event bindings.
        setenv("ALSOFT_DRIVERS", "null", 1);
        kernel.GetSNDDevice()->SetType(SNDDevice::kBackEndOpenAL);
        kernel.GetSNDDevice()->Init();
        BuildMedia(kernel);
        static AIScriptAPI_Input input;
        g->GetScriptHost()->OpenPackage(&input);
        // The HUD pass on a small off-screen surface.
        GFXDevice* device = kernel.GetGFXDevice();
        if (device && device->Init(0, 0, 64, 36, 0, 0, 0, 0, 0, 0, 0, 0) && device->IsInitialized())
        {
            kernel.SetMainRenderTarget(device->GetDefaultRenderTarget());
            g_renderer = VEK_NEW(Renderer, kMemoryTagNone, device);
            GLContext::PinDriverLibraries();
        }
        std::atexit(&ShutDownDrawing);
        return g;
    }();
    AIScriptHost* host = game ? game->GetScriptHost() : nullptr;
    if (!host || size > 1 << 16) return 0;

    State s;
    s.game = game;
    s.at   = data;
    s.end  = data + size;
    s.users.push_back(host->RegisterHandle(AIScriptHost::kHandleUser, game->GetPlayer(7), false));
    s.users.push_back(host->RegisterHandle(AIScriptHost::kHandleUser, game->GetPlayer(9), false));
    s.users.push_back(0);
    // Members of the remote user's HUD, which only the engine makes: containers of another tree.
    HUDTree* theirs = game->GetPlayer(9)->GetHUDTree();
    for (int i = 0; i < 2; ++i)
        s.components.push_back(host->RegisterHandle(AIScriptHost::kHandleHUDComponent, theirs->NewComponent(HUDElement::kKindContainer, nullptr), false));
    s.actions.push_back(host->RegisterHandle(AIScriptHost::kHandleHUDAction, theirs->NewAction(nullptr), false));
    s.tmp = static_cast<GFXPixelMap*>(Kernel::GetInstance().GetResourceFactory()->NewResource(kResourceTypePixelMap, String("tmp")));
    if (s.tmp) s.tmp->Create(4, 4);

    // Freed members of one kind go straight to the next new one of that kind.
    const uint32_t reused[] = {0, uint32_t(sizeof(HUDElement)), uint32_t(sizeof(HUDAction)), uint32_t(sizeof(HUDTimer))};
    MemoryReuse::Arm(reused[s.Byte() % 4]);
    for (int step = 0; step < 512 && s.at < s.end; ++step)
    {
        if (step % kStepsPerFrame == kStepsPerFrame - 1) DrawFrame(s);
        const uint8_t op = s.Byte();
        switch (op % 6)
        {
        case 0: ComponentStep(s, uint8_t(op / 6)); break;
        case 1: ActionStep(s, uint8_t(op / 6)); break;
        case 2: PlacementStep(s, uint8_t(op / 6)); break;
        case 3: TextStep(s, uint8_t(op / 6)); break;
        case 4: ListStep(s, uint8_t(op / 6)); break;
        default: MediaStep(s, uint8_t(op / 6)); break;
        }
    }

    DrawFrame(s);
    MemoryReuse::Arm(0);
    // Each input starts from empty HUDs without a bank, bindings or a "tmp" map, and an empty
    // message queue.
    for (uint32_t id : {7u, 9u})
    {
        HUDTree* tree = game->GetPlayer(id)->GetHUDTree();
        tree->Clear();
        tree->SetSoundBank(nullptr);
    }
    if (s.tmp) s.tmp->Release();
    game->GetMessageManager().Flush();
    host->ResetHandles();
    host->ResetNativeStringPool();
    return 0;
}
