/*
 * Hands out shared models by name and reads a file only when the name is not listed yet. GetModel
 * searches the list first and adds a reference; otherwise LoadModel opens the file, has NewModel
 * create and list an empty model, and fills it. The list holds plain pointers, so a model must
 * leave it before its memory goes.
 */
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include <new>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

static const char* const kSourcePath = "src/EngineCore/HighLevel/Model/ObjectModelFactory";

namespace
{
const char kSeparator[] = "============================================================"; // 60
}

ObjectModelFactory::ObjectModelFactory() : m_folder("Models/") {}

ObjectModelFactory::~ObjectModelFactory()
{
    m_folder.Empty();
    m_models.RemoveAll(true);
}

ObjectModel* ObjectModelFactory::GetModel(const String& name)
{
    if (name.IsEmpty()) return nullptr;
    if (ObjectModel* model = FindModel(name))
    {
        model->AddRef();
        return model;
    }
    ObjectModel* model = LoadModel(name);
    if (!model) Log::WarningF(kLogChannelNone, "Cannot load object model '%s'", name.Chars());
    return model;
}

// Does not look in the list: two direct calls with one name list two models. GetModel does that
// lookup first, so models already listed are still handed out once a stop is requested.
ObjectModel* ObjectModelFactory::LoadModel(const String& name)
{
    if (Kernel::GetInstance().IsStopRequested())
    {
        Log::Warning(kLogChannelLoadSave, "Cancelled model loading because engine will shutdown");
        return nullptr;
    }
    if (name.IsEmpty())
    {
        Log::Warning(kLogChannelNone, "Trying to load a model with an empty name");
        return nullptr;
    }
    // Scripts name models too: the file must stay under the data directory.
    if (!Resource::IsSafeName(name)) return nullptr;
    File file;
    // Opened before the model is made, so a missing file leaves no empty model in the list.
    if (!file.OpenForRead(ObjectModel::FileNameForReading(name).Chars())) return nullptr;
    ObjectModel* model = NewModel(0);
    if (model)
    {
        model->SetName(name);
        model->LoadFromFile(file); // a partial read keeps the model listed with what was read
    }
    file.Close();
    return model;
}

ObjectModel* ObjectModelFactory::NewModel(uint32_t kindMask)
{
    // The block comes from the engine's allocator and the constructor runs in place, so a plain
    // delete would not match it.
    void* block = Memory::Alloc(sizeof(ObjectModel), kMemoryTagObjects, kSourcePath, __LINE__);
    if (!block)
    {
        Log::Warning(kLogChannelNone, "Cannot allocate memory for a model object");
        return nullptr;
    }
    ObjectModel* model = new (block) ObjectModel();
    model->CreateDefaultObject(kindMask);
    AddModel(model);
    model->SetCreated(true);
    return model;
}

ObjectModel* ObjectModelFactory::NewModelCopy(const ObjectModel& source)
{
    ObjectModel* model = NewModel(0);
    // The result of the copy is not checked: the new model stays listed and is returned either
    // way.
    if (model) model->CopyFrom(source);
    return model;
}

ObjectModel* ObjectModelFactory::FindModel(const String& name) const
{
    for (ObjectModel* model : m_models)
        if (model->GetName() == name) return model;
    return nullptr;
}

void ObjectModelFactory::AddModel(ObjectModel* model)
{
    // Duplicates are not looked for, and RemoveModel takes out one entry per call, so add a model
    // once.
    if (model) m_models.Add(model);
}

void ObjectModelFactory::RemoveModel(ObjectModel* model)
{
    const uint32_t index = m_models.Find(model);
    if (index != Array<ObjectModel*>::kInvalidIndex) m_models.RemoveAt(index);
}

void ObjectModelFactory::Dump() const
{
    Log::Message(kLogChannelNone, kSeparator);
    Log::Message(kLogChannelNone, "Dumping Object Model Factory :");
    Log::Message(kLogChannelNone, kSeparator);
    // The index is padded to three digits: entry 7 with two references prints as [007] and
    // (ref:2).
    for (uint32_t i = 0; i < m_models.GetCount(); ++i)
        Log::MessageF(kLogChannelNone, "    [%.3d] '%s' (ref:%d)", int(i), m_models[i]->GetName().Chars(), int(m_models[i]->GetRefCount()));
    Log::Message(kLogChannelNone, kSeparator);
}
