/*
 * Owns the components, actions and timers of a HUD and drives them frame by frame. The New
 * functions enter a member in a registry sorted by address and, if asked, in a tag table; a
 * pointer is looked up in the registry before it is used, so a stale one can be turned away
 * without being read. Update ticks the timers first, then runs the list of running actions, which
 * CallAction fills and StopAction and FinishAction empty. The Destroy functions cut the tree's
 * references to a member before they delete it, and Clear destroys components, then actions, then
 * timers.
 */
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDOffscreenOutput.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

namespace
{
// Arrays return their kInvalidIndex both for a value that was not found and for an Add that
// failed, so the two constants below serve both tests.
typedef Array<HUDElement*, kMemoryTagHUD> ComponentList;
constexpr uint32_t kInvalid = ComponentList::kInvalidIndex;
constexpr uint32_t kInvalidAction = Array<HUDAction*, kMemoryTagHUD>::kInvalidIndex;

// A tag is the caller's text with its terminating zero, so "" is a tag and null is none.
String TagKey(const char* tag) { return String(tag ? tag : ""); }

// Actions started during one action pass that still run in it (see Update).
constexpr uint32_t kMaxStartsPerPass = 4096;

// Serials of every tree's members; 0 is never given.
uint32_t g_lastSerial = 0;

// Members being destroyed together, sorted by address: membership is a binary search that
// never reads the member (a tag or a list may name one already freed).
class MemberSet
{
public:
    // Only the pointer and count are kept, not a copy: the array must stay in place, unchanged and
    // sorted by address for as long as the set is asked.
    MemberSet(const void* const* items, uint32_t count) : m_items(items), m_count(count) {}
    bool Has(const void* member) const
    {
        // Null is never a member, so callers can test empty slots directly. std::less is used
        // because a plain < between pointers to unrelated objects has no guaranteed order.
        return member && std::binary_search(m_items, m_items + m_count, member, std::less<const void*>());
    }

private:
    const void* const* m_items;
    uint32_t           m_count;
};

// Wraps a typed array without copying it. The caller must have sorted it by address first, or the
// binary search in Has will miss members.
template <typename T>
MemberSet SetOf(T* const* sorted, uint32_t count)
{
    return MemberSet(reinterpret_cast<const void* const*>(sorted), count);
}

} // namespace

uint32_t HUDTree::NextSerial()
{
    // The counter is shared by all trees, so two members do not get the same serial until it
    // wraps; the second increment steps over 0 at that point.
    if (++g_lastSerial == 0) ++g_lastSerial;
    return g_lastSerial;
}

// --- Registry -----------------------------------------------------------------------------

template <typename T>
uint32_t HUDTree::Registry<T>::LowerBound(const T* item) const
{
    // Binary search for the first slot whose address is not below the item's; the count is
    // returned when all are below. With items at 0x10, 0x20, 0x30 and 0x20 asked: mid 1 is not
    // below, so hi becomes 1; mid 0 is below, so lo becomes 1, and 1 is returned.
    uint32_t lo = 0, hi = m_items.GetCount();
    while (lo < hi)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (std::less<const T*>()(m_items[mid], item))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

template <typename T>
uint32_t HUDTree::Registry<T>::IndexOf(const T* item) const
{
    // LowerBound gives only the place where the item would stand, so the slot must still be
    // compared. The item itself is never read, which lets a pointer to a freed member be asked
    // about.
    if (!item) return kNotFound;
    const uint32_t i = LowerBound(item);
    return i < m_items.GetCount() && m_items[i] == item ? i : kNotFound;
}

template <typename T>
bool HUDTree::Registry<T>::Add(T* item)
{
    // The item goes in at its lower bound, which keeps the array sorted for the next search. False
    // means that it was already registered or that the insertion failed.
    const uint32_t i = LowerBound(item);
    if (i < m_items.GetCount() && m_items[i] == item) return false;
    return m_items.InsertAt(i, item);
}

template <typename T>
bool HUDTree::Registry<T>::Remove(const T* item)
{
    // Later items move down one place, so the order holds, but an index taken before the call may
    // now name another member.
    const uint32_t i = IndexOf(item);
    if (i == kNotFound) return false;
    m_items.RemoveAt(i);
    return true;
}

// The member templates are defined in this source file, so they are instantiated here for the
// three member types; a registry of another type would need its own line to link.
template class HUDTree::Registry<HUDElement>;
template class HUDTree::Registry<HUDAction>;
template class HUDTree::Registry<HUDTimer>;

// --- Life -----------------------------------------------------------------------------------

HUDTree::HUDTree()
    : m_ownerUser(nullptr), m_sortingSuspended(false), m_focus(nullptr), m_lastHovered(nullptr), m_lastFocus(nullptr), m_pressed(nullptr),
      m_dragged(nullptr), m_hovered(nullptr), m_hoveredListItem(-1), m_previousHovered(nullptr), m_hoveredPart(0),
      m_pressedPart(0), m_pressedItem(-1), m_pressFrames(0), m_tapArmed(0), m_cursorShape(0), m_dragOrigin(0.0f), m_dragSpeed(0.0f), m_pointerButtons(0), m_cursor{0.0f, 0.0f}, m_forcedCursorShape(1),
      m_cursorVisible(1), m_cursorSetByProgram(1), m_viewport{0.0f, 0.0f, 0.0f, 0.0f}, m_aspectRatio(0.0f), m_inverseAspectRatio(1.0f),
      m_hudTime(0.0f), m_defaultFont(nullptr), m_defaultTextShadowColor(0), m_defaultOnClickAction(nullptr), m_defaultOnClickedAction(nullptr),
      m_inputFrames(0), m_elapsed(0.0f), m_soundBank(nullptr), m_finishDepth(0), m_finishPass(0)
{
}

HUDTree::~HUDTree() { Clear(); }

// Gives a new member its optional tag. A failed Add is only logged: the member is still returned,
// registered but without a tag, so callers cannot take a non-null result as proof that the tag
// works.
template <typename T>
T* HUDTree::Tag(HashTable<String, T*, kMemoryTagHUD>& table, T* member, const char* tag, const char* taken)
{
    if (!tag) return member;
    if (!table.Add(TagKey(tag), member)) Log::WarningF(kLogChannelNone, taken, tag);
    return member;
}

HUDElement* HUDTree::NewComponent(uint8_t kind, const char* tag)
{
    // The tag is tested before anything is allocated, so a refused name leaves the tree untouched.
    // NewAction and NewTimer follow the same order: test, allocate, set the tree and serial,
    // register, tag.
    if (tag && m_componentTags.Get(TagKey(tag)))
    {
        Log::WarningF(kLogChannelNone, "Could not create component : tag '%s' already in use", tag);
        return nullptr;
    }
    HUDElement* component = VEK_NEW(HUDElement, kMemoryTagHUD);
    if (!component)
    {
        Log::Warning(kLogChannelNone, "Could not create component : no memory left");
        return nullptr;
    }
    component->SetType(kind);
    component->tree   = this;
    component->serial = NextSerial();
    if (m_appendComponents) m_components.Append(component);
    else m_components.Add(component);
    // A new component has no container, so it starts as a top-level one. SortComponent then moves
    // it among the root components by its zOrder, unless sorting is suspended.
    m_rootComponents.Add(component);
    SortComponent(component);
    return Tag(m_componentTags, component, tag, "Could not tag component : tag '%s' already in use");
}

HUDAction* HUDTree::NewAction(const char* tag)
{
    if (tag && m_actionTags.Get(TagKey(tag)))
    {
        Log::WarningF(kLogChannelNone, "Could not create action : tag '%s' already in use", tag);
        return nullptr;
    }
    HUDAction* action = VEK_NEW(HUDAction, kMemoryTagHUD);
    if (!action)
    {
        Log::Warning(kLogChannelNone, "Could not create action : no memory left");
        return nullptr;
    }
    // The action is only registered here. It does nothing until CallAction puts it in the running
    // list.
    action->SetTree(this);
    action->SetSerial(NextSerial());
    m_actions.Add(action);
    return Tag(m_actionTags, action, tag, "Could not tag action : tag '%s' already in use");
}

HUDTimer* HUDTree::NewTimer(const char* tag)
{
    if (tag && m_timerTags.Get(TagKey(tag)))
    {
        Log::WarningF(kLogChannelNone, "Could not create timer : tag '%s' already in use", tag);
        return nullptr;
    }
    HUDTimer* timer = VEK_NEW(HUDTimer, kMemoryTagHUD);
    if (!timer)
    {
        Log::Warning(kLogChannelNone, "Could not create timer : no memory left");
        return nullptr;
    }
    // The timer is registered, so Update visits it from now on, but its state is 0 and it does not
    // count until it is started.
    timer->tree   = this;
    timer->serial = NextSerial();
    m_timers.Add(timer);
    return Tag(m_timerTags, timer, tag, "Could not tag timer : tag '%s' already in use");
}

void HUDTree::DestroyComponent(HUDElement* component)
{
    // The registry test comes first, so destroying the same component twice does nothing the
    // second time. The work is that of a batch of one, which takes the children along too.
    if (!m_components.Contains(component)) return;
    Array<HUDElement*, kMemoryTagHUD> list;
    if (list.Add(component) == kInvalid)
    {
        Log::Warning(kLogChannelNone, "Could not destroy component : no memory left");
        return;
    }
    DestroyComponents(list);
}

void HUDTree::DestroyComponents(Array<HUDElement*, kMemoryTagHUD>& list)
{
    // Pointers the registry does not know are dropped before the list is sorted or followed, since
    // the steps below read through each entry. The list is the caller's but is used as working
    // storage: it grows by the subtrees and is empty on return.
    RemoveMembers(list, [this](const HUDElement* c) { return !m_components.Contains(c); });
    SortByAddress(list);
    if (list.IsEmpty()) return;
    // The subtrees join the list: a child is every registered component of its container's
    // children (list cells among them) that the list did not hold already.
    const uint32_t given = list.GetCount();
    // The count is read again at each turn, so children appended here are visited in their turn.
    // With A holding B and B holding C, a list of A alone grows to A, B, then A, B, C. Only the
    // first `given` entries are in address order, so the binary search is limited to them.
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        // The pointer is copied out because Add below may move the array's storage.
        HUDElement* c = list[i];
        for (HUDElement* child : c->children)
        {
            if (!m_components.Contains(child) || std::binary_search(list.begin(), list.begin() + given, child, std::less<const HUDElement*>()))
                continue;
            // A child that cannot be listed is left at the top level, alive.
            if (list.Add(child) == kInvalid) child->container = nullptr;
        }
    }
    // The appended children broke the address order that MemberSet relies on, so the list is
    // sorted again. It must not change from here until the components have been deleted, as
    // `dying` looks straight into it.
    SortByAddress(list);
    const MemberSet dying = SetOf(list.GetItems(), list.GetCount());
    auto            goes  = [&dying](const HUDElement* c) { return dying.Has(c); };

    // A script handle must never reach a freed member, nor one made later at its address: the
    // handles of every member are cleared in one walk when the outermost batch ends.
    AIScriptHost::ReleaseBatch batch;
    for (HUDElement* c : list) AIScriptHost::ClearCurrentHandlesTo(c, AIScriptHost::kHandleHUDComponent);
    // An output goes with its last component.
    for (uint32_t i = 0; i < m_offscreenOutputs.GetCount();)
    {
        // An output goes only if this batch took something from it and left it empty. The one
        // after it then moves into slot i, so i is not advanced.
        HUDOffscreenOutput* output = m_offscreenOutputs.GetValueAt(i);
        if (output && RemoveMembers(output->components, goes) != 0 && output->components.IsEmpty())
        {
            RemoveOffscreenOutput(i);
            continue;
        }
        ++i;
    }
    // These input pointers are tested on later frames without a registry lookup in some places,
    // such as m_focus in WantsVirtualKeyboard, so none may keep naming a component that is about
    // to go.
    HUDElement** refs[] = {&m_focus, &m_lastHovered, &m_lastFocus, &m_pressed, &m_dragged, &m_hovered, &m_previousHovered};
    for (HUDElement** r : refs)
        if (dying.Has(*r)) *r = nullptr;
    // Containers that stay lose their children that go, and lists the cells holding them.
    Array<HUDElement*, kMemoryTagHUD> parents;
    // Only containers that survive need their lists mended; those in the batch drop their children
    // just before deletion. Collecting them first lets each one lose all its dying children in one
    // pass instead of one pass per child.
    for (HUDElement* c : list)
        if (c->container && !dying.Has(c->container) && m_components.Contains(c->container) && parents.Add(c->container) == kInvalid)
        {
            // Without room to list it, the container lets the child go at once.
            c->container->ClearListCellsHolding(c);
            c->container->children.RemoveValue(c);
        }
    SortByAddress(parents);
    for (HUDElement* p : parents)
    {
        RemoveMembers(p->children, goes);
        // Only a List has rows whose cells point to components. A dead cell is set to null rather
        // than removed, so the other cells of the row keep their columns.
        if (p->type != HUDElement::kKindList) continue;
        for (HUDListItem& row : p->listItems)
            for (HUDElement*& cell : row.children)
                if (dying.Has(cell)) cell = nullptr;
    }
    // The components leave the registry, the root list, the modal stack and the tags before any is
    // deleted, so a lookup made while the destructors run cannot find one of them.
    m_components.RemoveIf(goes);
    RemoveMembers(m_rootComponents, goes);
    RemoveMembers(m_modalStack, goes);
    UntagMembers(m_componentTags, goes);
    // Each goes without a container or children left to visit: its own destructor only
    // releases what it holds.
    for (HUDElement* c : list)
    {
        c->container = nullptr;
        c->children.RemoveAll(true);
    }
    // Deletion has a loop of its own, after every link in the batch has been cut, so no destructor
    // can reach a sibling or child that is already gone.
    for (HUDElement* c : list) VEK_DELETE(c);
    list.RemoveAll(false);
}

void HUDTree::DestroyAction(HUDAction* action)
{
    if (m_actions.Contains(action)) DestroyActions(&action, 1);
}

// The actions must be registered and sorted by address, and the array must not be the registry's
// own storage: RemoveIf shrinks that storage before the last loop reads the pointers to delete.
// This is why Clear passes a copy.
void HUDTree::DestroyActions(HUDAction* const* sorted, uint32_t count)
{
    if (count == 0) return;
    const MemberSet dying = SetOf(sorted, count);
    auto            goes  = [&dying](const HUDAction* a) { return dying.Has(a); };
    AIScriptHost::ReleaseBatch batch;
    for (uint32_t i = 0; i < count; ++i) AIScriptHost::ClearCurrentHandlesTo(sorted[i], AIScriptHost::kHandleHUDAction);
    RemoveMembers(m_runningActions, goes);
    RemoveMembers(m_stoppingActions, goes);
    RemoveMembers(m_workActions, goes);
    // Queue entries are set to null, not removed. RunQueuedFinishes may be walking the queue by
    // index at this moment, and each entry has its flags at the same index in m_finishQueueFlags;
    // it skips the nulls.
    for (HUDAction*& queued : m_finishQueue)
        if (goes(queued)) queued = nullptr;
    UntagMembers(m_actionTags, goes);
    // Every slot that names one is cleared: a slot naming an action made later at the same
    // address would start that one.
    for (HUDElement* c : m_components.Items())
    {
        for (HUDAction*& slot : c->actions)
            if (goes(slot)) slot = nullptr;
        for (HUDAction*& slot : c->eventHandlers)
            if (goes(slot)) slot = nullptr;
    }
    for (HUDTimer* t : m_timers.Items())
        if (goes(t->tickAction)) t->tickAction = nullptr;
    // The default click actions are kept outside the components, so the walk above does not reach
    // them.
    if (goes(m_defaultOnClickAction)) m_defaultOnClickAction = nullptr;
    if (goes(m_defaultOnClickedAction)) m_defaultOnClickedAction = nullptr;
    m_actions.RemoveIf(goes);
    for (uint32_t i = 0; i < count; ++i) VEK_DELETE(sorted[i]);
}

void HUDTree::DestroyTimer(HUDTimer* timer)
{
    if (m_timers.Contains(timer)) DestroyTimers(&timer, 1);
}

// The same contract as DestroyActions: registered, sorted by address, and not the registry's own
// storage. Fewer places name a timer, so only the handles, the work list, the tags and the
// registry need clearing.
void HUDTree::DestroyTimers(HUDTimer* const* sorted, uint32_t count)
{
    if (count == 0) return;
    const MemberSet dying = SetOf(sorted, count);
    auto            goes  = [&dying](const HUDTimer* t) { return dying.Has(t); };
    AIScriptHost::ReleaseBatch batch;
    for (uint32_t i = 0; i < count; ++i) AIScriptHost::ClearCurrentHandlesTo(sorted[i], AIScriptHost::kHandleHUDTimer);
    RemoveMembers(m_workTimers, goes);
    UntagMembers(m_timerTags, goes);
    m_timers.RemoveIf(goes);
    for (uint32_t i = 0; i < count; ++i) VEK_DELETE(sorted[i]);
}

void HUDTree::Clear()
{
    // Every member's handles in one walk of the script handle table.
    AIScriptHost::ReleaseBatch batch;
    // Outputs go first: each puts its components back in the root list and releases its render
    // map.
    RemoveAllOffscreenOutputs();
    // Every component at once, in one pass over each list; one at a time (each costing a pass)
    // should the list of them not fit in memory.
    {
        Array<HUDElement*, kMemoryTagHUD> all;
        all.Copy(m_components.Items());
        // Equal counts show that the copy succeeded. The registry is already in address order, and
        // DestroyComponents works on the copy because it removes from the registry as it goes.
        if (all.GetCount() == m_components.GetCount()) DestroyComponents(all);
        while (m_components.GetCount() != 0)
        {
            // The fallback starts from the last component and climbs to its topmost registered
            // container, so one call takes the whole subtree. Any component left over starts
            // another turn with a fresh count.
            HUDElement* c = m_components.GetAt(m_components.GetCount() - 1);
            while (c->container && m_components.Contains(c->container)) c = c->container;
            if (c->container)
            {
                c->container->children.RemoveValue(c);
                c->container = nullptr;
            }
            DestroyComponent(c);
        }
    }
    m_components.Empty();
    m_componentTags.Empty(true);
    m_rootComponents.RemoveAll(true);
    m_modalStack.RemoveAll(true);
    {
        // Components are gone by now, so DestroyActions has no element slots to scan. Timers still
        // exist and have their tickAction cleared, so none is left naming a freed action. The copy
        // keeps the registry's address order, as DestroyActions requires.
        Array<HUDAction*, kMemoryTagHUD> all;
        all.Copy(m_actions.Items());
        if (all.GetCount() == m_actions.GetCount()) DestroyActions(all.GetItems(), all.GetCount());
        while (m_actions.GetCount() != 0) DestroyAction(m_actions.GetAt(m_actions.GetCount() - 1));
    }
    m_actions.Empty();
    m_runningActions.RemoveAll(true);
    m_actionTags.Empty(true);
    // Freed actions must not stay listed: a later action at the same address would be taken
    // for one of them.
    m_stoppingActions.RemoveAll(true);
    m_workActions.RemoveAll(true);
    m_workComponents.RemoveAll(true);
    m_workTimers.RemoveAll(true);
    m_finishQueue.RemoveAll(true);
    m_finishQueueFlags.RemoveAll(true);
    {
        // With the actions gone, the timers hold nothing the tree must still clear, and the same
        // copy and fallback are used.
        Array<HUDTimer*, kMemoryTagHUD> all;
        all.Copy(m_timers.Items());
        if (all.GetCount() == m_timers.GetCount()) DestroyTimers(all.GetItems(), all.GetCount());
        while (m_timers.GetCount() != 0) DestroyTimer(m_timers.GetAt(m_timers.GetCount() - 1));
    }
    m_timers.Empty();
    m_timerTags.Empty(true);
    m_eventBindings.RemoveAll(true);
    m_defaultOnClickAction = m_defaultOnClickedAction = nullptr;
    // The remaining input state goes back to its starting values, with -1 meaning no list item.
    // The viewport, aspect ratio and cursor position are not touched, so a cleared tree can be
    // filled again without setting them anew.
    m_focus = m_lastHovered = m_lastFocus = m_pressed = m_dragged = m_hovered = m_previousHovered = nullptr;
    m_hoveredListItem = -1;
    m_hoveredPart = m_pressedPart = 0;
    m_pressedItem = -1;
    m_pressFrames = m_tapArmed = 0;
    m_pointerButtons  = 0;
    m_hudTime         = 0.0f;
    // Goes through the setter so that the tree's reference to the font is released.
    SetDefaultFont(nullptr);
    SetSoundBank(nullptr);
    m_soundVoices.Empty(true);
    m_inputFrames = 0;
    m_elapsed     = 0.0f;
}

// --- Lookups --------------------------------------------------------------------------------

HUDAction* HUDTree::FindAction(const char* tag) const
{
    // Get returns the address of the stored value, or null when the key is absent, hence the
    // second dereference. FindComponent and FindTimer work alike.
    HUDAction* const* a = m_actionTags.Get(TagKey(tag));
    return a ? *a : nullptr;
}

HUDAction* HUDTree::FindAction(const String& tag) const
{
    // A String made from no text has no terminating zero; the key of "" has one.
    return FindAction(tag.GetSize() ? tag.Chars() : "");
}

HUDElement* HUDTree::FindComponent(const char* tag) const
{
    HUDElement* const* c = m_componentTags.Get(TagKey(tag));
    return c ? *c : nullptr;
}

HUDTimer* HUDTree::FindTimer(const char* tag) const
{
    HUDTimer* const* t = m_timerTags.Get(TagKey(tag));
    return t ? *t : nullptr;
}

const char* HUDTree::GetComponentTag(const HUDElement* component) const
{
    // The table is keyed by tag, so finding the tag of a member is a walk over all entries, too
    // slow to repeat for many components each frame. The text belongs to the table's key and lasts
    // only while that entry does; an untagged component gives null.
    for (uint32_t i = 0; i < m_componentTags.GetCount(); ++i)
        if (m_componentTags.GetValueAt(i) == component) return m_componentTags.GetKeyAt(i).GetSize() ? m_componentTags.GetKeyAt(i).Chars() : "";
    return nullptr;
}

const char* HUDTree::GetActionTag(const HUDAction* action) const
{
    for (uint32_t i = 0; i < m_actionTags.GetCount(); ++i)
        if (m_actionTags.GetValueAt(i) == action) return m_actionTags.GetKeyAt(i).GetSize() ? m_actionTags.GetKeyAt(i).Chars() : "";
    return nullptr;
}

// --- Order ----------------------------------------------------------------------------------

ComponentList* HUDTree::GetSiblings(HUDElement* component) { return component->container ? &component->container->children : &m_rootComponents; }

void HUDTree::LeaveRootList(HUDElement* component)
{
    // While the sweep is deferred, the component stays in the root list even though it is leaving
    // it, so code that walks the list in that time must expect such entries.
    if (!m_rootSweepDeferred) m_rootComponents.RemoveValue(component);
}

void HUDTree::SortComponent(HUDElement* component)
{
    if (m_sortingSuspended || !m_components.Contains(component)) return;
    // Moves one component to its place, taking the rest of the list as already ordered by zOrder.
    // For several changes at once, or a list in unknown order, SortList is the one to use.
    ComponentList& list = *GetSiblings(component);
    if (list.GetCount() < 2) return;
    uint32_t i = list.Find(component);
    // A component in an offscreen output has no container and has also left the root list, so it
    // is not found and there is nothing to order.
    if (i == kInvalid) return;
    // The first loop moves it up past smaller zOrders, the second down past larger ones, and at
    // most one of them does anything. New at the end of 1, 3, 5, 2, it passes 5, then 3, giving 1,
    // 2, 3, 5. Equal values are not passed, so it stays behind those that were there before it.
    while (i + 1 < list.GetCount() && list[i + 1]->zOrder < component->zOrder)
    {
        list[i] = list[i + 1];
        list[++i] = component;
    }
    while (i > 0 && list[i - 1]->zOrder > component->zOrder)
    {
        list[i] = list[i - 1];
        list[--i] = component;
    }
}

void HUDTree::SortList(ComponentList& list, bool recursive)
{
    // std::sort does not keep equal elements in order, so the present position is noted in each
    // component and used as the second key. With zOrders a=2, b=1, c=2 the result is b, a, c, and
    // sorting again changes nothing.
    for (uint32_t i = 0; i < list.GetCount(); ++i) list[i]->sortIndex = i;
    std::sort(list.begin(), list.end(), [](const HUDElement* a, const HUDElement* b) {
        if (a->zOrder != b->zOrder) return a->zOrder < b->zOrder;
        if (a->sortIndex != b->sortIndex) return a->sortIndex < b->sortIndex;
        return std::less<const HUDElement*>()(a, b);
    });
    // The recursion enters only registered components of a container kind, and each level numbers
    // its own list, so sortIndex has meaning only during the sort of that list.
    if (!recursive) return;
    for (HUDElement* c : list)
        if (c->IsContainerKind() && m_components.Contains(c)) SortList(c->children, true);
}

void HUDTree::SortChildren(HUDElement* component, bool recursive)
{
    if (m_sortingSuspended || !m_components.Contains(component) || !component->IsContainerKind()) return;
    SortList(component->children, recursive);
}

void HUDTree::SortAll(bool recursive)
{
    if (m_sortingSuspended) return;
    // Starts from the root list, so components moved to an offscreen output, and everything inside
    // them, are not sorted by this call.
    SortList(m_rootComponents, recursive);
}

// --- Focus, modal mode, actions ---------------------------------------------------------------

bool HUDTree::SetFocus(HUDElement* component)
{
    // Null or an unregistered component clears the focus and counts as success.
    if (!component || !m_components.Contains(component))
    {
        m_focus = nullptr;
        return true;
    }
    // All three flags are needed together. If one is missing the call fails and the previous focus
    // stays, so a caller that wants it gone must ask with null.
    const uint32_t needed = HUDElement::kFlagVisible | HUDElement::kFlagActive | HUDElement::kFlagFocusable;
    if ((component->flags & needed) != needed) return false;
    m_focus = component;
    return true;
}

bool HUDTree::EnterModalMode(HUDElement* component)
{
    // A component can be in the stack only once; entering again fails and does not move it to the
    // end.
    if (!m_components.Contains(component) || m_modalStack.Find(component) != kInvalid) return false;
    return m_modalStack.Add(component) != kInvalid;
}

bool HUDTree::LeaveModalMode(HUDElement* component)
{
    // The component is taken out wherever it stands, not only from the end. The result is true
    // even if it was not in the stack.
    m_modalStack.RemoveValue(component);
    return true;
}

bool HUDTree::IsActionRunning(const HUDAction* action) const
{
    // Only pointers are compared, so the action is not read. An action waiting for a deferred stop
    // still counts as running.
    for (const HUDAction* a : m_runningActions)
        if (a == action) return true;
    return false;
}

bool HUDTree::CallAction(HUDAction* action)
{
    // A running action is neither restarted nor reset; the call just fails. Otherwise the action
    // is reset and appended to the list, and its commands first run when the pass in Update
    // reaches it.
    if (!m_actions.Contains(action) || IsActionRunning(action)) return false;
    action->Reset();
    return m_runningActions.Add(action) != Array<HUDAction*, kMemoryTagHUD>::kInvalidIndex;
}

bool HUDTree::CallActionByTag(const char* tag) { return CallAction(FindAction(tag)); }

void HUDTree::StopAction(HUDAction* action, bool deferred)
{
    if (!m_actions.Contains(action)) return;
    if (deferred)
    {
        // It runs on until the action pass reaches it; the end of the update drops it anyway.
        // An action that is not running has nothing to stop (a chain of finishes would fill
        // the list with every action of the chain).
        if (IsActionRunning(action) && m_stoppingActions.Find(action) == kInvalidAction) m_stoppingActions.Add(action);
        return;
    }
    // The pending stop is dropped along with the run. Left behind, it would make the next action
    // pass stop the action if it had been started again in the meantime.
    m_stoppingActions.RemoveValue(action);
    m_runningActions.RemoveValue(action);
}

void HUDTree::BeginFinishPass()
{
    // A new number makes the marks of the previous pass stale at once, with no need to visit the
    // actions. The number 0 is skipped when the counter wraps.
    if (++m_finishPass == 0) ++m_finishPass;
}

void HUDTree::FinishAction(HUDAction* action, bool deferred)
{
    if (!m_actions.Contains(action)) return;
    if (m_finishDepth == 0) BeginFinishPass();
    // Each action is finished at most once in a pass, which ends rings: if A finishes B and B
    // finishes A, the second request for A finds the current number on it and returns.
    if (action->GetFinishPass() == m_finishPass) return;
    // A finish asked from inside kMaxFinishNesting finishes waits for the outermost one to end.
    // An action finishing itself inside its own run only marks that run, and a queue that
    // cannot grow runs the finish at once.
    if (m_finishDepth >= kMaxFinishNesting && !action->IsInRun() && m_finishQueue.Add(action) != kInvalidAction)
    {
        // Whether the action was running is noted now, because RunQueuedFinishes must tell one
        // that has stopped since from one that was never running and is to be finished all the
        // same.
        const uint8_t flags = uint8_t((deferred ? kQueuedDeferred : 0) | (IsActionRunning(action) ? kQueuedWhileRunning : 0));
        if (m_finishQueueFlags.Add(flags) != Array<uint8_t, kMemoryTagHUD>::kInvalidIndex) return;
        // The two arrays run in parallel. If the flags could not be stored, the action is taken
        // off again, so the indexes still match, and the finish runs at once below.
        m_finishQueue.RemoveAt(m_finishQueue.GetCount() - 1);
    }
    ++m_finishDepth;
    RunFinish(action, deferred);
    // Only the outermost finish empties the queue; nested ones come back here with a depth above 0
    // and leave it alone.
    if (--m_finishDepth == 0) RunQueuedFinishes();
}

void HUDTree::RunFinish(HUDAction* action, bool deferred)
{
    // Tested again because a queued action may have been finished by another request while it
    // waited.
    if (action->GetFinishPass() == m_finishPass) return;
    // Noted before it runs: a finish of it asked from inside its own run closes the ring.
    action->SetFinishPass(m_finishPass);
    action->RunToEnd();
    StopAction(action, deferred);
}

void HUDTree::RunQueuedFinishes()
{
    // Each queued finish runs as an outermost one; it may queue more behind it. One whose
    // action stopped since it was asked (or went) has nothing left to finish.
    ++m_finishDepth;
    // The raised depth keeps finishes asked from in here in the same pass and stops them from
    // entering this function again. The count is read at each turn, so those queued meanwhile are
    // run too.
    for (uint32_t i = 0; i < m_finishQueue.GetCount(); ++i)
    {
        // Both values are copied before the run, since a finish may append to the arrays and move
        // their storage.
        HUDAction*    next  = m_finishQueue[i];
        const uint8_t flags = m_finishQueueFlags[i];
        // A null entry is an action destroyed while it waited.
        if (!next || ((flags & kQueuedWhileRunning) && !IsActionRunning(next))) continue;
        RunFinish(next, (flags & kQueuedDeferred) != 0);
    }
    --m_finishDepth;
    m_finishQueue.RemoveAll(false);
    m_finishQueueFlags.RemoveAll(false);
}

void HUDTree::StopAllActions(bool deferred)
{
    if (deferred)
    {
        // Each running action is listed once, even if a stop was already pending; Update then
        // drops them.
        for (uint32_t i = 0; i < m_runningActions.GetCount(); ++i)
            if (m_stoppingActions.Find(m_runningActions[i]) == kInvalidAction) m_stoppingActions.Add(m_runningActions[i]);
        return;
    }
    // Pending stops go together with the runs, as in StopAction, so that an action started again
    // later is not caught by an old request.
    while (!m_runningActions.IsEmpty())
    {
        m_stoppingActions.RemoveValue(m_runningActions[0]);
        m_runningActions.RemoveAt(0);
    }
}

void HUDTree::FinishAllActions(bool deferred)
{
    // Running one to its end may start others: they are run to their end as well. Each counts
    // as finished in the pass, so that a finish of it asked meanwhile does not run it again.
    if (m_finishDepth == 0) BeginFinishPass();
    ++m_finishDepth;
    // The list is walked by index with a fresh count because actions started by RunToEnd are
    // appended to it during the loop, which a range loop would not survive.
    for (uint32_t i = 0; i < m_runningActions.GetCount(); ++i)
    {
        m_runningActions[i]->SetFinishPass(m_finishPass);
        m_runningActions[i]->RunToEnd();
    }
    if (--m_finishDepth == 0) RunQueuedFinishes();
    StopAllActions(deferred);
}

void HUDTree::PauseAllActions()
{
    // Only the actions running at this moment are marked; one started afterwards is not paused by
    // this call.
    for (HUDAction* a : m_runningActions) a->SetPaused(true);
}

void HUDTree::ResumeAllActions()
{
    for (HUDAction* a : m_runningActions) a->SetPaused(false);
}

// --- Offscreen outputs ---------------------------------------------------------------------

HUDOffscreenOutput* HUDTree::FindOffscreenOutput(const String& name) const
{
    HUDOffscreenOutput* const* output = m_offscreenOutputs.Get(name);
    return output ? *output : nullptr;
}

HUDOffscreenOutput* HUDTree::GetOffscreenOutput(const String& name)
{
    // Finds the output of that name or makes one. Null means that the name was refused, the render
    // map could not be had, or memory ran out, and nothing is then left in the table.
    HUDOffscreenOutput* output = FindOffscreenOutput(name);
    if (output) return output;
    // The name reaches the file system: it passes the same guard as every resource name.
    if (!Resource::IsSafeName(name)) return nullptr;
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    Resource*        map     = factory ? factory->GetResourceFromLoadPath(kResourceTypeRenderMap, name) : nullptr;
    if (!map) return nullptr;
    output = VEK_NEW(HUDOffscreenOutput, kMemoryTagHUD);
    if (!output)
    {
        map->Release();
        return nullptr;
    }
    output->targetRenderMap = static_cast<GFXRenderMap*>(map); // the factory's reference is the output's
    if (!m_offscreenOutputs.Add(name, output))
    {
        // The render map is released by hand before the output is deleted, as
        // RemoveOffscreenOutput does too. Whoever adds another way out of here must pair the
        // factory's reference in the same manner.
        map->Release();
        VEK_DELETE(output);
        return nullptr;
    }
    return output;
}

void HUDTree::RemoveAllOffscreenOutputs()
{
    while (m_offscreenOutputs.GetCount() != 0) RemoveOffscreenOutput(0);
    m_offscreenOutputs.Empty(true);
}

void HUDTree::RemoveOffscreenOutput(uint32_t index)
{
    // The output leaves the table before its contents are handled, so the index is used only once.
    // Its components go back to the root list, except those found there already, which must not be
    // listed twice.
    HUDOffscreenOutput* output = m_offscreenOutputs.GetValueAt(index);
    m_offscreenOutputs.RemoveAt(index);
    if (!output) return;
    for (HUDElement* c : output->components)
        if (m_rootComponents.Find(c) == kInvalid) m_rootComponents.Add(c);
    output->components.RemoveAll(true);
    if (output->targetRenderMap) output->targetRenderMap->Release();
    VEK_DELETE(output);
}

bool HUDTree::SetComponentOffscreenOutput(HUDElement* component, const String& name)
{
    // Only a top-level component can have an output; one inside a container is refused.
    if (!m_components.Contains(component) || component->container) return false;
    // A name moves the component from the root list to that output, which is made if needed, and
    // asking for the same output twice fails. An empty name takes it out of all its outputs and
    // back to the root list, and fails if it was in none.
    if (!name.IsEmpty())
    {
        HUDOffscreenOutput* output = GetOffscreenOutput(name);
        if (!output) return false;
        if (output->components.Find(component) != kInvalid) return false;
        if (output->components.Add(component) == kInvalid) return false;
        m_rootComponents.RemoveValue(component);
        return true;
    }
    if (!RemoveFromOffscreenOutputs(component)) return false;
    if (m_rootComponents.Find(component) == kInvalid) m_rootComponents.Add(component);
    return true;
}

bool HUDTree::RemoveFromOffscreenOutputs(HUDElement* component)
{
    // A component may be in several outputs; each lets it go, and an output goes with its last.
    bool found = false;
    for (uint32_t i = 0; i < m_offscreenOutputs.GetCount();)
    {
        HUDOffscreenOutput* output = m_offscreenOutputs.GetValueAt(i);
        if (output && output->components.RemoveValue(component))
        {
            found = true;
            if (output->components.IsEmpty())
            {
                // The table closes the gap, so the next output is now at i and the index stays.
                RemoveOffscreenOutput(i);
                continue;
            }
        }
        ++i;
    }
    return found;
}

// --- Validity -------------------------------------------------------------------------------

bool HUDTree::CheckValidity() const
{
    // Only reads and logs: nothing is repaired, and the checks go on after a finding so that one
    // call reports them all. Members are looked up in the registries, so a pointer to a freed one
    // is reported without being followed.
    bool valid = true;
    for (uint32_t i = 0; i < m_componentTags.GetCount(); ++i)
        if (!m_components.Contains(m_componentTags.GetValueAt(i)))
        {
            Log::MessageF(kLogChannelDebug, "Component with tagged as '%s' has been destroyed but is already referenced", m_componentTags.GetKeyAt(i).Chars());
            valid = false;
        }
    for (uint32_t i = 0; i < m_actionTags.GetCount(); ++i)
        if (!m_actions.Contains(m_actionTags.GetValueAt(i)))
        {
            Log::MessageF(kLogChannelDebug, "Action with tagged as '%s' has been destroyed but is already referenced", m_actionTags.GetKeyAt(i).Chars());
            valid = false;
        }
    for (uint32_t i = 0; i < m_timerTags.GetCount(); ++i)
        if (!m_timers.Contains(m_timerTags.GetValueAt(i)))
        {
            Log::MessageF(kLogChannelDebug, "Timer with tagged as '%s' has been destroyed but is already referenced", m_timerTags.GetKeyAt(i).Chars());
            valid = false;
        }
    for (uint32_t i = 0; i < m_components.GetCount(); ++i)
    {
        const HUDElement* c = m_components.GetAt(i);
        if (c->container && !m_components.Contains(c->container))
        {
            Log::MessageF(kLogChannelDebug, "Component %d has a parent that have been destroyed but that is already referenced", int(i));
            valid = false;
        }
    }
    for (uint32_t i = 0; i < m_components.GetCount(); ++i)
    {
        const HUDElement* c = m_components.GetAt(i);
        if (!c->IsContainerKind()) continue;
        for (const HUDElement* child : c->children)
            if (!m_components.Contains(child))
            {
                Log::MessageF(kLogChannelDebug, "Component %d has a child that have been destroyed but that is already referenced", int(i));
                valid = false;
            }
    }
    for (uint32_t i = 0; i < m_timers.GetCount(); ++i)
    {
        const HUDTimer* t = m_timers.GetAt(i);
        if (t->tickAction && !m_actions.Contains(t->tickAction))
        {
            Log::MessageF(kLogChannelDebug, "Timer %d is referencing an action that has been destroyed", int(i));
            valid = false;
        }
    }
    for (uint32_t i = 0; i < m_components.GetCount(); ++i)
    {
        const HUDElement* c = m_components.GetAt(i);
        // Room for the event slots from 4 up and at most two slots of the kind: 4 + 2 = 6.
        // kEventHandlerCount can therefore be no more than 8 unless this array grows with it.
        const HUDAction*  refs[6];
        uint32_t          n = 0;
        for (uint32_t slot = 4; slot < HUDElement::kEventHandlerCount; ++slot) refs[n++] = c->eventHandlers[slot];
        // Only the action slots listed here for a kind are checked: both for Button and Check, the
        // first for List, the second for Edit and Slider. A new kind that starts actions needs a
        // case here.
        switch (c->type)
        {
        case HUDElement::kKindButton:
        case HUDElement::kKindCheck:
            refs[n++] = c->actions[0];
            refs[n++] = c->actions[1];
            break;
        case HUDElement::kKindList: refs[n++] = c->actions[0]; break;
        case HUDElement::kKindEdit:
        case HUDElement::kKindSlider: refs[n++] = c->actions[1]; break;
        default: break;
        }
        for (uint32_t r = 0; r < n; ++r)
            if (refs[r] && !m_actions.Contains(refs[r]))
            {
                Log::MessageF(kLogChannelDebug, "Component %d is referencing an action that has been destroyed", int(i));
                valid = false;
            }
    }
    return valid;
}


// --- Frame ----------------------------------------------------------------------------------

bool HUDTree::Update(float frameTime)
{
    // Once a stop is requested nothing advances, and false tells the caller so.
    if (Kernel::GetInstance().IsStopRequested()) return false;
    if (frameTime > 0.0f) m_elapsed += frameTime;
    SweepSoundVoices();

    // Timers tick in registry order; a tick action still running loses the tick.
    for (uint32_t i = 0; i < m_timers.GetCount(); ++i)
    {
        // Timers come before the action pass, so an action started by a tick gets its first run in
        // this same update.
        HUDTimer* timer = m_timers.GetAt(i);
        if (timer->Update(frameTime)) CallAction(timer->tickAction);
    }

    // Every action listed when the pass reaches it runs once; actions started during the pass
    // are appended and run in it too. Actions that start each other again as they end would
    // keep one pass going for ever: past a bound the rest waits for the next update.
    const uint32_t limit = m_runningActions.GetCount() + kMaxStartsPerPass;
    // Counts each turn of the loop, dropped actions included. With 3 actions running at the start
    // the limit is 4099, so all 3 have their turn, and up to 4096 turns are left for those started
    // meanwhile.
    uint32_t       runs  = 0;
    for (uint32_t j = 0; j < m_runningActions.GetCount() && runs < limit; ++runs)
    {
        HUDAction* a = m_runningActions[j];
        const uint32_t stopping = m_stoppingActions.Find(a);
        // An action with a pending stop is dropped without running again. Here and at the end of
        // the loop, removing slot j brings the next action into it, so j moves on only past an
        // action that keeps running.
        if (stopping != kInvalidAction)
        {
            m_stoppingActions.RemoveAt(stopping);
            m_runningActions.RemoveAt(j);
            continue;
        }
        // Starts as true, so an action stays in the list only if Run succeeds and also says that
        // it has not finished; a failed run ends it.
        bool finished = true;
        if (a->Run(frameTime, finished) && !finished)
        {
            ++j;
            continue;
        }
        // Its own commands may have moved it in the list; it leaves from where it is.
        if (j < m_runningActions.GetCount() && m_runningActions[j] == a)
            m_runningActions.RemoveAt(j);
        else
            m_runningActions.RemoveValue(a);
    }

    // These stops were asked after the pass had gone by their action, or lie beyond the limit.
    // They are carried out now, so none is left to hit a later start of the same action.
    for (HUDAction* a : m_stoppingActions) m_runningActions.RemoveValue(a);
    m_stoppingActions.RemoveAll(false);
    return true;
}

// --- Defaults, cursor, viewport -----------------------------------------------------------------

void HUDTree::SetDefaultFont(GFXFont* font)
{
    // Setting the same font again must return here: releasing it first could drop the last
    // reference before AddRef takes a new one. The tree holds one counted reference, and null only
    // releases it.
    if (m_defaultFont == font) return;
    if (m_defaultFont) m_defaultFont->Release();
    m_defaultFont = font;
    if (font) font->AddRef();
}

void HUDTree::SetCursorPosition(Vector2 position)
{
    INPDevice* device = Kernel::GetInstance().GetINPDevice();
    if (device && device->IsOrientationKnown())
    {
        // The device pointer is moved only when its orientation is known, and only then is the
        // cursor marked as set by the program. The tree's own position changes in either case.
        device->SetPointerPosition(position);
        m_cursorSetByProgram = 1;
    }
    m_cursor = position;
}

void HUDTree::SetViewport(const float* rectangle)
{
    // Null changes nothing. The rectangle is stored even when there is no main render target yet,
    // but the aspect ratio then keeps its old value until the next call.
    if (!rectangle) return;
    for (int i = 0; i < 4; ++i) m_viewport[i] = rectangle[i];
    Kernel&          kernel = Kernel::GetInstance();
    GFXRenderTarget* target = kernel.GetMainRenderTarget();
    if (!target) return;
    GFXDeviceContext* context = target->GetContext();
    const float       width   = context ? float(context->GetWidth()) : 0.0f;
    const float       height  = context ? float(context->GetHeight()) : 0.0f;
    GFXDevice*        device  = kernel.GetGFXDevice();
    const int16_t     turn    = device ? device->GetViewportRotation() : 0;
    // Entries 2 and 3 are fractions of the target's width and height, turned into pixels here.
    // Without a context both sizes are 0, which the test of the denominator below catches.
    const float       across = m_viewport[2] * width, down = m_viewport[3] * height;
    // A quarter turn swaps the two sides. For a full viewport on 1920 by 1080 the ratio is 1920 /
    // 1080, about 1.78, and turned by 90 it is 1080 / 1920, or 0.5625.
    const bool        turned      = turn == 90 || turn == -90;
    const float       numerator   = turned ? down : across;
    const float       denominator = turned ? across : down;
    const float       ratio       = std::fabs(denominator) < 1e-6f ? 0.0f : numerator / denominator;
    m_aspectRatio                 = ratio * (device ? device->GetPixelAspectRatio() : 1.0f);
    // A ratio near 0 gives an inverse of 0 instead of a division by it, so code that uses either
    // value must expect 0 for an empty viewport.
    m_inverseAspectRatio          = std::fabs(m_aspectRatio) < 1e-6f ? 0.0f : 1.0f / m_aspectRatio;
}

bool HUDTree::WantsVirtualKeyboard() const
{
    // The keyboard is wanted only while an Edit has the focus and the first game of the factory
    // has the automatic keyboard option on; with no game the answer is no.
    if (!m_focus || m_focus->type != HUDElement::kKindEdit) return false;
    GameFactory* factory = Kernel::GetInstance().GetGameFactory();
    if (!factory || factory->GetGames().IsEmpty()) return false;
    Game* game = factory->GetGames()[0];
    return game && game->GetOption(Game::kOptionAutomaticVirtualKeyboard) != 0;
}
