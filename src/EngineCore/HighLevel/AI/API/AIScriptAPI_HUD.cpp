#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD_Operations.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceType.h"

// The hud package: what its entries share, and the components, templates, lookup, focus,
// modal mode and hit tests. The other entries live in the AIScriptAPI_HUD_*.cpp files.
namespace HUDPackage
{
// ---------------------------------------------------------------- users and members

GamePlayer* UserArgument(Call& call, int index) { return static_cast<GamePlayer*>(call.GetTarget(index, AIScriptHost::kHandleUser)); }

namespace
{
HUDTree* TreeOf(GamePlayer* user, bool remoteToo)
{
    if (!user || (!remoteToo && !user->IsLocal())) return nullptr;
    return user->GetHUDTree();
}
} // namespace

HUDTree* RequiredTree(Call& call) { return TreeOf(UserArgument(call), false); }

HUDTree* UserOrLocalTree(Call& call, bool remoteToo)
{
    GamePlayer* user = UserArgument(call);
    if (!user)
    {
        // Only a handle naming no user falls back: a remote user's handle names one.
        Game* game = Kernel::GetInstance().GetCurrentGame();
        user       = game ? game->GetLocalPlayer() : nullptr;
    }
    return TreeOf(user, remoteToo);
}

HUDAction* ActionArgument(Call& call, int index) { return static_cast<HUDAction*>(call.GetTarget(index, AIScriptHost::kHandleHUDAction)); }

HUDTimer* TimerArgument(Call& call, int index) { return static_cast<HUDTimer*>(call.GetTarget(index, AIScriptHost::kHandleHUDTimer)); }

HUDAction* ActionOfTree(Call& call, int index, const HUDTree* tree)
{
    HUDAction* action = ActionArgument(call, index);
    return action && tree && tree->IsActionRegistered(action) ? action : nullptr;
}

void PutComponent(Call& call, HUDElement* component) { call.PutNewHandle(AIScriptHost::kHandleHUDComponent, component); }

void PutAction(Call& call, HUDAction* action) { call.PutNewHandle(AIScriptHost::kHandleHUDAction, action); }

void PutTimer(Call& call, HUDTimer* timer) { call.PutNewHandle(AIScriptHost::kHandleHUDTimer, timer); }

// ---------------------------------------------------------------- numbers

uint8_t ByteArgument(Call& call, int index) { return uint8_t(call.GetUnsigned(index) & 0xFFu); }

uint16_t ShortArgument(Call& call, int index) { return uint16_t(call.GetUnsigned(index) & 0xFFFFu); }

uint32_t ColorArgument(Call& call, int first)
{
    return uint32_t(ByteArgument(call, first)) << 24 | uint32_t(ByteArgument(call, first + 1)) << 16 |
           uint32_t(ByteArgument(call, first + 2)) << 8 | ByteArgument(call, first + 3);
}

void PutColor(Call& call, uint32_t color)
{
    for (int shift = 24; shift >= 0; shift -= 8) call.PutUnsigned((color >> shift) & 0xFFu);
}

// ---------------------------------------------------------------- templates and components

void CheckValidity(Call& call)
{
    const HUDTree* tree = RequiredTree(call);
    call.PutBoolean(tree && tree->CheckValidity());
}

void NewTemplateInstance(Call& call)
{
    HUDTree*    tree   = RequiredTree(call);
    const char* name   = call.GetText(1);
    const char* prefix = call.GetText(2);
    bool        made   = false;
    if (tree && name && *name)
        BindNamedResource<HUDTemplate>(kResourceTypeHUD, name, [&](const HUDTemplate* hudTemplate) {
            // Without a prefix the tree makes nothing.
            made = tree->NewTemplateInstance(hudTemplate, prefix);
        });
    call.PutBoolean(made);
}

void DestroyTemplateInstance(Call& call)
{
    HUDTree* tree = RequiredTree(call);
    if (!tree) return;
    // No prefix is the empty one: the members whose tag begins with "." go.
    const char* prefix = call.GetText(1);
    tree->DestroyTemplateInstance(prefix ? prefix : "");
}

void NewComponent(Call& call)
{
    HUDTree* tree = UserOrLocalTree(call);
    if (!tree) return call.PutNil();
    // Any kind is made, of its low 8 bits; the tag only from a third argument that is a text.
    const uint8_t kind = ByteArgument(call, 1);
    const char*   tag  = call.GetArgumentCount() > 2 ? call.GetText(2) : nullptr;
    HUDElement*   c    = tree->NewComponent(kind, tag);
    // A list a script makes starts without columns, its cells hidden until the script adds
    // one; a template's lists store no columns and keep the one their kind gives.
    if (c && c->GetKind() == HUDElement::kKindList) c->listColumns.RemoveAll(true);
    PutComponent(call, c);
}

void DestroyComponent(Call& call)
{
    if (HUDElement* component = ComponentArgument(call)) component->tree->DestroyComponent(component);
}

void GetComponentCount(Call& call) { call.PutUnsigned(MemberCount(call, &HUDTree::GetComponents)); }

void GetComponentAt(Call& call) { PutComponent(call, MemberAt(call, &HUDTree::GetComponents)); }

void GetComponent(Call& call)
{
    const HUDTree* tree = UserOrLocalTree(call);
    const char*    tag  = call.GetText(1);
    PutComponent(call, tree && tag ? tree->FindComponent(tag) : nullptr);
}

void GetComponentTag(Call& call)
{
    const HUDElement* component = ComponentArgument(call);
    const char*       tag       = component ? component->tree->GetComponentTag(component) : nullptr;
    if (tag) call.PutString(tag);
    else call.PutNil();
}

// ---------------------------------------------------------------- focus, modal mode, hit tests

void SetFocus(Call& call)
{
    HUDElement* component = ComponentArgument(call);
    call.PutBoolean(component && component->tree->SetFocus(component));
}

void KillFocus(Call& call)
{
    HUDTree* tree = RequiredTree(call);
    if (tree) tree->SetFocus(nullptr);
    call.PutBoolean(tree != nullptr);
}

void GetUnderCursorComponent(Call& call)
{
    const HUDTree* tree = RequiredTree(call);
    PutComponent(call, tree ? tree->GetHoveredComponent() : nullptr);
}

void GetUnderCursorListItem(Call& call)
{
    // An item only over a list's item area: its frame or scroll bar gives nil, not 0.
    const HUDTree*    tree    = RequiredTree(call);
    const HUDElement* hovered = tree ? tree->GetHoveredComponent() : nullptr;
    if (hovered && hovered->GetKind() == HUDElement::kKindList && tree->GetHoveredPart() == HUDTree::kPartListItems &&
        tree->GetHoveredListItem() >= 0)
        call.PutSigned(tree->GetHoveredListItem());
    else
        call.PutNil();
}

void GetFocusedComponent(Call& call)
{
    const HUDTree* tree = RequiredTree(call);
    PutComponent(call, tree ? tree->GetFocus() : nullptr);
}

void EnterModalMode(Call& call)
{
    HUDElement* component = ComponentArgument(call);
    call.PutBoolean(component && component->tree->EnterModalMode(component));
}

void LeaveModalMode(Call& call)
{
    if (HUDElement* component = ComponentArgument(call)) component->tree->LeaveModalMode(component);
}

void GetComponentAtPoint(Call& call)
{
    const HUDTree* tree = RequiredTree(call);
    PutComponent(call, tree ? tree->GetComponentAtPoint(PointArgument(call, 1)) : nullptr);
}

// ---------------------------------------------------------------- entries without effect

void SetDefaultWithoutEffect(Call&) {}

void SetComponentPositionUnits(Call&) {}

void SetComponentSizeUnits(Call&) {}
} // namespace HUDPackage

using namespace HUDPackage;

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUDRecords.h"
