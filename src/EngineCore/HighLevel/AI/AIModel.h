#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

class Script;
class ScriptPackage;
class ScriptPackageList;
struct ScriptPackageConstant;
struct ScriptPackageFunction;

// A variable of a model: its default value (whose type is the variable's) and four meta
// members that files carry and the player never reads.
struct AIModelVariable
{
    AIVariable value;
    String     metaText1;
    uint8_t    metaByte1 = 0;
    uint8_t    metaByte2 = 0;
    String     metaText2;

    AIModelVariable() { value.SetNumber(0.0f); }
    AIModelVariable(const AIModelVariable& other) { *this = other; }
    AIModelVariable& operator=(const AIModelVariable& other)
    {
        if (this == &other) return *this;
        AIVariable::Copy(value, other.value);
        metaText1.Assign(other.metaText1);
        metaByte1 = other.metaByte1;
        metaByte2 = other.metaByte2;
        metaText2.Assign(other.metaText2);
        return *this;
    }
    ~AIModelVariable() { AIVariable::SetType(value, AIVariable::kTypeNil); }
};

// A state: three counted script references (null when missing) and the flags of the scripts
// with an empty body, which are never called.
struct AIModelState
{
    enum : uint8_t { kEmptyOnEnter = 1, kEmptyOnLoop = 2, kEmptyOnLeave = 4 };
    Script* onEnter = nullptr;
    Script* onLoop  = nullptr;
    Script* onLeave = nullptr;
    uint8_t flags   = 0;
};

// A handler: a counted script reference (null when missing) and its flags.
struct AIModelHandler
{
    enum : uint8_t { kCustomEvent = 2, kEmptyBody = 4 };
    Script* script = nullptr;
    uint8_t flags  = 0;
};

// A package function or constant that the model's compiled scripts name.
struct UsedAPIFunction
{
    const ScriptPackage*         package  = nullptr;
    const ScriptPackageFunction* function = nullptr;
};
struct UsedAPIConstant
{
    const ScriptPackage*         package  = nullptr;
    const ScriptPackageConstant* constant = nullptr;
};

// An AI behaviour, kind 8: variables with default values, functions, states of three scripts
// and event handlers, each script a Script resource named after the model. The model runs
// nothing itself; instances run it and the game's script host loads its scripts under the
// model's Lua table, named by the namespace and the script name. Frame thread only.
class AIModel : public Resource
{
public:
    typedef HashTable<String, AIModelVariable, kMemoryTagAI> VariableTable;
    typedef HashTable<String, Script*, kMemoryTagAI>         FunctionTable;
    typedef HashTable<String, AIModelState, kMemoryTagAI>    StateTable;
    typedef HashTable<String, AIModelHandler, kMemoryTagAI>  HandlerTable;
    typedef HashTable<String, UsedAPIFunction, kMemoryTagAI> UsedFunctionTable;
    typedef HashTable<String, UsedAPIConstant, kMemoryTagAI> UsedConstantTable;

    enum RuntimeFlags : uint32_t { kRuntimeScriptsReleased = 1 };

    // The event names the engine calls handlers for; any other handler answers custom events.
    static constexpr uint32_t kEngineHandlerNameCount = 31;
    static const char* const  kEngineHandlerNames[kEngineHandlerNameCount];

    AIModel();
    ~AIModel() override;
    VEK_REFCOUNTED_RELEASE(AIModel)

    // The creation function of kind 8 for the resource factory.
    static Resource* CreateResource();

    void SetName(const String& name) override;
    bool IsModified() const override;
    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;
    // A model is never copied under another name.
    bool CopyTo(const String& newName) override { return false; }

    // Splits the resource name at its last '/': the namespace before, the script name after.
    void UpdateScriptName();
    // Frees the compiled chunks of every script once the script host has loaded them (the
    // scripts stay referenced); a second call does nothing.
    void ReleaseCompiledScripts();
    // Empty one table and release what its entries hold.
    void EmptyVariables();
    void EmptyFunctions();
    void EmptyStates();
    void EmptyHandlers();

    // The scripts that can run, in state, function, handler order; skips scripts flagged empty
    // and missing ones. False when none.
    bool CollectScripts(Array<Script*>& out) const;
    // Fills the used-API tables with the package functions and constants whose package name and
    // own name both occur among the words of the compiled scripts.
    bool CollectUsedAPI(const ScriptPackageList* packages);

    static bool IsCustomHandlerName(const String& name);
    // A bare resource name taken into the model's folder ("Hero" -> "Characters/Hero"); a name
    // with a '/' before its last character is kept.
    static void MakeFullResourceName(String& out, const String& name, const AIModel* model);

    uint32_t GetModelFlags() const { return m_modelFlags; }
    void     SetModelFlags(uint32_t flags) { m_modelFlags = flags; }
    uint32_t GetRuntimeFlags() const { return m_runtimeFlags; }

    const String&         GetScriptName() const { return m_scriptName; }
    const Array<String, kMemoryTagAI>& GetNamespace() const { return m_namespace; }
    const String&         GetInitialState() const { return m_initialState; }
    void                  SetInitialState(const String& name) { m_initialState.Assign(name); }

    VariableTable&           GetVariables() { return m_variables; }
    const VariableTable&     GetVariables() const { return m_variables; }
    FunctionTable&           GetFunctions() { return m_functions; }
    const FunctionTable&     GetFunctions() const { return m_functions; }
    StateTable&              GetStates() { return m_states; }
    const StateTable&        GetStates() const { return m_states; }
    HandlerTable&            GetHandlers() { return m_handlers; }
    const HandlerTable&      GetHandlers() const { return m_handlers; }
    const UsedFunctionTable& GetUsedFunctions() const { return m_usedFunctions; }
    const UsedConstantTable& GetUsedConstants() const { return m_usedConstants; }

private:
    // Visits every script reference in state (onEnter, onLoop, onLeave), function, handler order.
    template <typename Visit>
    void ForEachScript(Visit visit) const;

    uint32_t          m_modelFlags;
    uint32_t          m_runtimeFlags;
    String            m_scriptName;
    Array<String, kMemoryTagAI> m_namespace;
    VariableTable     m_variables;
    FunctionTable     m_functions;
    StateTable        m_states;
    HandlerTable      m_handlers;
    String            m_initialState;
    UsedFunctionTable m_usedFunctions;
    UsedConstantTable m_usedConstants;
};
