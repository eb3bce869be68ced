#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/ShortBytes.h"
#include "EngineCore/LowLevel/Core/String.h"

class AIModel;
class File;
class GamePlayer;
class Object;

// One AI model attached to one owner, an object or a user: the running values of the model's
// variables, the instance's own initial values, its state and whether its first run happened.
// Created and owned by an AIController (tag AI); frame thread only.
class AIInstance
{
public:
    enum Flags : uint32_t { kFlagInitialized = 1, kFlagEnabled = 2 };
    typedef HashTable<String, AIVariable, kMemoryTagAI> InitialValueTable;

    AIInstance();
    ~AIInstance();
    AIInstance(const AIInstance&) = delete;
    AIInstance& operator=(const AIInstance&) = delete;

    AIModel* GetModel() const { return m_model; }
    // Takes a reference on the new model, releases the old one, enters the initial state's
    // index (-1 without one) and rebuilds the variables. The same model does nothing.
    void     SetModel(AIModel* model);

    uint32_t    GetFlags() const { return m_flags; }
    bool        IsInitialized() const { return (m_flags & kFlagInitialized) != 0; }
    bool        IsEnabled() const { return (m_flags & kFlagEnabled) != 0; }
    // A disabled instance receives no messages.
    void        SetEnabled(bool on) { m_flags = on ? (m_flags | kFlagEnabled) : (m_flags & ~uint32_t(kFlagEnabled)); }
    Object*     GetOwnerObject() const { return m_ownerObject; }
    void        SetOwnerObject(Object* owner) { m_ownerObject = owner; }
    GamePlayer* GetOwnerUser() const { return m_ownerUser; }
    void        SetOwnerUser(GamePlayer* owner) { m_ownerUser = owner; }
    int32_t     GetStateIndex() const { return m_state; }
    // The name of the state the instance is in; null when it is in none.
    const char* GetCurrentStateName() const { return GetStateName(m_state); }
    void        SetStateIndex(int32_t state) { m_state = state; }

    // The running values, one per entry of the model's variable table in its key order.
    uint32_t          GetVariableCount() const { return m_variables.GetCount(); }
    AIVariable*       GetVariableAt(uint32_t i) { return i < m_variables.GetCount() ? &m_variables[i] : nullptr; }
    // The running value of a variable by name; null when the model lacks it.
    AIVariable*       FindVariable(const char* name);
    InitialValueTable&       GetInitialValues() { return m_initialValues; }
    const InitialValueTable& GetInitialValues() const { return m_initialValues; }

    // Initial values over the model's defaults, as deep copies.
    bool ResetVariables();
    // Variables rebuilt, not initialised; the state stays.
    bool Reset();
    // The first run: leaves the state a reset kept, then onInit, onActivate (objects only) and
    // the initial state's onEnter.
    bool Initialize();
    // True when the handler's Lua function ran to its end; false for a name the model lacks.
    bool CallHandler(const char* name, uint8_t argCount, const AIVariable* args);
    // The same for a caller that knows the name's length.
    bool CallHandler(const char* name, uint32_t nameLength, uint8_t argCount, const AIVariable* args);
    // Where the model's handler of that name is in its handler table; false without a model or
    // for a name it lacks. Events come in runs of one name: the entry found last time is
    // checked by its text before the table is searched.
    bool FindHandler(const char* name, uint32_t nameLength, uint32_t& index)
    {
        if (!m_model) return false;
        const AIModel::HandlerTable& handlers = m_model->GetHandlers();
        index = m_lastHandler;
        if (index < handlers.GetCount())
        {
            const String& key = handlers.GetKeyAt(index);
            if (key.GetLength() == nameLength && ShortBytes::Equal(key.Chars(), name, nameLength)) return true;
        }
        return SearchHandler(name, nameLength, index);
    }
    bool CallStateOnEnter(const char* state);
    bool CallStateOnLoop(const char* state);
    bool CallStateOnLeave(const char* state);
    bool ChangeState(const char* state);
    void Activate();
    void Deactivate();
    // The per-frame step: onEnterFrame, then the current state's onLoop.
    bool Update();
    void ClearObjectReferences(const Object* object);

    // The initial values as one list: a count byte, then name and value per entry.
    bool SaveInitialValues(File& file) const;
    // Records of version 2 and older hold two lists. False at a name the model lacks or one
    // read before; what was read stays.
    bool LoadInitialValues(File& file, uint8_t version);
    bool CopyInitialValues(const AIInstance* other);

    // Whether the instance stands anywhere on the instance stack.
    static bool IsRunning(const AIInstance* instance);
    // Frees an instance its controller has let go. While one of its own calls runs (a handler
    // removed it) it is only retired: it runs no further handler and is freed when the
    // outermost of its calls returns, so nothing on the way back reads freed memory.
    static void Destroy(AIInstance* instance);

    // The initial values list counts in one byte.
    static constexpr uint32_t kMaxSavedInitialValues = 255;

private:
    // Runs the message manager's event handlers the way CallHandler does.
    friend class AIScriptHost;

    // Counts one call of the instance that may run scripts, for its length; the last one out
    // frees a retired instance.
    class CallScope
    {
    public:
        explicit CallScope(AIInstance* instance) : m_instance(instance) { ++instance->m_calls; }
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        AIInstance* m_instance;
    };

    bool SearchHandler(const char* name, uint32_t nameLength, uint32_t& index);
    // The instance's own calls of an engine handler, which skip handlers flagged as custom
    // events or empty.
    void CallOwnHandler(const char* name);
    bool CallState(const char* state, const char* suffix);
    // The name of the state at the index, null outside the table.
    const char* GetStateName(int32_t index) const;
    uint8_t     GetStateFlags(int32_t index) const;

    AIModel*                         m_model;
    uint32_t                         m_flags;
    Object*                          m_ownerObject;
    GamePlayer*                      m_ownerUser;
    int32_t                          m_state;
    uint32_t                         m_lastHandler; // where the last handler called was found
    uint32_t                         m_calls;       // calls of its own under way (CallScope)
    bool                             m_retired;     // let go during a call: freed when the calls end
    Array<AIVariable, kMemoryTagAI>  m_variables;
    InitialValueTable                m_initialValues;
};

// In the header: every delivered event opens one.
inline AIInstance::CallScope::~CallScope()
{
    if (--m_instance->m_calls == 0 && m_instance->m_retired) VEK_DELETE(m_instance);
}
