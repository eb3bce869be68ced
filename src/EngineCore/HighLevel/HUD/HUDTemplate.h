#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/HUD/HUDTemplateAction.h"
#include "EngineCore/HighLevel/HUD/HUDTemplateComponent.h"
#include "EngineCore/HighLevel/HUD/HUDTemplateTimer.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;

// A HUD template (kind 19, "HUD/<name>.hud"): a group of components, actions and timers by
// name, and the action to start once an instance is built (HUDTree::NewTemplateInstance).
//
// File (version 12 written; older versions read with their defaults; newer ones read as 12):
// the resource header, then four sections (u32 size, content): the start action name; u32
// count of component entries; u16 count of actions (name, u16 command count, command texts,
// extra text); u16 count of timers (name, u32 period in ms, tick action name). Texts are a u32
// byte count and the bytes, colours the 32-bit word in memory order (A, B, G, R), resources
// their names. Counts and lengths from the file never reach past their section: reading
// stops at the section's end.
//
// The tables keep their names in the String key order (shorter first, then by bytes), which
// is the order of saving and of instantiation. Frame thread only.
class HUDTemplate : public Resource
{
public:
    static constexpr uint8_t kFileVersion = 12;

    HUDTemplate();
    ~HUDTemplate() override;
    VEK_REFCOUNTED_RELEASE(HUDTemplate)

    // The factory's creation function of kind 19: a new, empty template, or null after
    // "Not enough memory to allocate hud template".
    static Resource* Create();

    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;
    bool Load() override;
    bool Reload();
    bool Save() override;

    // Reads the four sections of a file whose header has been read (the loader's body; the
    // fuzz target feeds it from memory). A section that cannot be opened reads nothing.
    void ReadBody(File& file, uint8_t version);

    // Records under a new name of at least one character; null for an empty or used name
    // (or without memory).
    HUDTemplateComponent* NewComponentRecord(const String& name, uint8_t type);
    HUDTemplateAction*    NewActionRecord(const String& name);
    HUDTemplateTimer*     NewTimerRecord(const String& name);

    // Removing a component first removes, recursively, the components it contains, and
    // releases every resource each one holds.
    void RemoveComponent(const String& name);
    void RemoveAllComponents();
    void RemoveAction(const String& name);
    void RemoveAllActions();
    void RemoveTimer(const String& name);
    void RemoveAllTimers();

    typedef HashTable<String, HUDTemplateComponent*, kMemoryTagHUD> ComponentTable;
    typedef HashTable<String, HUDTemplateAction*, kMemoryTagHUD>    ActionTable;
    typedef HashTable<String, HUDTemplateTimer*, kMemoryTagHUD>     TimerTable;
    const ComponentTable& GetComponents() const { return m_components; }
    const ActionTable&    GetActions() const { return m_actions; }
    const TimerTable&     GetTimers() const { return m_timers; }
    const String&         GetStartActionName() const { return m_startActionName; }
    void                  SetStartActionName(const String& name) { m_startActionName.Assign(name); }

private:
    void ReadStartSection(File& file, uint32_t end);
    void ReadComponentSection(File& file, uint32_t end, uint8_t version);
    void ReadActionSection(File& file, uint32_t end, uint8_t version);
    void ReadTimerSection(File& file, uint32_t end);
    static void FreeComponentRecord(HUDTemplateComponent* record);

    ComponentTable m_components;
    ActionTable    m_actions;
    TimerTable     m_timers;
    String         m_startActionName;
};
