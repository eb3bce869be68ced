#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDEventBinding.h"
#include "EngineCore/HighLevel/HUD/HUDInputSnapshot.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/String.h"

class Game;
class GamePlayer;
class GFXFont;
class HUDAction;
class HUDTemplate;
class INPDevice;
class SoundBank;
struct HUDOffscreenOutput;

// The HUD of one user: it owns the user's components, actions and timers, knows their tags,
// keeps the top-level components in drawing order and holds the focus, the modal stack, the
// offscreen outputs and the viewport. Every operation that takes a member first checks it
// against the registry of its kind, so a stale pointer (a destroyed member still named by
// another, a script handle, a pointer of another tree) is ignored, never dereferenced.
// Counted: the user holds one reference and the HUD renderer one per queued frame, so a
// tree queued for drawing outlives a user destroyed in that frame. Used by the frame thread only.
class HUDTree : public RefCounted
{
public:
    // Live members sorted by address (membership is a binary search; script indexing follows
    // this order).
    template <typename T>
    class Registry
    {
    public:
        uint32_t GetCount() const { return m_items.GetCount(); }
        const Array<T*, kMemoryTagHUD>& Items() const { return m_items; }
        T*       GetAt(uint32_t index) const { return m_items[index]; }
        bool     Contains(const T* item) const { return IndexOf(item) != kNotFound; }
        uint32_t IndexOf(const T* item) const;
        bool     Add(T* item);
        // A batch of new members: appended out of order, then sorted once by Settle (members
        // made one after another need not come at rising addresses, and each insertion would
        // move the tail). No lookup may be made in between.
        bool     Append(T* item) { return m_items.Add(item) != Array<T*, kMemoryTagHUD>::kInvalidIndex; }
        void     Settle() { std::sort(m_items.begin(), m_items.end(), std::less<const T*>()); }
        bool     Remove(const T* item);
        // Removes every member for which remove(member) is true, in one pass.
        template <typename Predicate>
        uint32_t RemoveIf(Predicate remove) { return RemoveMembers(m_items, remove); }
        void     Empty() { m_items.RemoveAll(true); }
        static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

    private:
        uint32_t LowerBound(const T* item) const;
        Array<T*, kMemoryTagHUD> m_items;
    };

    HUDTree();
    ~HUDTree() override;
    VEK_REFCOUNTED_RELEASE(HUDTree)
    HUDTree(const HUDTree&) = delete;
    HUDTree& operator=(const HUDTree&) = delete;

    // The user the tree belongs to (not counted).
    GamePlayer* GetOwnerUser() const { return m_ownerUser; }
    void        SetOwnerUser(GamePlayer* user) { m_ownerUser = user; }

    // Creation: null after a warning when the tag is in use or memory is exhausted. A null tag
    // makes an untagged member; the empty text is a tag like any other.
    HUDElement* NewComponent(uint8_t kind, const char* tag);
    HUDAction*  NewAction(const char* tag);
    HUDTimer*   NewTimer(const char* tag);
    // Destruction ignores a member that is not registered. A component takes its subtree.
    // Nothing names a destroyed member afterwards: script handles, tags, lists, list cells,
    // input references, and for an action every slot that held it (components' action and
    // event slots, timers' tick actions, the default click actions), so that a member made
    // later at the same address is never taken for it.
    void DestroyComponent(HUDElement* component);
    void DestroyAction(HUDAction* action);
    void DestroyTimer(HUDTimer* timer);
    // Destroys the registered components of the list, each with its subtree, as destroying
    // them one by one would, in one pass over each list of the tree whatever their number.
    // The list is the call's work space: it is left empty.
    void DestroyComponents(Array<HUDElement*, kMemoryTagHUD>& components);

    // Builds a live copy of a template: every member tagged "<prefix>.<name>", containers and
    // command arguments resolved inside the instance, then the start action called. False only
    // for a null template or prefix; a used tag skips that entry after the tag warning.
    bool NewTemplateInstance(const HUDTemplate* hudTemplate, const char* prefix);
    // Destroys every component, action and timer whose tag begins with "<prefix>.".
    void DestroyTemplateInstance(const char* prefix);

    // Empties the tree: every member, tag, list and reference goes and the default font is
    // released. The game does this to its local user's tree when it starts.
    void Clear();

    bool IsComponentRegistered(const HUDElement* c) const { return m_components.Contains(c); }
    bool IsActionRegistered(const HUDAction* a) const { return m_actions.Contains(a); }
    bool IsTimerRegistered(const HUDTimer* t) const { return m_timers.Contains(t); }
    const Registry<HUDElement>& GetComponents() const { return m_components; }
    const Registry<HUDAction>&  GetActions() const { return m_actions; }
    const Registry<HUDTimer>&   GetTimers() const { return m_timers; }

    // Lookups by tag (a null tag looks up the empty text).
    HUDAction*  FindAction(const char* tag) const;
    HUDAction*  FindAction(const String& tag) const;
    HUDElement* FindComponent(const char* tag) const;
    HUDTimer*   FindTimer(const char* tag) const;
    // The member's tag, or null when it has none.
    const char* GetComponentTag(const HUDElement* component) const;
    const char* GetActionTag(const HUDAction* action) const;

    // Drawing order: sibling lists ascend by zOrder, equal values keep their order.
    void SortComponent(HUDElement* component);
    void SortChildren(HUDElement* component, bool recursive);
    void SortAll(bool recursive);
    void SetSortingSuspended(bool suspended) { m_sortingSuspended = suspended; }
    bool IsSortingSuspended() const { return m_sortingSuspended; }
    const Array<HUDElement*, kMemoryTagHUD>& GetRootComponents() const { return m_rootComponents; }
    Array<HUDElement*, kMemoryTagHUD>&       GetRootComponentList() { return m_rootComponents; }
    // Takes a component that joined a container out of the top-level list; while an instance
    // is being linked, the list is swept once at the end instead.
    void LeaveRootList(HUDElement* component);

    // Focus: only a visible, active and focusable registered component takes it; null (or an
    // unregistered component) clears it and succeeds.
    bool        SetFocus(HUDElement* component);
    HUDElement* GetFocus() const { return m_focus; }

    // Modal mode: the last entry confines pointer input.
    bool EnterModalMode(HUDElement* component);
    bool LeaveModalMode(HUDElement* component);
    const Array<HUDElement*, kMemoryTagHUD>& GetModalStack() const { return m_modalStack; }

    // Actions: starting refuses an unregistered action and one already running; it rewinds
    // the action and appends it to the running list.
    bool CallAction(HUDAction* action);
    bool CallActionByTag(const char* tag);
    // A deferred stop (asked from inside the action pass) takes effect when the pass reaches
    // the action or at the end of the next update; otherwise the action leaves at once.
    // Stopping does not rewind the action.
    void StopAction(HUDAction* action, bool deferred);
    // Runs the action to its end (every remaining command takes effect), then stops it. Finishes
    // asked from inside finishes nest at most kMaxFinishNesting deep; deeper ones wait in a
    // queue and run, in the same call, once the outermost finish has ended: a chain of actions
    // finishing one another costs no stack per action. An action finishes at most once in the
    // pass an outermost finish begins, and a queued finish of an action that stopped since it
    // was asked does nothing, so a ring of actions finishing one another ends.
    static constexpr uint32_t kMaxFinishNesting = 16;
    void FinishAction(HUDAction* action, bool deferred);
    void StopAllActions(bool deferred);
    void FinishAllActions(bool deferred);
    void PauseAllActions();
    void ResumeAllActions();
    bool IsActionRunning(const HUDAction* action) const;
    const Array<HUDAction*, kMemoryTagHUD>& GetRunningActions() const { return m_runningActions; }
    const Array<HUDAction*, kMemoryTagHUD>& GetStoppingActions() const { return m_stoppingActions; }
    // Finishes waiting for the outermost one (empty between calls).
    uint32_t GetQueuedFinishCount() const { return m_finishQueue.GetCount(); }

    // The frame's input pass, before the game's messages are delivered. While an overlay movie
    // covers the view the HUD takes no input.
    void UpdateFromInput(bool overlayMoviePlaying);
    // Advances the tree's timed work by the frame time, after the user's AI and scene: timers
    // tick, then every running action runs once. False, changing nothing, while the kernel
    // stops.
    bool Update(float frameTime);
    uint32_t GetInputFrameCount() const { return m_inputFrames; }
    float    GetElapsedTime() const { return m_elapsed; }

    // Sounds: the sounds of the tree's bank, one device voice per sound index (kept in a table
    // sorted by index). Every operation needs a bank and an index below its slot count; queries
    // answer false or 0 otherwise. While the device is suspended StopAllSounds and the update's
    // sweep of ended voices do nothing.
    // A new bank stops every voice of the old one first (Clear passes none).
    void       SetSoundBank(SoundBank* bank);
    SoundBank* GetSoundBank() const { return m_soundBank; }
    // Starts the sound, or resumes it with the new volume and looping when it is paused; a
    // sound still playing is not restarted.
    void       PlaySound(uint32_t index, float volume, bool loop);
    void       PauseSound(uint32_t index);
    void       ResumeSound(uint32_t index);
    // The index is free again when the device could stop its voice.
    void       StopSound(uint32_t index);
    void       SetSoundVolume(uint32_t index, float volume);
    void       StopAllSounds();
    // From the voice table alone: the update's sweep keeps it current.
    bool       IsSoundPlaying(uint32_t index) const;
    bool       IsSoundPaused(uint32_t index) const;
    float      GetSoundPlaybackProgress(uint32_t index) const;
    // The voice of a sound index, -1 when none; and how many voices are kept.
    int32_t    GetSoundVoice(uint32_t index) const;
    uint32_t   GetSoundVoiceCount() const { return m_soundVoices.GetCount(); }

    // Defaults.
    void     SetDefaultFont(GFXFont* font);
    GFXFont* GetDefaultFont() const { return m_defaultFont; }
    void     SetDefaultTextShadowColor(uint32_t color) { m_defaultTextShadowColor = color; }
    uint32_t GetDefaultTextShadowColor() const { return m_defaultTextShadowColor; }
    void       SetDefaultOnClickAction(HUDAction* action) { m_defaultOnClickAction = action; }
    void       SetDefaultOnClickedAction(HUDAction* action) { m_defaultOnClickedAction = action; }
    HUDAction* GetDefaultOnClickAction() const { return m_defaultOnClickAction; }
    HUDAction* GetDefaultOnClickedAction() const { return m_defaultOnClickedAction; }

    // The pointer in HUD space. Setting it also places the device's pointer when the device
    // can take a position.
    Vector2 GetCursorPosition() const { return m_cursor; }
    void    SetCursorPosition(Vector2 position);
    bool    IsCursorSetByProgram() const { return m_cursorSetByProgram != 0; }
    void    SetCursorVisible(bool visible) { m_cursorVisible = visible ? 1 : 0; }
    bool    IsCursorVisible() const { return m_cursorVisible != 0; }

    // Stores the user's viewport (x, y, width, height as fractions of the main render target)
    // and, when the kernel has a main render target, its aspect ratio in pixels (turned with
    // the display, times the device's pixel aspect). A null rectangle changes nothing.
    void         SetViewport(const float* rectangle);
    const float* GetViewport() const { return m_viewport; }
    float        GetAspectRatio() const { return m_aspectRatio; }
    float        GetInverseAspectRatio() const { return m_inverseAspectRatio; }
    float        GetHUDTime() const { return m_hudTime; }

    // The focused component is an Edit and the kernel's first game wants the on-screen
    // keyboard for edits (its automatic virtual keyboard option).
    bool WantsVirtualKeyboard() const;

    // Moves a top-level component into the offscreen output drawn into the render map of that
    // name (loaded under the current load path, the output made on first use), or with an
    // empty name back to the end of the root list. An output goes with its last component.
    bool SetComponentOffscreenOutput(HUDElement* component, const String& renderMapName);
    HUDOffscreenOutput* FindOffscreenOutput(const String& renderMapName) const;
    // Takes the component out of every output holding it (a component that joins a container
    // or a list cell, or goes, is drawn by no output); false when none held it.
    bool RemoveFromOffscreenOutputs(HUDElement* component);
    uint32_t GetOffscreenOutputCount() const { return m_offscreenOutputs.GetCount(); }
    HUDOffscreenOutput* GetOffscreenOutputAt(uint32_t index) const
    {
        return index < m_offscreenOutputs.GetCount() ? m_offscreenOutputs.GetValueAt(index) : nullptr;
    }

    // Reports, on the debug channel, every reference to a destroyed member; true when none.
    bool CheckValidity() const;

    // The frame's input snapshot (filled by the input pass).
    const HUDInputSnapshot& GetInput() const { return m_input; }
    HUDInputSnapshot&       GetInput() { return m_input; }

    // ---- Hit testing. Points are in HUD space (-1..1 over the viewport); a point inside a
    // container is carried into its -1..1 space, and `scale` is the aspect factor the
    // container chain has built up (1 at the top level). The part and row outputs are written
    // only for a component that is not a Container.
    enum : uint32_t
    {
        kPartNone          = 0,
        kPartListItems     = 1,
        kPartListThumb     = 2,
        kPartListUpArrow   = 3,
        kPartListDownArrow = 4,
        kPartSliderThumb   = 5,
    };
    HUDElement* GetComponentAtPoint(Vector2 point) const;
    HUDElement* PickComponent(Vector2 point, uint32_t& part, int32_t& row) const;
    HUDElement* PickChildComponent(Vector2 point, const HUDElement* container, float scale, uint32_t& part, int32_t& row) const;
    uint32_t    GetComponentPartAtPoint(Vector2 point, const HUDElement* component, float scale) const;
    int32_t     GetListItemAtPoint(Vector2 point, const HUDElement* component, float scale) const;
    Vector2     GetLocalPoint(Vector2 point, const HUDElement* component, float& scale) const;

    // ---- Input routing, the steps of UpdateFromInput. ReadInputState takes the frame's
    // snapshot of the device; RouteInput feeds keys to the focus and the pointer to the
    // components, then starts the actions that queued; DragListScroll is the finger-scroll
    // step of the pressed list. The pass ends with SendInputEvents.
    void ReadInputState(INPDevice* device);
    void RouteInput(bool overlayMoviePlaying);
    void DragListScroll();
    HUDElement* GetHoveredComponent() const { return m_hovered; }
    uint32_t    GetHoveredPart() const { return m_hoveredPart; }
    int32_t     GetHoveredListItem() const { return m_hoveredListItem; }
    HUDElement* GetPressedComponent() const { return m_pressed; }
    // The pointer shape the routing chose this frame; a forced shape other than 1 is used as
    // it is, 1 lets the routing choose.
    uint8_t GetCursorShape() const { return m_cursorShape; }
    void    SetForcedCursorShape(uint8_t shape) { m_forcedCursorShape = shape; }
    uint8_t GetForcedCursorShape() const { return m_forcedCursorShape; }

    const Array<HUDEventBinding, kMemoryTagHUD>& GetEventBindings() const { return m_eventBindings; }
    bool AddEventBinding(const HUDEventBinding& binding) { return m_eventBindings.Add(binding) != Array<HUDEventBinding, kMemoryTagHUD>::kInvalidIndex; }

    // AI input events. Event types (bits 24-31 of a binding's key) and destinations of bindings.
    enum : uint32_t
    {
        kEventTypeOnMouseMove = 0, kEventTypeOnMouseButtonDown = 1, kEventTypeOnMouseButtonUp = 2,
        kEventTypeOnKeyboardKeyDown = 4, kEventTypeOnKeyboardKeyUp = 5, kEventTypeOnJoypadStickMove = 6,
        kEventTypeOnJoypadButtonDown = 7, kEventTypeOnJoypadButtonUp = 8,
    };
    enum : uint32_t { kCurrentUserMainCamera = 0, kCurrentUserMainObject = 1, kCurrentUser = 255 };
    // The record input.bindEvent appends: the event type shifted by 24 with its filter (a key
    // code, a stick or a button) in the low 24 bits, the destination and the AI model's name.
    // Duplicates are kept.
    bool AddEventBinding(uint32_t eventKey, uint32_t destination, const String& aiModelName);
    // The frame's AI events, from the input snapshot, at the end of the input pass: without
    // bindings every event goes to every AI model of the owning user that handles it;
    // otherwise only the bound events go, each to its destination's model. Nothing without a
    // current game or an owning user.
    void SendInputEvents();
    void SendDefaultInputEvents();
    // One event to each AI model of the owning user with a handler of that name (a custom
    // event's handler excepted): the name, then the numbers. True when one was sent.
    bool SendInputEventToUser(const char* eventName, const float* arguments, uint32_t count);

private:
    // The test suite's seam (defined in the tests only): stale tag entries, which no public
    // operation leaves behind, are made there to reach their validity report.
    friend class HUDTreeTestAccess;

    template <typename T>
    T* Tag(HashTable<String, T*, kMemoryTagHUD>& table, T* member, const char* tag, const char* taken);
    Array<HUDElement*, kMemoryTagHUD>* GetSiblings(HUDElement* component);
    void SortList(Array<HUDElement*, kMemoryTagHUD>& list, bool recursive);
    // Batch destruction of registered, distinct members given sorted by address, in a list
    // that is none of the tree's own.
    void DestroyActions(HUDAction* const* sorted, uint32_t count);
    void DestroyTimers(HUDTimer* const* sorted, uint32_t count);
    // Finds the output drawn into the render map of that name, or makes it (loading the map
    // under the current load path); null when the name is refused or the map cannot load.
    HUDOffscreenOutput* GetOffscreenOutput(const String& renderMapName);
    void RemoveOffscreenOutput(uint32_t index);
    void RemoveAllOffscreenOutputs();
    // Runs every finish queued while the outermost one ran.
    void RunQueuedFinishes();
    // Runs the action to its end and stops it, once in a finish pass: an action already
    // finished in the pass under way is left alone (a ring of actions finishing one another
    // ends there).
    void RunFinish(HUDAction* action, bool deferred);
    void BeginFinishPass();
    enum : uint8_t { kQueuedDeferred = 0x1, kQueuedWhileRunning = 0x2 };
    // Removes from a list of members those for which goes(member) is true, the others keeping
    // their order, in one pass (one at a time, each removal would move the tail). Asked once
    // per entry, in order. Gives how many went.
    template <typename T, typename Predicate>
    static uint32_t RemoveMembers(Array<T*, kMemoryTagHUD>& list, Predicate goes)
    {
        const uint32_t count = list.GetCount();
        uint32_t       kept  = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (!goes(static_cast<const T*>(list[i]))) list[kept++] = list[i];
        while (list.GetCount() > kept) list.RemoveAt(list.GetCount() - 1);
        return count - kept;
    }
    // Takes out of a tag table the entries of the members for which goes(member) is true: a
    // few by their place, many by building the table again from those that stay (each removal
    // from a sorted table moves its tail).
    template <typename T, typename Predicate>
    static void UntagMembers(HashTable<String, T*, kMemoryTagHUD>& table, Predicate goes)
    {
        constexpr uint32_t kFewRemovals = 32;
        uint32_t           removals     = 0;
        for (uint32_t i = 0; i < table.GetCount(); ++i)
            if (goes(static_cast<const T*>(table.GetValueAt(i)))) ++removals;
        if (removals == 0) return;
        if (removals > kFewRemovals)
        {
            Array<String, kMemoryTagHUD> keys;
            Array<T*, kMemoryTagHUD>     values;
            const uint32_t               kept = table.GetCount() - removals;
            keys.Reserve(kept);
            values.Reserve(kept);
            if (keys.GetCapacity() >= kept && values.GetCapacity() >= kept)
            {
                for (uint32_t i = 0; i < table.GetCount(); ++i)
                    if (!goes(static_cast<const T*>(table.GetValueAt(i))))
                    {
                        keys.Add(table.GetKeyAt(i));
                        values.Add(table.GetValueAt(i));
                    }
                table.Empty(false);
                // In their order: each one joins at the end.
                for (uint32_t i = 0; i < keys.GetCount(); ++i) table.Add(keys[i], values[i]);
                return;
            }
        }
        for (uint32_t i = table.GetCount(); i-- > 0;)
            if (goes(static_cast<const T*>(table.GetValueAt(i)))) table.RemoveAt(i);
    }
    // Sorts a list of members by address and drops repeats.
    template <typename T>
    static void SortByAddress(Array<T*, kMemoryTagHUD>& list)
    {
        std::sort(list.begin(), list.end(), std::less<const T*>());
        const T* previous = nullptr;
        uint32_t index    = 0;
        RemoveMembers(list, [&](const T* item) {
            const bool repeat = index++ != 0 && item == previous;
            previous          = item;
            return repeat;
        });
    }
    // The pointer's press, drag and release on the pressed component (the routing's steps).
    void  Press(HUDElement* component);
    void  Drag(bool thumbsOnly);
    void  Release(HUDElement* hovered);
    float SliderThickness(const HUDElement* slider, float scaleInside) const;
    void SendBoundInputEvents();
    // The serial of a new member: command bytes name members by address and serial.
    static uint32_t NextSerial();

    GamePlayer* m_ownerUser;
    bool        m_sortingSuspended;
    bool        m_rootSweepDeferred = false; // see LeaveRootList
    bool        m_appendComponents  = false; // new components join the registry unsorted
    HashTable<String, HUDElement*, kMemoryTagHUD> m_componentTags;
    HashTable<String, HUDAction*, kMemoryTagHUD>  m_actionTags;
    HashTable<String, HUDTimer*, kMemoryTagHUD>   m_timerTags;
    Registry<HUDElement> m_components;
    Registry<HUDAction>  m_actions;
    Registry<HUDTimer>   m_timers;
    Array<HUDElement*, kMemoryTagHUD> m_modalStack;
    Array<HUDElement*, kMemoryTagHUD> m_rootComponents;
    Array<HUDAction*, kMemoryTagHUD>  m_runningActions;
    Array<HUDAction*, kMemoryTagHUD>  m_stoppingActions;
    Array<HUDAction*, kMemoryTagHUD>  m_workActions; // also the input routing's call queue
    Array<HUDElement*, kMemoryTagHUD> m_workComponents;
    Array<HUDTimer*, kMemoryTagHUD>   m_workTimers;
    HashTable<String, HUDOffscreenOutput*, kMemoryTagHUD> m_offscreenOutputs;
    Array<HUDEventBinding, kMemoryTagHUD> m_eventBindings;
    HUDElement* m_focus;
    HUDElement* m_lastHovered;
    HUDElement* m_lastFocus;
    HUDElement* m_pressed;
    HUDElement* m_dragged;
    HUDElement* m_hovered;
    int32_t     m_hoveredListItem;
    // The pointer's interaction state (the routing's).
    HUDElement* m_previousHovered; // the component hovered in the previous frame
    uint32_t    m_hoveredPart;
    uint32_t    m_pressedPart;
    int32_t     m_pressedItem;
    uint8_t     m_pressFrames;
    uint8_t     m_tapArmed;
    uint8_t     m_cursorShape;
    float       m_dragOrigin;
    float       m_dragSpeed;
    uint32_t    m_pointerButtons;
    Vector2     m_cursor;
    uint8_t     m_forcedCursorShape;
    uint8_t     m_cursorVisible;
    uint8_t     m_cursorSetByProgram;
    float       m_viewport[4];
    float       m_aspectRatio;
    float       m_inverseAspectRatio;
    float       m_hudTime;
    GFXFont*    m_defaultFont;
    uint32_t    m_defaultTextShadowColor;
    HUDAction*  m_defaultOnClickAction;
    HUDAction*  m_defaultOnClickedAction;
    uint32_t    m_inputFrames;
    float       m_elapsed;
    HUDInputSnapshot m_input;
    SoundBank*  m_soundBank; // counted
    HashTable<uint32_t, int32_t, kMemoryTagHUD> m_soundVoices;
    // Finishes asked too deep inside others: the actions (null once destroyed) and whether
    // each was deferred and running when it was asked; and how many finishes are under way, one inside another.
    Array<HUDAction*, kMemoryTagHUD> m_finishQueue;
    Array<uint8_t, kMemoryTagHUD>    m_finishQueueFlags; // kQueued... bits
    uint32_t                         m_finishDepth;
    // The finish pass under way (each outermost finish begins one); an action notes the pass
    // in which it was last finished.
    uint32_t                         m_finishPass;

    bool SoundIndexInRange(uint32_t index) const;
    void SweepSoundVoices();
};
