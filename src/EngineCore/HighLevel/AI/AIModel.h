#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;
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
// Where the script host last found a name among its interned Lua keys, so that the next call
// by the same name goes straight to that key. The host checks the stamp, which it never gives
// twice (across hosts and Lua states too), so a memo that outlived its key is only a miss.
struct AIKeyMemo
{
    uint64_t stamp = 0;
    uint32_t slot  = 0;
};

struct AIModelHandler
{
    enum : uint8_t { kCustomEvent = 2, kEmptyBody = 4 };
    Script*   script = nullptr;
    uint8_t   flags  = 0;
    AIKeyMemo key; // the handler's name as a Lua key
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

// A model's table of declarations: the file readers make room for a whole list at once.
template <typename V>
class AIModelTable : public HashTable<String, V, kMemoryTagAI>
{
public:
    // Room for extra more entries in both arrays; nothing when the total would overflow.
    void Reserve(uint32_t extra)
    {
        this->m_keys.Reserve(extra);
        this->m_values.Reserve(extra);
    }
};

// An AI behaviour, kind 8: variables with default values, functions, states of three scripts
// and event handlers, each script a Script resource named after the model. The model runs
// nothing itself; instances run it and the game's script host loads its scripts under the
// model's Lua table, named by the namespace and the script name. Frame thread only.
//
// Its file ("AIModels/<name>.aim") holds the declarations only: after the resource header, the
// version byte (10 written), the flags word (from version 4), then four lists, each a u32 count
// and one section per entry in key order: variables (name, u32 type, text, value by type, two
// bytes and a second text from version 7), functions (name), states (name, flag byte from
// version 9) followed by the initial state's name, handlers (name, flag byte). Files of
// versions 0 to 4 hold six older lists whose scripts had other names.
class AIModel : public Resource
{
public:
    typedef AIModelTable<AIModelVariable> VariableTable;
    typedef AIModelTable<Script*>         FunctionTable;
    typedef AIModelTable<AIModelState>    StateTable;
    typedef AIModelTable<AIModelHandler>  HandlerTable;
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
    static Resource* Create();

    void SetName(const String& name) override;
    bool IsModified() const override;
    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;
    // A model is never copied under another name.
    bool CopyTo(const String& newName) override { return false; }

    static constexpr uint8_t kFileVersion = 10;
    // Reads the model's file into its tables (every version; newer ones are read as the
    // current one after a warning). False when the file cannot be opened or has no header.
    bool Load() override;
    // Writes the model's file in the current version.
    bool Save() override;
    // Empties the four tables and reads the file again; the names, flag words, initial state
    // and used-API tables stay until the file says otherwise.
    bool Reload();

    // What follows the header: the flags word and the lists of the file's version (read), of
    // the current version (written).
    void ReadBody(File& file, uint8_t version);
    void WriteBody(File& file) const;

    // The lists of the current layout. The readers bind each entry to its scripts, keep the
    // first entry of a name and skip what they do not read; every one returns true.
    bool WriteVariables(File& file) const;
    bool WriteFunctions(File& file) const;
    // Also writes the initial state after the list.
    bool WriteStates(File& file) const;
    bool WriteHandlers(File& file) const;
    // Adds to the variable table without emptying it.
    bool ReadVariables(File& file, uint8_t version);
    bool ReadFunctions(File& file);
    bool ReadStates(File& file, uint8_t version);
    bool ReadHandlers(File& file);

    // The lists of files of versions 0 to 4, read in this order. Their scripts had other
    // names: the player's mode loads them as they are, the editing mode (0) copies each to its
    // current name first.
    bool ReadLegacyVariables(File& file, uint8_t version);
    bool ReadLegacyBaseFunctions(File& file, uint8_t version);
    bool ReadLegacyBaseStates(File& file, uint8_t version);
    bool ReadLegacyMetaVariables(File& file, uint8_t version);
    bool ReadLegacyMetaFunctions(File& file, uint8_t version);
    bool ReadLegacyMetaHandlers(File& file, uint8_t version);

    // Splits the resource name at its last '/': the namespace before, the script name after.
    void UpdateScriptName();
    // Frees the compiled chunks of every script once the script host has loaded them (the
    // scripts stay referenced); a second call does nothing.
    void ReleaseCompiledScripts();
    // After a released model's Lua state is gone: reads again every script whose chunk is
    // empty and clears the released bit.
    void ReloadReleasedScripts();
    // Empty one table and release what its entries hold.
    void EmptyVariables();
    void EmptyFunctions();
    void EmptyStates();
    void EmptyHandlers();

    // Flags every state script and handler whose script is missing or whose source has an
    // empty body, and clears the flag of the others, so that nothing calls or scans them. The
    // sources are what a model's author writes: the player loads compiled chunks only, so
    // only the tools that write models call this, before saving.
    void UpdateEmptyScriptFlags();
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
    // Memos of the first and last names of the path to the model's Lua table (the same name for
    // a model without namespace); a new name forgets them.
    AIKeyMemo*            GetTableKeyMemos() const { return m_tableKeys; }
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
    // The handler record of that name, or null when the model has none.
    const AIModelHandler*    FindHandler(const String& name) const { return m_handlers.Get(name); }
    const UsedFunctionTable& GetUsedFunctions() const { return m_usedFunctions; }
    const UsedConstantTable& GetUsedConstants() const { return m_usedConstants; }

private:
    // The name of a script of this model: "<model name><middle><entry name><suffix>".
    String MakeScriptName(const char* middle, const String& entry, const char* suffix = "") const;
    // The script of a current name, null when missing; the caller owns the reference.
    Script* FetchScript(const String& name) const;
    // The script an old file names: as it is in the player's mode, copied to the current name
    // in mode 0; null when missing. The caller owns the reference.
    Script* FetchLegacyScript(const String& oldName, const String& currentName) const;
    // One variable of either layout once its name is in the table.
    void ReadVariableValue(File& file, AIModelVariable& variable, uint32_t type, uint8_t version, bool legacy);
    bool ReadLegacyVariableList(File& file);
    // Base functions (true) or meta functions.
    bool ReadLegacyFunctionList(File& file, uint8_t version, bool base);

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
    mutable AIKeyMemo m_tableKeys[2];
};
