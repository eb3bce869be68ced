/*
 * Holds the scripts, states, variables and handlers that instances of one AI model share, and
 * answers questions about them: what resources the model depends on, whether it changed, which
 * scripts have nothing to run and which API its compiled scripts mention. The tables hold
 * references to their scripts, so each is emptied through its own method, which releases them
 * first. The flags set by UpdateEmptyScriptFlags steer both the instances, which skip empty
 * scripts, and CollectScripts, which feeds the API scan.
 */
#include "EngineCore/HighLevel/AI/AIModel.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/ScriptPackageList.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
// The word lengths the usage scan takes from compiled chunks: API names have three characters
// or more, and none is longer than 64.
constexpr uint32_t kShortestWord = 3;
constexpr uint32_t kLongestWord  = 64;

// Takes the table's own pointer by reference and nulls it, so the entry cannot be released twice.
void ReleaseScript(Script*& script)
{
    if (script) script->Release();
    script = nullptr;
}

bool HasWord(const Script::TokenSet& words, const char* name)
{
    uint32_t index = 0;
    return name && words.Find(String(name), index);
}
} // namespace

const char* const AIModel::kEngineHandlerNames[kEngineHandlerNameCount] = {
    "onInit", "onEnterFrame", "onMouseMove", "onMouseWheel", "onMouseButtonDown", "onMouseButtonUp",
    "onKeyboardKeyDown", "onKeyboardKeyUp", "onJoypadStickMove", "onJoypadButtonDown", "onJoypadButtonPressureChange",
    "onJoypadButtonUp", "onJoypadMove", "onJoypadIRMove", "onJoypadIRPointerMove", "onSensorCollision",
    "onSensorCollisionBegin", "onSensorCollisionEnd", "onActivate", "onDeactivate", "onUserEnterSession",
    "onUserLeaveSession", "onUserEnterScene", "onUserLeaveScene", "onUserIDChange", "onTouchSequenceBegin",
    "onTouchSequenceChange", "onTouchSequenceEnd", "onApplicationWillQuit", "onApplicationWillPause",
    "onApplicationHasResumed"};

AIModel::AIModel() : Resource(kResourceTypeAIModel), m_modelFlags(0), m_runtimeFlags(0) { AddFlags(kFlagSaveable); }

// The Empty methods come first because they release the script references; emptying a table of
// plain pointers would not.
AIModel::~AIModel()
{
    EmptyVariables();
    EmptyFunctions();
    EmptyStates();
    EmptyHandlers();
    m_usedFunctions.Empty(true);
    m_usedConstants.Empty(true);
    m_initialState.Empty();
    m_namespace.RemoveAll(true);
    m_scriptName.Empty();
    m_tableKeys[0] = AIKeyMemo();
    m_tableKeys[1] = AIKeyMemo();
}

Resource* AIModel::Create()
{
    AIModel* model = VEK_NEW(AIModel, kMemoryTagAI);
    if (!model) Log::Error(kLogChannelNone, "Not enough memory to allocate AIModel");
    return model;
}

// The namespace, script name and key memos derive from the name, so each rename rebuilds them.
void AIModel::SetName(const String& name)
{
    Resource::SetName(name);
    UpdateScriptName();
}

// Splits at the last slash. "a/b/Enemy" has it at index 3, which gives one namespace element "a/b"
// and the script name "Enemy". Without a slash the namespace stays empty and the script name is
// the whole name.
void AIModel::UpdateScriptName()
{
    // The memos are dropped on every path, as they may belong to the old name.
    m_tableKeys[0] = AIKeyMemo();
    m_tableKeys[1] = AIKeyMemo();
    m_namespace.RemoveAll(false);
    const String&  name  = GetName();
    const uint32_t slash = name.FindLast("/");
    if (slash == String::kNotFound)
    {
        m_scriptName.Assign(name);
        return;
    }
    m_namespace.Add(String::Left(name, slash));
    m_scriptName = String::Mid(name, slash + 1, String::kNotFound);
}

// A name that is already a path is kept; others get the model's namespace in front. With namespace
// "a/b", "Door" becomes "a/b/Door", while "x/Door" stays. A null model adds nothing.
void AIModel::MakeFullResourceName(String& out, const String& name, const AIModel* model)
{
    // A '/' that is the name's last character does not make it a path.
    const uint32_t length = name.GetLength();
    // For "Door/" the search covers the first 4 of 5 characters and finds no slash. The length
    // test also keeps length - 1 from wrapping round for an empty name.
    const uint32_t slash  = length > 1 ? name.Find("/", 0, length - 1) : String::kNotFound;
    if (slash != String::kNotFound)
    {
        out.Assign(name);
        return;
    }
    // Built apart and assigned last, so name is still whole when it is appended, even if out is
    // the same string.
    String full;
    if (model)
        for (const String& element : model->m_namespace)
        {
            full.Append(element);
            full.AppendChar('/');
        }
    full.Append(name);
    out.Assign(full);
}

// Passes null for a missing script, so each visitor has to test its argument. A script used in
// several places is visited once per place.
template <typename Visit>
void AIModel::ForEachScript(Visit visit) const
{
    for (uint32_t i = 0; i < m_states.GetCount(); ++i)
    {
        const AIModelState& state = m_states.GetValueAt(i);
        visit(state.onEnter);
        visit(state.onLoop);
        visit(state.onLeave);
    }
    for (uint32_t i = 0; i < m_functions.GetCount(); ++i) visit(m_functions.GetValueAt(i));
    for (uint32_t i = 0; i < m_handlers.GetCount(); ++i) visit(m_handlers.GetValueAt(i).script);
}

bool AIModel::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    // Becomes true only when a name is added, so a caller whose list already holds all of them
    // gets false.
    bool added = false;
    if (kindFilter == kResourceTypeAll || kindFilter == kResourceTypeScript)
    {
        ForEachScript([&](const Script* script) {
            if (!script || (modifiedOnly && !script->IsModified())) return;
            added |= list.AddUnique(kResourceTypeScript, script->GetName());
        });
    }
    // A default made from a template names it whether or not anything changed, so a model with
    // such a default always reports itself modified.
    if (kindFilter == kResourceTypeAll || kindFilter == kResourceTypeXML)
    {
        for (uint32_t i = 0; i < m_variables.GetCount(); ++i)
        {
            const XMLObject* xml = m_variables.GetValueAt(i).value.GetXML();
            if (const XMLTemplate* source = xml ? xml->GetTemplate() : nullptr)
                added |= list.AddUnique(kResourceTypeXML, source->GetName());
        }
    }
    return added;
}

// The model counts as changed when one of its scripts is. This walks the scripts and variables at
// each call unless the resource's own mark answers first.
bool AIModel::IsModified() const
{
    if (Resource::IsModified()) return true;
    ResourceRefList list;
    const bool modified = GetDependencies(kResourceTypeAll, list, true);
    list.Free();
    return modified;
}

// Frees the compiled chunks but keeps the script references. The flag makes a repeated call return
// at once, until ReloadReleasedScripts clears it.
void AIModel::ReleaseCompiledScripts()
{
    if (m_runtimeFlags & kRuntimeScriptsReleased) return;
    ForEachScript([](Script* script) {
        if (script) script->FreeChunk();
    });
    m_runtimeFlags |= kRuntimeScriptsReleased;
}

void AIModel::ReloadReleasedScripts()
{
    ForEachScript([](Script* script) {
        // Chunk size 0 marks a script whose code is gone; scripts that still have theirs are left
        // alone.
        if (script && script->GetChunk().GetSize() == 0) script->Reload();
    });
    m_runtimeFlags &= ~kRuntimeScriptsReleased;
}

void AIModel::EmptyVariables() { m_variables.Empty(true); }

void AIModel::EmptyFunctions()
{
    for (uint32_t i = 0; i < m_functions.GetCount(); ++i) ReleaseScript(m_functions.GetValueAt(i));
    m_functions.Empty(true);
}

void AIModel::EmptyStates()
{
    for (uint32_t i = 0; i < m_states.GetCount(); ++i)
    {
        AIModelState& state = m_states.GetValueAt(i);
        ReleaseScript(state.onEnter);
        ReleaseScript(state.onLoop);
        ReleaseScript(state.onLeave);
    }
    m_states.Empty(true);
}

void AIModel::EmptyHandlers()
{
    for (uint32_t i = 0; i < m_handlers.GetCount(); ++i) ReleaseScript(m_handlers.GetValueAt(i).script);
    m_handlers.Empty(true);
}

// The comparison is with the whole name, so any name outside the list above counts as custom.
bool AIModel::IsCustomHandlerName(const String& name)
{
    for (const char* engineName : kEngineHandlerNames)
        if (name == engineName) return false;
    return true;
}

namespace
{
// A script with nothing to run: missing, or a body of only blanks and comments.
bool HasNothingToRun(const Script* script)
{
    // When HasEmptyBody cannot tell, it returns false and the script counts as having something to
    // run, so it is not skipped by mistake.
    bool empty = false;
    return !script || (script->HasEmptyBody(empty) && empty);
}

uint8_t WithFlag(uint8_t flags, uint8_t flag, bool on) { return on ? uint8_t(flags | flag) : uint8_t(flags & ~flag); }
} // namespace

// Sets and clears each flag from the scripts as they are now. It has to run after a script
// changes, or an instance goes on skipping one that now has a body. Plain functions carry no such
// flag.
void AIModel::UpdateEmptyScriptFlags()
{
    for (uint32_t i = 0; i < m_states.GetCount(); ++i)
    {
        AIModelState& state = m_states.GetValueAt(i);
        state.flags = WithFlag(state.flags, AIModelState::kEmptyOnEnter, HasNothingToRun(state.onEnter));
        state.flags = WithFlag(state.flags, AIModelState::kEmptyOnLoop, HasNothingToRun(state.onLoop));
        state.flags = WithFlag(state.flags, AIModelState::kEmptyOnLeave, HasNothingToRun(state.onLeave));
    }
    for (uint32_t i = 0; i < m_handlers.GetCount(); ++i)
    {
        AIModelHandler& handler = m_handlers.GetValueAt(i);
        handler.flags = WithFlag(handler.flags, AIModelHandler::kEmptyBody, HasNothingToRun(handler.script));
    }
}

// The array gets borrowed pointers without a reference of its own. Functions are taken even when
// their body is empty; false means there was nothing to collect.
bool AIModel::CollectScripts(Array<Script*>& out) const
{
    out.RemoveAll(false);
    for (uint32_t i = 0; i < m_states.GetCount(); ++i)
    {
        const AIModelState& state = m_states.GetValueAt(i);
        if (state.onEnter && !(state.flags & AIModelState::kEmptyOnEnter)) out.Add(state.onEnter);
        if (state.onLoop && !(state.flags & AIModelState::kEmptyOnLoop)) out.Add(state.onLoop);
        if (state.onLeave && !(state.flags & AIModelState::kEmptyOnLeave)) out.Add(state.onLeave);
    }
    for (uint32_t i = 0; i < m_functions.GetCount(); ++i)
        if (Script* script = m_functions.GetValueAt(i)) out.Add(script);
    for (uint32_t i = 0; i < m_handlers.GetCount(); ++i)
    {
        const AIModelHandler& handler = m_handlers.GetValueAt(i);
        if (handler.script && !(handler.flags & AIModelHandler::kEmptyBody)) out.Add(handler.script);
    }
    return out.GetCount() != 0;
}

// Matches words, not calls: a chunk with the words "object" and "getScale" marks "object.getScale"
// if that package has such a function. The result may therefore name more than the scripts use.
// The tables keep pointers into the packages, so they hold only as long as the packages do.
bool AIModel::CollectUsedAPI(const ScriptPackageList* packages)
{
    // Emptied before the early return, so a model without scripts does not keep an earlier result.
    m_usedFunctions.Empty(false);
    m_usedConstants.Empty(false);
    Array<Script*> scripts;
    if (!packages || !CollectScripts(scripts)) return true;

    // One set for all scripts, so a package named in one script and a function named in another
    // still match.
    Script::TokenSet words;
    for (const Script* script : scripts)
        if (script->GetChunk().GetSize()) script->CollectTokens(kShortestWord, kLongestWord, words);

    for (uint32_t p = 0; p < packages->GetCount(); ++p)
    {
        const ScriptPackage* package = packages->GetPackageAt(p);
        // Without the package's own name among the words, none of its functions or constants is
        // looked at.
        if (!HasWord(words, package->GetName())) continue;
        for (uint32_t f = 0; f < package->GetFunctionCount(); ++f)
        {
            const ScriptPackageFunction* function = package->GetFunctionAt(f);
            if (!function || !HasWord(words, function->name)) continue;
            String key(package->GetName());
            key.AppendChar('.');
            key.AppendCString(function->name);
            UsedAPIFunction used;
            used.package  = package;
            used.function = function;
            m_usedFunctions.Add(key, used); // an existing key is refused
        }
        for (uint32_t c = 0; c < package->GetConstantCount(); ++c)
        {
            const ScriptPackageConstant* constant = package->GetConstantAt(c);
            if (!constant || !HasWord(words, constant->name)) continue;
            String key(package->GetName());
            key.AppendChar('.');
            key.AppendCString(constant->name);
            UsedAPIConstant used;
            used.package  = package;
            used.constant = constant;
            m_usedConstants.Add(key, used);
        }
    }
    return true;
}
