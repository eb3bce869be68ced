/*
 * Holds the AI instances of one owner, at most one per model, and runs, copies, saves and loads
 * them as a group. Instances enter the list through AddInstance and leave it through
 * RemoveInstanceAt. Updating, activating and deactivating use a Walk, because the code they run
 * may remove instances meanwhile, and RemoveInstanceAt corrects the position of each walk chained
 * from m_walks. Save and Load share one record layout, in which a model's name is followed by a
 * section with its initial values.
 */
#include "EngineCore/HighLevel/AI/AIController.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"

AIController::AIController() : m_owner(nullptr), m_ownerUser(nullptr), m_walks(nullptr) {}

AIController::~AIController()
{
    DestroyInstances();
    m_instances.RemoveAll(true);
}

// Removing from the back leaves the other indices unchanged, and testing the list again each time
// also catches instances added during a release.
void AIController::DestroyInstances()
{
    // Each instance leaves the list before it dies: its release may run code that reads it.
    while (!m_instances.IsEmpty()) RemoveInstanceAt(m_instances.GetCount() - 1);
}

// Returns null for a null model, a model already present or a failed allocation, so null need not
// mean an error.
AIInstance* AIController::AddInstance(AIModel* model)
{
    if (!model) return nullptr;
    for (const AIInstance* instance : m_instances)
        if (instance->GetModel() == model) return nullptr;
    AIInstance* instance = VEK_NEW(AIInstance, kMemoryTagAI);
    if (!instance) return nullptr;
    instance->SetModel(model);
    instance->SetOwnerObject(m_owner);
    instance->SetOwnerUser(m_ownerUser);
    instance->SetStateIndex(-1);
    // The list did not take the instance, so nothing else would free it.
    if (m_instances.Add(instance) == m_instances.kInvalidIndex)
    {
        VEK_DELETE(instance);
        return nullptr;
    }
    return instance;
}

void AIController::RemoveInstanceAt(uint32_t index)
{
    if (index >= m_instances.GetCount()) return;
    AIInstance* instance = m_instances[index];
    m_instances.RemoveAt(index);
    // Later instances have moved down one place. If a walk would visit index 3 next and index 1 is
    // removed, its next becomes 2; without this it would skip an instance. Removing index 3 itself
    // changes nothing, as its successor now stands there.
    for (Walk* walk = m_walks; walk; walk = walk->outer)
        if (index < walk->next) --walk->next;
    // An instance whose own handler removed it lives until that call returns.
    AIInstance::Destroy(instance);
}

void AIController::RemoveInstance(const AIModel* model)
{
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i)
    {
        if (m_instances[i]->GetModel() != model) continue;
        RemoveInstanceAt(i);
        return;
    }
}

bool AIController::Update()
{
    bool result = true;
    Walk walk(*this);
    // The instance's update stands before the && so that it still runs after an earlier one has
    // returned false.
    while (AIInstance* instance = walk.Next())
        if (instance->IsEnabled()) result = instance->Update() && result;
    return result;
}

bool AIController::ResetAll()
{
    bool result = true;
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) result = m_instances[i]->Reset() && result;
    return result;
}

void AIController::ActivateAll()
{
    Walk walk(*this);
    while (AIInstance* instance = walk.Next()) instance->Activate();
}

void AIController::DeactivateAll()
{
    Walk walk(*this);
    while (AIInstance* instance = walk.Next()) instance->Deactivate();
}

void AIController::ClearRefsTo(const Object* object)
{
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) m_instances[i]->ClearObjectReferences(object);
}

// Returns true when at least one reference was added to the list.
bool AIController::CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified)
{
    bool added = false;
    if (kindFilter == kResourceTypeAll || kindFilter == kResourceTypeAIModel)
    {
        for (const AIInstance* instance : m_instances)
        {
            const AIModel* model = instance->GetModel();
            if (model && (!onlyModified || model->IsModified())) added |= list.AddUnique(kResourceTypeAIModel, model->GetName());
        }
    }
    // Dependencies are asked of unmodified models too, with onlyModified passed on, since a
    // model's own state says nothing about what it depends on.
    for (const AIInstance* instance : m_instances)
        if (const AIModel* model = instance->GetModel()) added |= model->GetDependencies(kindFilter, list, onlyModified);
    return added;
}

bool AIController::CopyFrom(const AIController* source)
{
    // The old instances go even when source is null, which leaves the controller empty and returns
    // false.
    DestroyInstances();
    if (!source) return false;
    // The copies share the source's models but get this controller's owner and user from
    // AddInstance.
    for (const AIInstance* theirs : source->m_instances)
        if (AIInstance* mine = AddInstance(theirs->GetModel())) mine->CopyInitialValues(theirs);
    return true;
}

bool AIController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    uint32_t count = m_instances.GetCount();
    if (count > kMaxSavedInstances)
    {
        // The count is one byte: the first ones are kept so the record stays readable.
        Log::WarningF(kLogChannelLoadSave, "Only the first %u of %u AI models are saved", kMaxSavedInstances, count);
        count = kMaxSavedInstances;
    }
    // Record layout: version byte, count byte, then for each instance its name and a nested
    // section of initial values.
    file.WriteUInt8(kRecordVersion);
    file.WriteUInt8(uint8_t(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        const AIInstance* instance = m_instances[i];
        file.WriteString(instance->GetModel() ? instance->GetModel()->GetName() : String());
        file.BeginWriteSection();
        instance->SaveInitialValues(file);
        file.EndWriteSection();
    }
    file.EndWriteSection();
    return true;
}

namespace
{
// The 32-bit word at the read position (the caller checked that four bytes remain).
uint32_t PeekWord(File& file)
{
    uint32_t word = 0;
    // Copied bytewise because the read position need not be aligned for a 32-bit load.
    std::memcpy(&word, file.GetBuffer().GetData() + file.GetPosition(), 4);
    return word;
}
} // namespace

bool AIController::Load(File& file)
{
    if (!file.BeginReadSection()) return false;
    // Nothing is read past the record: its sizes and lengths come from the file.
    const uint32_t end     = file.GetReadEnd();
    auto           room    = [&]() { return file.GetPosition() < end ? end - file.GetPosition() : 0u; };
    uint8_t        version = 0, count = 0;
    // A record shorter than two bytes leaves both at 0, so loading it just empties the controller
    // and returns true.
    if (room() >= 2) file.ReadUInt8(version).ReadUInt8(count);
    DestroyInstances();
    m_instances.Reserve(count);
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    for (uint32_t i = 0; i < count && !file.HasError(); ++i)
    {
        // The word ahead is the name's length. With 10 bytes left it may be at most 6; testing for
        // 4 bytes first keeps the subtraction from wrapping. Instances loaded before the break are
        // kept.
        if (room() < 4 || PeekWord(file) > room() - 4) break;
        String name;
        file.ReadString(name);
        if (name.IsEmpty()) continue;
        String full(Kernel::GetInstance().GetCurrentLoadPath());
        full.Append(name);
        AIModel*    model    = factory ? static_cast<AIModel*>(factory->GetResource(kResourceTypeAIModel, full)) : nullptr;
        AIInstance* instance = model ? AddInstance(model) : nullptr;
        // The instance holds its own reference.
        if (model) model->Release();
        // Records below version 2 are read as names alone, without initial values.
        if (version >= 2)
        {
            if (room() < 4 || PeekWord(file) > room() - 4 || !file.BeginReadSection()) break;
            // The section is entered and left even without an instance, as when the model was not
            // found or its name came twice.
            if (instance) instance->LoadInitialValues(file, version);
            file.EndReadSection();
        }
    }
    file.EndReadSection();
    return true;
}
