// The AI model's file: the current layout (versions 5 and later) and the six lists of the
// older one (versions 0 to 4).
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/HashTableListed.h"

namespace
{
// The first version with each part of the layout.
constexpr uint8_t kVersionModelFlags   = 4;
// First version with the four current lists; ReadBody sends anything lower to the six older ones.
// A version 4 file therefore has the flags word of the newer layout but still the old lists behind
// it.
constexpr uint8_t kVersionCurrentLists = 5;
// A version 5 table variable has no element count at all, so the reader must not look for one
// there.
constexpr uint8_t kVersionTableValues  = 6;
constexpr uint8_t kVersionMetaMembers  = 7;
constexpr uint8_t kVersionXMLText      = 8;
constexpr uint8_t kVersionStateFlags   = 9;
// Versions 8 and 9 hold markup in the XML text; from 10 on the text may instead be the name of an
// XML resource, told apart by the presence of "<".
constexpr uint8_t kVersionXMLTemplates = 10;
// Versions 0 and 1 stored texts the player never needed; version 3 stored handler flags.
constexpr uint8_t kVersionWithoutExtraTexts = 2;
// Versions 0 to 2 have no flags byte for handlers, so their custom event flag is worked out from
// the handler's name.
constexpr uint8_t kVersionHandlerFlags      = 3;

// The file stores entry names alone and scripts are found by rebuilding their full names, so these
// texts are part of the format: changing one makes the scripts of existing models impossible to
// find.
constexpr const char* kFunctionMiddle = "_Function_";
constexpr const char* kStateMiddle    = "_State_";
constexpr const char* kHandlerMiddle  = "_Handler_";
// Indexed 0, 1, 2 for onEnter, onLoop, onLeave; both state readers rely on this order.
constexpr const char* kStateSuffixes[3] = {"_onEnter", "_onLoop", "_onLeave"};

// Old script names, used to look up scripts for versions 0 to 4. Base and meta functions had
// separate middles but share one table and the single current middle "_Function_".
constexpr const char* kBaseFunctionMiddle = "_BaseFunction_";
constexpr const char* kMetaFunctionMiddle = "_MetaFunction_";
constexpr const char* kBaseStateMiddle    = "_BaseState_";
constexpr const char* kMetaHandlerMiddle  = "_MetaHandler_";

// Every entry (and every table element) is a section of at least its 4-byte size, so a count
// the remaining bytes cannot hold is damage: the list is cut to what the data can hold.
uint32_t BoundedCount(const File& file, uint32_t count)
{
    // With 10 bytes left the bound is 2, so a damaged count of 4294967295 becomes 2 while a count
    // of 1 stays 1. This also limits the memory that the readers reserve from the count.
    const uint32_t most = file.GetRemaining() / 4;
    return count < most ? count : most;
}

uint32_t ReadCount(File& file)
{
    uint32_t count = 0;
    file.ReadUInt32(count);
    // Bounded after the read, so the four bytes of the count itself no longer belong to the
    // remaining ones.
    return BoundedCount(file, count);
}

void ReleaseScript(Script*& script)
{
    if (script) script->Release();
    // Nulling the caller's pointer makes a second release of the same field do nothing.
    script = nullptr;
}

void SkipStrings(File& file, uint32_t count)
{
    // The texts have to be read to be passed over, because the fields that follow them in the
    // section have no position of their own.
    String ignored;
    for (uint32_t i = 0; i < count; ++i) file.ReadString(ignored);
}

// States and handlers are stored alike: a count, then a section per entry with its name and
// its flags byte (their scripts are found by name on load).
template <typename Table>
void WriteNamesAndFlags(File& file, const Table& table)
{
    file.WriteUInt32(table.GetCount());
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        // The section lets a reader move to the next entry even when it leaves part of this one
        // unread.
        file.BeginWriteSection();
        file.WriteString(table.GetKeyAt(i));
        file.WriteUInt8(table.GetValueAt(i).flags);
        file.EndWriteSection();
    }
}

// Writes the value without its type, which the caller has to write before it. The bytes of each
// case must match what ReadVariableValue consumes in the current version, since the meta bytes
// follow directly.
void WriteValue(File& file, const AIVariable& value)
{
    switch (value.GetType())
    {
    case AIVariable::kTypeNumber: file.WriteFloat(value.GetNumber()); break;
    case AIVariable::kTypeString: file.WriteString(value.GetString()); break;
    case AIVariable::kTypeBoolean: file.WriteUInt8(value.GetBoolean() ? 1 : 0); break;
    case AIVariable::kTypeTable:
    {
        const AIVariable::Table* items = value.GetTable();
        // A missing table is written like an empty one, with count 0, so the reader finds a count
        // in either case.
        const uint32_t           count = items ? items->GetCount() : 0;
        file.WriteUInt32(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Each element has its own section, which the reader opens and closes around
            // AIVariable::Read; the sections also justify the four-byte minimum used to bound the
            // count.
            file.BeginWriteSection();
            AIVariable::Write((*items)[i], file);
            file.EndWriteSection();
        }
        break;
    }
    case AIVariable::kTypeHashTable: file.WriteUInt32(0); break; // defaults of this type are always empty
    case AIVariable::kTypeXML:
    {
        // An XML made from a template is stored as the template's name, any other as its full
        // markup. A missing object leaves the text empty, but the string is still written because
        // the reader expects one.
        String           text;
        const XMLObject* xml = value.GetXML();
        if (const XMLTemplate* source = xml ? xml->GetTemplate() : nullptr)
            text.Assign(source->GetName());
        else if (xml)
            xml->ToString(text);
        file.WriteString(text);
        break;
    }
    default: break; // nil and object: nothing
    }
}

// The value must already have the XML type, since the text is loaded into the object that GetXML
// returns. ReadVariableValue sets the type before calling this.
void ReadXMLValue(File& file, AIVariable& value, uint8_t version)
{
    // Files of versions 5 to 7 store nothing for an XML value; reading a text here would consume
    // the fields after it.
    if (version < kVersionXMLText) return;
    String text;
    // Read before the checks below, so that the position moves past the text even when there is no
    // object to fill.
    file.ReadString(text);
    XMLObject* xml = value.GetXML();
    if (text.IsEmpty() || !xml) return;
    // Markup is parsed even when it could also be a resource name; plain text names a template.
    if (version < kVersionXMLTemplates || text.Find("<") != String::kNotFound)
    {
        // In version 9 the text "Menu" comes here as markup; in version 10 it names a template,
        // while "<Menu/>" still comes here.
        xml->CreateFromString(text.Chars());
        return;
    }
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    if (Resource* source = factory ? factory->GetResource(kResourceTypeXML, text) : nullptr)
    {
        xml->CreateFromTemplate(source);
        // Gives back the reference obtained by the lookup, which belongs to this function.
        source->Release();
    }
}

// Entries hold raw counted pointers that no destructor releases, so whoever drops a state has to
// call this. ReadNamedList uses it for entries that do not reach the table.
auto ReleaseStateScripts = [](AIModelState& state) {
    ReleaseScript(state.onEnter);
    ReleaseScript(state.onLoop);
    ReleaseScript(state.onLeave);
};
auto ReleaseHandlerScript = [](AIModelHandler& handler) { ReleaseScript(handler.script); };

// Reads a list of named entries, one section each: read(name, entry) reads the section's name
// and the rest of it; the entries go into the table in the file's order, and an entry whose
// name came before is released.
template <typename Entry, typename Table, typename Read, typename Release>
void ReadNamedList(File& file, Table& table, Read read, Release release)
{
    // Entries are gathered in two parallel arrays and handed to the table together at the end. The
    // count is already bounded by the data, which makes it fit for reserving.
    const uint32_t              count = ReadCount(file);
    Array<String, kMemoryTagAI> names;
    Array<Entry, kMemoryTagAI>  entries;
    names.Reserve(count);
    entries.Reserve(count);
    // The end check stops the loop early when the sections are larger than the minimum that the
    // bound assumes.
    for (uint32_t i = 0; i < count && !file.IsAtEnd(); ++i)
    {
        if (!file.BeginReadSection()) continue;
        String name;
        // Value initialization matters: script pointers start null and flags 0, so a reader may
        // leave out fields that its version lacks.
        Entry  entry{};
        read(name, entry);
        // The read has already fetched the scripts, even for a repeated name. An entry that is not
        // listed has no other owner for those references, so they are released here.
        if (!ListEntry(names, entries, name, entry)) release(entry);
        file.EndReadSection();
    }
    // Ownership of the script references passes on here; the release function goes along for
    // entries that the table does not take.
    AddListedEntries(table, names, entries, release);
}

auto ReleaseFunctionScript = [](Script*& script) { ReleaseScript(script); };
} // namespace

// ---------------------------------------------------------------- load, save, reload

bool AIModel::Load()
{
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion)) return false;
    // The results of the list readers are not looked at: once the header is read, a damaged list
    // gives fewer entries and Load still succeeds.
    ReadBody(file, version);
    file.Close();
    // A model loaded while a game runs enters that game's Lua state at once; otherwise its
    // first call registers it.
    Game* game = Kernel::GetInstance().GetCurrentGame();
    // The host is optional, so a model can also be loaded with no game or with a game that has no
    // script host.
    AIScriptHost* host = game ? game->GetScriptHost() : nullptr;
    if (host && !host->IsModelRegistered(this)) host->RegisterModel(this);
    return true;
}

void AIModel::ReadBody(File& file, uint8_t version)
{
    // For versions 0 to 3 the member keeps the value it had before the load.
    if (version >= kVersionModelFlags) file.ReadUInt32(m_modelFlags);
    if (version >= kVersionCurrentLists)
    {
        // The lists follow each other without any index, so this order must stay the same as in
        // WriteBody.
        ReadVariables(file, version);
        ReadFunctions(file);
        ReadStates(file, version);
        ReadHandlers(file);
    }
    else
    {
        // Base lists come before meta lists, and a name already in a table keeps its first entry.
        // These readers do not empty their tables, because variables and functions are each filled
        // by two lists.
        ReadLegacyVariables(file, version);
        ReadLegacyBaseFunctions(file, version);
        ReadLegacyBaseStates(file, version);
        ReadLegacyMetaVariables(file, version);
        ReadLegacyMetaFunctions(file, version);
        ReadLegacyMetaHandlers(file, version);
    }
}

bool AIModel::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    WriteBody(file);
    // The data reach the disk here: a file that could not be written is no saved model.
    return file.Close();
}

// Has no version checks, so a model read from an old file is written in the current layout. A
// change here needs a new kFileVersion and a matching branch in the readers.
void AIModel::WriteBody(File& file) const
{
    file.WriteUInt32(m_modelFlags);
    WriteVariables(file);
    WriteFunctions(file);
    WriteStates(file);
    WriteHandlers(file);
}

bool AIModel::Reload()
{
    // Its Lua code is loaded again when it registers anew.
    GameFactory* games = Kernel::GetInstance().GetGameFactory();
    if (games && !games->GetGames().IsEmpty() && games->GetGames()[0]->GetScriptHost())
        games->GetGames()[0]->GetScriptHost()->UnregisterModel(this);
    // Needed because ReadVariables and the older readers add to what is there; without this, old
    // entries would win over those in the file. If Load then fails, the tables stay empty.
    EmptyVariables();
    EmptyFunctions();
    EmptyStates();
    EmptyHandlers();
    return Load();
}

// ---------------------------------------------------------------- script names

String AIModel::MakeScriptName(const char* middle, const String& entry, const char* suffix) const
{
    // Built by appending: names from files may be longer than a formatted text holds.
    String name(GetName());
    // For a model "AI/Hero", the state "Idle" with middle "_State_" and suffix "_onEnter" gives
    // "AI/Hero_State_Idle_onEnter". Functions and handlers use the empty default suffix, as in
    // "AI/Hero_Function_Jump".
    name.AppendCString(middle);
    name.Append(entry);
    name.AppendCString(suffix);
    return name;
}

Script* AIModel::FetchScript(const String& name) const
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    return factory ? static_cast<Script*>(factory->GetResource(kResourceTypeScript, name)) : nullptr;
}

Script* AIModel::FetchLegacyScript(const String& oldName, const String& currentName) const
{
    if (Kernel::GetInstance().GetRunMode() != 0) return FetchScript(oldName);
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    // The copy matters for saving: the current layout does not record old script names, so a later
    // load looks the scripts up under their current names alone.
    return factory ? static_cast<Script*>(factory->CopyResource(kResourceTypeScript, oldName, currentName)) : nullptr;
}

// ---------------------------------------------------------------- current lists

bool AIModel::WriteVariables(File& file) const
{
    file.WriteUInt32(m_variables.GetCount());
    for (uint32_t i = 0; i < m_variables.GetCount(); ++i)
    {
        const AIModelVariable& variable = m_variables.GetValueAt(i);
        file.BeginWriteSection();
        file.WriteString(m_variables.GetKeyAt(i));
        // Comes before the value because the reader needs it to know how many bytes the value
        // takes. It is stored as four bytes, although SetType takes one.
        file.WriteUInt32(variable.value.GetType());
        file.WriteString(variable.metaText1);
        WriteValue(file, variable.value);
        // These follow a value of varying length without a marker, so they are read correctly only
        // when the value was consumed exactly.
        file.WriteUInt8(variable.metaByte1).WriteUInt8(variable.metaByte2);
        file.WriteString(variable.metaText2);
        file.EndWriteSection();
    }
    return true;
}

bool AIModel::WriteFunctions(File& file) const
{
    file.WriteUInt32(m_functions.GetCount());
    for (uint32_t i = 0; i < m_functions.GetCount(); ++i)
    {
        file.BeginWriteSection();
        file.WriteString(m_functions.GetKeyAt(i));
        file.EndWriteSection();
    }
    return true;
}

bool AIModel::WriteStates(File& file) const
{
    WriteNamesAndFlags(file, m_states);
    // Stands after the list and outside any section, so it is written even when there are no
    // states, as an empty text if none is set.
    file.WriteString(m_initialState);
    return true;
}

bool AIModel::WriteHandlers(File& file) const
{
    WriteNamesAndFlags(file, m_handlers);
    return true;
}

void AIModel::ReadVariableValue(File& file, AIModelVariable& variable, uint32_t type, uint8_t version, bool legacy)
{
    // A type code the value cannot hold gives nil and no value: a byte cut from it could name
    // a type whose value the file does not hold.
    if (type > AIVariable::kTypeXML) type = AIVariable::kTypeNil;
    AIVariable& value = variable.value;
    // After the check above the cast loses nothing; without it, a damaged code of 257 would turn
    // into type 1. Setting the type must come first, since the table and XML cases fill the object
    // they get from the value.
    AIVariable::SetType(value, uint8_t(type));
    switch (type)
    {
    case AIVariable::kTypeNumber:
    {
        float number = 0.0f;
        file.ReadFloat(number);
        value.SetNumber(number);
        break;
    }
    case AIVariable::kTypeString:
    {
        String text;
        file.ReadString(text);
        value.SetString(text);
        break;
    }
    case AIVariable::kTypeBoolean:
    {
        uint8_t byte = 0;
        file.ReadUInt8(byte);
        // Any nonzero byte counts as true, though WriteValue writes 1.
        value.SetBoolean(byte != 0);
        break;
    }
    case AIVariable::kTypeTable:
    {
        // Version 5 tables and old files hold no elements: the default is an empty table.
        if (legacy || version < kVersionTableValues) break;
        AIVariable::Table* items = value.GetTable();
        uint32_t           count = ReadCount(file);
        if (items) items->Reserve(count);
        for (uint32_t i = 0; i < count && !file.IsAtEnd(); ++i)
        {
            if (!file.BeginReadSection()) continue;
            const uint32_t index = items ? items->AddEmpty(true) : AIVariable::Table::kInvalidIndex;
            // If no element could be added, its data is left unread and closing the section moves
            // on to the next one.
            if (index != AIVariable::Table::kInvalidIndex) AIVariable::Read((*items)[index], file);
            file.EndReadSection();
        }
        break;
    }
    case AIVariable::kTypeHashTable:
    {
        if (legacy) break;
        uint32_t ignored = 0;
        // Takes in the count that WriteValue stores as 0; leaving it would shift the two meta
        // bytes and the second text by four bytes.
        file.ReadUInt32(ignored);
        break;
    }
    case AIVariable::kTypeXML:
        if (!legacy) ReadXMLValue(file, value, version);
        break;
    default: break;
    }
}

bool AIModel::ReadVariables(File& file, uint8_t version)
{
    const uint32_t                          count = ReadCount(file);
    Array<String, kMemoryTagAI>             names;
    Array<AIModelVariable, kMemoryTagAI>    variables;
    names.Reserve(count);
    variables.Reserve(count);
    for (uint32_t i = 0; i < count && !file.IsAtEnd(); ++i)
    {
        if (!file.BeginReadSection()) continue;
        String name;
        file.ReadString(name);
        const uint32_t slot = variables.AddEmpty(true);
        // Both arrays must keep the same length, as index i has to mean the same variable in each.
        // When the name cannot be stored, the slot just added is taken out again.
        if (slot != variables.kInvalidIndex && names.Add(name) == names.kInvalidIndex) variables.RemoveAt(slot);
        else if (slot != variables.kInvalidIndex)
        {
            // Filled in place in the array; the reference is used only until the next AddEmpty,
            // which could move the elements.
            AIModelVariable& variable = variables[slot];
            uint32_t         type     = 0;
            file.ReadUInt32(type);
            file.ReadString(variable.metaText1);
            ReadVariableValue(file, variable, type, version, false);
            // Versions 5 and 6 end after the value, so these members keep their defaults of 0 and
            // empty text.
            if (version >= kVersionMetaMembers)
            {
                file.ReadUInt8(variable.metaByte1).ReadUInt8(variable.metaByte2);
                file.ReadString(variable.metaText2);
            }
        }
        file.EndReadSection();
    }
    // The release function is empty because a variable's destructor frees its own value, unlike
    // the script pointers of the other lists.
    AddListedEntries(m_variables, names, variables, [](AIModelVariable&) {});
    return true;
}

bool AIModel::ReadFunctions(File& file)
{
    if (m_functions.GetCount()) EmptyFunctions();
    // The table takes over the lookup's reference; a later entry of a name lets its go.
    ReadNamedList<Script*>(file, m_functions, [&](String& name, Script*& script) {
        file.ReadString(name);
        // A script that is not found leaves a null pointer, and the function still enters the
        // table under its name.
        script = FetchScript(MakeScriptName(kFunctionMiddle, name));
    }, ReleaseFunctionScript);
    return true;
}

bool AIModel::ReadStates(File& file, uint8_t version)
{
    if (m_states.GetCount()) EmptyStates();
    ReadNamedList<AIModelState>(file, m_states, [&](String& name, AIModelState& state) {
        file.ReadString(name);
        // Files of versions 5 to 8 leave the flags at 0, so none of the state's scripts counts as
        // empty.
        if (version >= kVersionStateFlags) file.ReadUInt8(state.flags);
        state.onEnter = FetchScript(MakeScriptName(kStateMiddle, name, kStateSuffixes[0]));
        state.onLoop  = FetchScript(MakeScriptName(kStateMiddle, name, kStateSuffixes[1]));
        state.onLeave = FetchScript(MakeScriptName(kStateMiddle, name, kStateSuffixes[2]));
    }, ReleaseStateScripts);
    file.ReadString(m_initialState);
    uint32_t index = 0;
    // After reading, the initial state is either a key of the state table or empty; a name that
    // matches no state is dropped. The index is required by Find and not used.
    if (!m_states.Find(m_initialState, index)) m_initialState.Empty();
    return true;
}

bool AIModel::ReadHandlers(File& file)
{
    if (m_handlers.GetCount()) EmptyHandlers();
    ReadNamedList<AIModelHandler>(file, m_handlers, [&](String& name, AIModelHandler& handler) {
        file.ReadString(name);
        // Needs no version check: this reader runs from version 5 on, and handler flags exist
        // since version 3.
        file.ReadUInt8(handler.flags);
        handler.script = FetchScript(MakeScriptName(kHandlerMiddle, name));
    }, ReleaseHandlerScript);
    return true;
}

// ---------------------------------------------------------------- lists of versions 0 to 4

bool AIModel::ReadLegacyVariableList(File& file)
{
    const uint32_t                       count = ReadCount(file);
    Array<String, kMemoryTagAI>          names;
    Array<AIModelVariable, kMemoryTagAI> variables;
    names.Reserve(count);
    variables.Reserve(count);
    for (uint32_t i = 0; i < count && !file.IsAtEnd(); ++i)
    {
        if (!file.BeginReadSection()) continue;
        String   name, text;
        uint32_t type   = 0;
        uint8_t  unused = 0;
        // Here the single byte stands before the value, while the current layout has its two bytes
        // after it. It must be read to reach the value.
        file.ReadString(name).ReadUInt32(type).ReadString(text).ReadUInt8(unused);
        const uint32_t slot = variables.AddEmpty(true);
        if (slot != variables.kInvalidIndex && names.Add(name) == names.kInvalidIndex) variables.RemoveAt(slot);
        else if (slot != variables.kInvalidIndex)
        {
            AIModelVariable& variable = variables[slot];
            variable.metaText1.Assign(text);
            // The legacy argument makes table, hash table and XML variables read no value bytes
            // and keep what SetType gives them; numbers, strings and booleans are read as in the
            // current layout.
            ReadVariableValue(file, variable, type, 0, true);
        }
        file.EndReadSection();
    }
    // The first list that names a variable gives its value.
    AddListedEntries(m_variables, names, variables, [](AIModelVariable&) {});
    return true;
}

bool AIModel::ReadLegacyFunctionList(File& file, uint8_t version, bool base)
{
    const char* oldMiddle = base ? kBaseFunctionMiddle : kMetaFunctionMiddle;
    ReadNamedList<Script*>(file, m_functions, [&](String& name, Script*& script) {
        file.ReadString(name);
        // Base function entries have one byte more than meta ones, placed before the extra text of
        // versions 0 and 1, so the order of these two skips matters.
        if (base)
        {
            uint8_t unused = 0;
            file.ReadUInt8(unused);
        }
        if (version < kVersionWithoutExtraTexts) SkipStrings(file, 1);
        // Whichever list it comes from, the entry is bound under the current function middle,
        // since nothing in the table tells base from meta functions.
        script = FetchLegacyScript(MakeScriptName(oldMiddle, name), MakeScriptName(kFunctionMiddle, name));
    }, ReleaseFunctionScript);
    return true;
}

bool AIModel::ReadLegacyVariables(File& file, uint8_t) { return ReadLegacyVariableList(file); }

bool AIModel::ReadLegacyMetaVariables(File& file, uint8_t) { return ReadLegacyVariableList(file); }

bool AIModel::ReadLegacyBaseFunctions(File& file, uint8_t version)
{
    return ReadLegacyFunctionList(file, version, true);
}

bool AIModel::ReadLegacyMetaFunctions(File& file, uint8_t version)
{
    return ReadLegacyFunctionList(file, version, false);
}

bool AIModel::ReadLegacyBaseStates(File& file, uint8_t version)
{
    // Old files hold no flags: every state script is called.
    ReadNamedList<AIModelState>(file, m_states, [&](String& name, AIModelState& state) {
        file.ReadString(name);
        // States of versions 0 and 1 have four extra texts, where functions and handlers have one.
        if (version < kVersionWithoutExtraTexts) SkipStrings(file, 4);
        // The pointers stand in the order of kStateSuffixes, so one index picks both the field and
        // its script name.
        Script** scripts[3] = {&state.onEnter, &state.onLoop, &state.onLeave};
        for (uint32_t s = 0; s < 3; ++s)
            *scripts[s] = FetchLegacyScript(MakeScriptName(kBaseStateMiddle, name, kStateSuffixes[s]),
                                            MakeScriptName(kStateMiddle, name, kStateSuffixes[s]));
    }, ReleaseStateScripts);
    file.ReadString(m_initialState);
    uint32_t index = 0;
    if (!m_states.Find(m_initialState, index)) m_initialState.Empty();
    return true;
}

bool AIModel::ReadLegacyMetaHandlers(File& file, uint8_t version)
{
    ReadNamedList<AIModelHandler>(file, m_handlers, [&](String& name, AIModelHandler& handler) {
        file.ReadString(name);
        if (version < kVersionWithoutExtraTexts) SkipStrings(file, 1);
        // Versions 3 and 4 store the flags. Below that, a custom handler name gives flags 2 and an
        // engine event name leaves them at 0. Version 2 entries hold the name alone, having
        // neither the extra text nor the flags byte.
        if (version >= kVersionHandlerFlags)
            file.ReadUInt8(handler.flags);
        else if (IsCustomHandlerName(name))
            handler.flags = AIModelHandler::kCustomEvent;
        handler.script = FetchLegacyScript(MakeScriptName(kMetaHandlerMiddle, name), MakeScriptName(kHandlerMiddle, name));
    }, ReleaseHandlerScript);
    return true;
}
