/*
 * Runs one model's scripts for one owner and keeps what differs between owners of the same model:
 * running values, initial values and the current state. Events come in through CallHandler, frames
 * through Update and state switches through ChangeState; each opens a CallScope, initialises the
 * instance first if needed and reaches Lua through the current game's script host. Scripts may
 * change the model, switch the state or remove the instance in mid-call, so table positions found
 * earlier are not relied on afterwards, and a removed instance is freed only when its outermost
 * call ends.
 */
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"

namespace
{
// The element a new XML variable gets when its document holds none, so scripts always find a
// root element.
const char kDefaultXMLElement[] = "xml";

// A state function's name is built here; longer names go to the heap whole.
constexpr size_t kStateNameBufferSize = 256;

// Looks a name up in a model table without copying it.
template <typename Table>
bool FindName(const Table& table, const char* name, uint32_t& index)
{
    String key;
    key.AttachCString(name);
    const bool found = table.Find(key, index);
    // The key only borrows the caller's characters, so it gives them up before it goes out of
    // scope.
    key.Empty();
    return found;
}
template <typename Table>
bool FindName(const Table& table, const char* name, uint32_t length, uint32_t& index)
{
    String key;
    key.AttachCString(name, length);
    const bool found = table.Find(key, index);
    key.Empty();
    return found;
}
} // namespace

// Enabled but not initialised: the first Update, Activate, ChangeState or successful handler
// lookup runs Initialize. State -1 stands for no state.
AIInstance::AIInstance()
    : m_model(nullptr), m_flags(kFlagEnabled), m_ownerObject(nullptr), m_ownerUser(nullptr), m_state(-1), m_lastHandler(0),
      m_calls(0), m_retired(false)
{
}

// m_calls counts the open CallScopes. When an onEnterFrame handler removes its own instance,
// Update and CallHandler each hold one, so the count is at least 2 and the instance is only
// marked. CallHandler, CallState and ChangeState then refuse to run, and the scope that brings the
// count to 0 deletes it.
void AIInstance::Destroy(AIInstance* instance)
{
    if (!instance) return;
    if (instance->m_calls == 0)
    {
        VEK_DELETE(instance);
        return;
    }
    instance->m_retired = true;
    instance->SetEnabled(false);
}

AIInstance::~AIInstance()
{
    // Releases the model reference; the calls after it free the storage that is left.
    SetModel(nullptr);
    m_initialValues.Empty(true);
    m_variables.RemoveAll(true);
}

void AIInstance::SetModel(AIModel* model)
{
    // Besides saving work, this keeps the Release below from dropping the last reference to the
    // very model that is about to be kept.
    if (model == m_model) return;
    if (m_model) m_model->Release();
    m_model = model;
    if (m_model)
    {
        m_model->AddRef();
        uint32_t index = 0;
        const String& initial = m_model->GetInitialState();
        m_state = (!initial.IsEmpty() && m_model->GetStates().Find(initial, index)) ? int32_t(index) : -1;
    }
    // Must follow the change of m_model, since the values are laid out after the new model's
    // table.
    ResetVariables();
}

// The index found in the model's table is used directly on m_variables, because ResetVariables
// adds one slot per table entry in the same order.
AIVariable* AIInstance::FindVariable(const char* name)
{
    uint32_t index = 0;
    if (!m_model || !name || !FindName(m_model->GetVariables(), name, index)) return nullptr;
    // Variables that could not be reserved leave the array short: every access checks.
    return GetVariableAt(index);
}

// An initial value wins over the model's default. With defaults health 100 and speed 5 and an
// initial speed of 8, slot 0 gets 100 and slot 1 gets 8.
bool AIInstance::ResetVariables()
{
    m_variables.RemoveAll(false);
    if (!m_model) return true;
    const AIModel::VariableTable& table = m_model->GetVariables();
    m_variables.Reserve(table.GetCount());
    // Without room for the whole table the array stays empty rather than partly filled, and the
    // result is still true.
    if (m_variables.GetCapacity() < table.GetCount()) return true;
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        const AIVariable* initial = m_initialValues.Get(table.GetKeyAt(i));
        const uint32_t    slot    = m_variables.AddEmpty(true);
        AIVariable&       value   = m_variables[slot];
        AIVariable::Copy(value, initial ? *initial : table.GetValueAt(i).value);
        XMLObject* xml = value.GetXML();
        if (xml && xml->IsEmpty()) xml->GetDocument().AppendChild(kDefaultXMLElement);
    }
    return true;
}

// No script runs here. The next call that needs an initialised instance goes through Initialize,
// which first leaves the state kept in m_state.
bool AIInstance::Reset()
{
    ResetVariables();
    m_flags &= ~kFlagInitialized;
    return true;
}

// The pointer belongs to the model's table, so it holds only while that table is unchanged;
// CallState copies the text before it runs anything.
const char* AIInstance::GetStateName(int32_t index) const
{
    if (!m_model || index < 0 || uint32_t(index) >= m_model->GetStates().GetCount()) return nullptr;
    return m_model->GetStates().GetKeyAt(uint32_t(index)).Chars();
}

uint8_t AIInstance::GetStateFlags(int32_t index) const
{
    // An index outside the table gives 0, which reads as "no script is empty", so callers test the
    // state's name first.
    if (!m_model || index < 0 || uint32_t(index) >= m_model->GetStates().GetCount()) return 0;
    return m_model->GetStates().GetValueAt(uint32_t(index)).flags;
}

void AIInstance::CallOwnHandler(const char* name)
{
    uint32_t index = 0;
    if (!m_model || !FindName(m_model->GetHandlers(), name, index)) return;
    if (m_model->GetHandlers().GetValueAt(index).flags & (AIModelHandler::kCustomEvent | AIModelHandler::kEmptyBody)) return;
    CallHandler(name, 0, nullptr);
}

// Order matters: the kept state is left while m_state still names it, then onInit, onActivate and
// the initial state follow.
bool AIInstance::Initialize()
{
    if (IsInitialized()) return true;
    CallScope call(this);
    // Set before any script runs: CallHandler and ChangeState test this flag and would otherwise
    // call Initialize again without end.
    m_flags |= kFlagInitialized;
    if (!m_model) return true;
    // A reset instance leaves the state it kept before starting again.
    const char* current = GetStateName(m_state);
    if (current && !m_model->GetInitialState().IsEmpty() && !(GetStateFlags(m_state) & AIModelState::kEmptyOnLeave))
        CallStateOnLeave(current);
    // With no current state, ChangeState below cannot take the initial state for the one already
    // entered, so its onEnter runs again after a reset.
    m_state = -1;
    CallOwnHandler("onInit");
    if (m_ownerObject) CallOwnHandler("onActivate");
    // The model is tested again because the handlers above may have taken it away.
    if (m_model && !m_model->GetInitialState().IsEmpty())
    {
        // A copy: the calls may change the model's tables.
        const String initial(m_model->GetInitialState());
        ChangeState(initial.Chars());
    }
    return true;
}

bool AIInstance::CallHandler(const char* name, uint8_t argCount, const AIVariable* args)
{
    return name && CallHandler(name, uint32_t(std::strlen(name)), argCount, args);
}

bool AIInstance::SearchHandler(const char* name, uint32_t nameLength, uint32_t& index)
{
    if (!FindName(m_model->GetHandlers(), name, nameLength, index)) return false;
    // Remembered for FindHandler, which tries this entry first at the next event.
    m_lastHandler = index;
    return true;
}

// The name is looked up before anything else, so an event the model has no handler for neither
// initialises the instance nor reaches the host.
bool AIInstance::CallHandler(const char* name, uint32_t nameLength, uint8_t argCount, const AIVariable* args)
{
    uint32_t index = 0;
    if (m_retired || !name || !FindHandler(name, nameLength, index)) return false;
    CallScope call(this);
    // The handler's key memo goes with the call only while the entry found is surely this
    // handler's: initialising runs scripts first, which may change the model.
    const bool ready = IsInitialized();
    if (!ready) Initialize();
    Game*         game = Kernel::GetInstance().GetCurrentGame();
    AIScriptHost* host = game ? game->GetScriptHost() : nullptr;
    // Initialize may have run scripts, so the model tested by FindHandler may be gone by now.
    if (!m_model || !host) return false;
    return host->CallInstanceHandler(this, name, nameLength, argCount, args, ready ? int32_t(index) : -1);
}

// The Lua function's name is the state's name plus the suffix: "Idle" and "_onEnter" give
// "Idle_onEnter", 4 + 8 = 12 characters.
bool AIInstance::CallState(const char* state, const char* suffix)
{
    if (m_retired || !state || !m_model) return false;
    CallScope    call(this);
    char         fixed[kStateNameBufferSize];
    String       whole;
    const char*  function    = fixed;
    const size_t stateLength = std::strlen(state), suffixLength = std::strlen(suffix);
    // Strictly less, to leave a byte for the terminator: 255 characters still fit the buffer, 256
    // go to the heap.
    if (stateLength + suffixLength < sizeof(fixed))
    {
        std::memcpy(fixed, state, stateLength);
        std::memcpy(fixed + stateLength, suffix, suffixLength + 1);
    }
    else
    {
        // Never cut: a cut name would call another state's function or none.
        whole.AssignCString(state);
        whole.AppendCString(suffix);
        function = whole.Chars();
    }
    // Push fails without a current game, which is why the next line can use the game without a
    // test. Once it has succeeded, Pop must follow on every path.
    if (!AIInstanceStack::Push(this, false)) return false;
    AIScriptHost* host = Kernel::GetInstance().GetCurrentGame()->GetScriptHost();
    const bool    ran  = host && host->CallInstanceFunction(this, function, uint32_t(std::strlen(function)), 0, nullptr);
    AIInstanceStack::Pop();
    return ran;
}

bool AIInstance::CallStateOnEnter(const char* state) { return CallState(state, "_onEnter"); }

bool AIInstance::CallStateOnLoop(const char* state) { return CallState(state, "_onLoop"); }

bool AIInstance::CallStateOnLeave(const char* state) { return CallState(state, "_onLeave"); }

// True does not prove that the state was entered: it is also returned when the state is already
// current or its name vanished while scripts ran. An unknown name at the start gives false.
bool AIInstance::ChangeState(const char* state)
{
    uint32_t index = 0;
    if (m_retired || !state || !m_model || !FindName(m_model->GetStates(), state, index)) return false;
    CallScope call(this);
    if (!IsInitialized()) Initialize();
    // Initialize may have changed the tables or already entered the requested state, so the index
    // is taken afresh before the comparison.
    if (!m_model || !FindName(m_model->GetStates(), state, index)) return true;
    if (int32_t(index) == m_state) return true;
    const char* current = GetStateName(m_state);
    // An empty onLeave is skipped and does not block the switch; one that fails to run ends it
    // before the new index is stored.
    if (current && !(GetStateFlags(m_state) & AIModelState::kEmptyOnLeave) && !CallStateOnLeave(current)) return false;
    // The leave call may have changed the tables: look the name up once more.
    if (!m_model || !FindName(m_model->GetStates(), state, index)) return true;
    // Stored before onEnter runs, so a script that asks for the state, or switches again from
    // there, starts from the new one. It stays stored even if onEnter fails.
    m_state = int32_t(index);
    if (!(GetStateFlags(m_state) & AIModelState::kEmptyOnEnter)) return CallStateOnEnter(state);
    return true;
}

void AIInstance::Activate()
{
    CallScope call(this);
    if (!IsInitialized())
    {
        // Initialize calls onActivate itself for an object's instance, so going on would call it
        // twice.
        Initialize();
        return;
    }
    CallOwnHandler("onActivate");
}

void AIInstance::Deactivate()
{
    CallScope call(this);
    // An instance that has not started was not activated either, so it gets no onDeactivate.
    if (IsInitialized()) CallOwnHandler("onDeactivate");
}

// The first frame goes to Initialize alone; onEnterFrame and onLoop begin with the next one. The
// result is true on both paths.
bool AIInstance::Update()
{
    CallScope call(this);
    if (!IsInitialized())
    {
        Initialize();
        return true;
    }
    CallOwnHandler("onEnterFrame");
    // The state as onEnterFrame left it.
    const char* current = GetStateName(m_state);
    if (current && !(GetStateFlags(m_state) & AIModelState::kEmptyOnLoop)) CallStateOnLoop(current);
    return true;
}

void AIInstance::ClearObjectReferences(const Object* object)
{
    if (!object) return;
    // Only the running values are walked; the initial values keep theirs.
    for (AIVariable& value : m_variables) AIVariable::ClearObjectReference(value, object);
}

bool AIInstance::SaveInitialValues(File& file) const
{
    uint32_t count = m_initialValues.GetCount();
    if (count > kMaxSavedInitialValues)
    {
        // The count is one byte: the first ones are kept so the record stays readable.
        Log::WarningF(kLogChannelLoadSave, "Only the first %u of %u initial values are saved", kMaxSavedInitialValues, count);
        count = kMaxSavedInitialValues;
    }
    file.WriteUInt8(uint8_t(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        file.WriteString(m_initialValues.GetKeyAt(i));
        AIVariable::Write(m_initialValues.GetValueAt(i), file);
    }
    return true;
}

bool AIInstance::LoadInitialValues(File& file, uint8_t version)
{
    // Both lists of an old record go into the one table, so a name present in both counts as a
    // duplicate and ends the load.
    const uint32_t lists = version <= 2 ? 2 : 1;
    for (uint32_t list = 0; list < lists; ++list)
    {
        uint8_t count = 0;
        file.ReadUInt8(count);
        if (file.HasError()) return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            String name;
            file.ReadString(name);
            uint32_t index = 0;
            if (file.HasError() || !m_model || !m_model->GetVariables().Find(name, index) || m_initialValues.Find(name, index))
                return false;
            if (!m_initialValues.AddEmpty(name)) return false;
            AIVariable* value = m_initialValues.Get(name);
            // The type comes from the model's declaration and is set before the value is read,
            // which is why a name the model lacks cannot be read past.
            AIVariable::SetType(*value, m_model->GetVariables().Get(name)->value.GetType());
            AIVariable::Read(*value, file);
        }
    }
    return true;
}

// Running values are not touched; the copied values show after the next ResetVariables. Copying
// from itself counts as success.
bool AIInstance::CopyInitialValues(const AIInstance* other)
{
    if (!other) return false;
    if (other != this) m_initialValues.Copy(other->m_initialValues);
    return true;
}

bool AIInstance::IsRunning(const AIInstance* instance)
{
    for (uint32_t i = 0; i < AIInstanceStack::GetCount(); ++i)
        if (AIInstanceStack::GetAt(i) == instance) return true;
    return false;
}
