/*
 * Keeps a model as one default object with a name and flags, and moves it to and from its file.
 * Loading reads in file order: header, body, then the object's section, and each step must leave
 * the position where the next begins. Files of version 2 or older are then saved again in the
 * current layout. The default object links back to its model without counting a reference, so the
 * code that sets or clears this link depends on m_defaultObject being set at that moment. The
 * reference list near the front of a file can be read without loading the model.
 */
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const char kImportPrefix[]   = "@@ImPOrT@@";
const char kExtension[]      = "mdo";
const char kBadMagic[]       = "Trying to load a model file with a bad magic number";
const uint32_t kWriteReserve = 0x100000;
// The least a stored reference takes: its kind byte and an empty name's length word.
const uint32_t kMinReferenceSize = 5;

// The reverse of TagKindOf. A kind it does not know is written as "NcX", so the tag can always be
// read back.
const char* TagText(uint8_t kind)
{
    switch (kind)
    {
    case ObjectModel::kFileTagP: return "NcP";
    case ObjectModel::kFileTagI: return "NcI";
    default: return "NcX";
    }
}

// The tag kind a file's first string names, 0 for none.
uint8_t TagKindOf(const String& tag)
{
    if (tag == "NcX") return ObjectModel::kFileTagX;
    if (tag == "NcI") return ObjectModel::kFileTagI;
    if (tag == "NcP") return ObjectModel::kFileTagP;
    return 0;
}

// Everything up to and including the last '/', empty when there is none.
String DirectoryPart(const String& name)
{
    // "ui/menus/main" has its last slash at 8, so the first 9 characters, "ui/menus/", are
    // returned. A backslash does not count as a separator.
    const char* text = name.Chars();
    int32_t     last = -1;
    for (uint32_t i = 0; i < name.GetLength(); ++i)
        if (text[i] == '/') last = int32_t(i);
    return last < 0 ? String() : String::Left(name, uint32_t(last + 1));
}

// The rest after DirectoryPart, so the two joined give the name again. A name ending in "/" has an
// empty file part.
String FilePart(const String& name)
{
    const uint32_t skip = DirectoryPart(name).GetLength();
    return String::Mid(name, skip, name.GetLength() - skip);
}

// Old files are rewritten under the data directory only: a name that climbs out of it or is
// absolute is left alone.
bool IsSafeToRewrite(const String& name)
{
    // The test for ".." is broad: "a..b" climbs nowhere but is refused as well. The model then
    // simply keeps its old file.
    const char* text = name.Chars();
    if (text[0] == '/' || text[0] == '\\') return false;
    return !name.Contains(String(".."));
}

// Walks the default object's hierarchy: each group child, then that child's children.
template <typename Visit>
bool WalkChildren(Object& object, Visit& visit)
{
    // Depth first, a parent before its children. The root itself is never visited, and a false
    // from `visit` ends the whole walk. An object without group attributes is a leaf.
    ObjectGroupAttributes* group = object.GetGroupAttributes();
    if (!group) return true;
    for (uint32_t i = 0; i < group->GetChildCount(); ++i)
    {
        Object* child = group->GetChildAt(i);
        if (!visit(*child)) return false;
        if (!WalkChildren(*child, visit)) return false;
    }
    return true;
}
}

// The count starts at 1, the creator's own reference. The tag kind comes from the kernel until
// ReadHeader replaces it with that of a file.
ObjectModel::ObjectModel()
    : m_created(0), m_fileTagKind(uint8_t(Kernel::GetInstance().GetFileTagKind())), m_refCount(1), m_modelFlags(0),
      m_defaultObject(nullptr)
{
}

ObjectModel::~ObjectModel()
{
    ReleaseDefaultObject();
    m_name.Empty();
}

void ObjectModel::Release()
{
    // Once the count is 0 the teardown below is under way; a further Release reached from it stops
    // here and does not start a second one.
    if (m_refCount == 0) return;
    if (--m_refCount != 0) return;
    // The factory forgets the model before it is destroyed, so it does not keep a pointer to freed
    // memory. The destructor is called by hand because the memory goes back through Memory::Free
    // and not through delete.
    if (ObjectModelFactory* factory = GetFactory()) factory->RemoveModel(this);
    this->~ObjectModel();
    Memory::Free(this, sizeof(ObjectModel));
}

ObjectModelFactory* ObjectModel::GetFactory() { return Kernel::GetInstance().GetObjectModelFactory(); }

// An existing default object is kept and counts as success, whatever kindMask asks for. On failure
// the model is unchanged.
bool ObjectModel::CreateDefaultObject(uint32_t kindMask)
{
    if (m_defaultObject) return true;
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    Object* object = factory ? factory->CreateObject(kindMask, 0) : nullptr;
    if (!object) return false;
    // Set before SetModel, so that the object is already the default one when it gets its link. A
    // counted link would form a cycle, and the model's count could never reach 0.
    m_defaultObject = object;
    object->SetModel(this); // the default object holds no reference on its model
    object->SetID(0);
    return true;
}

void ObjectModel::ReleaseDefaultObject()
{
    Object* object = m_defaultObject;
    if (!object) return;
    // The link goes while the object is still the default one, so no reference is given back.
    object->SetModel(nullptr);
    m_defaultObject = nullptr;
    object->Release();
}

// Takes over the content of an object but not its place: the copy goes to the origin with the
// identity rotation, loses the temporary flag and gets ID 0. It needs a default object to copy
// into and does not create one.
bool ObjectModel::SetDefaultObjectFrom(const Object& object)
{
    if (!m_defaultObject) return false;
    m_defaultObject->CopyFrom(object, false);
    Transform& t = m_defaultObject->GetTransform();
    t.SetTranslation(Vector3(0.0f, 0.0f, 0.0f), Transform::kParentSpace);
    t.SetRotation(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Transform::kGlobalSpace);
    m_defaultObject->SetStateFlag(Object::kStateTemporary, false);
    m_defaultObject->SetID(0);
    return true;
}

// The reference count and the file tag kind stay this model's own. Object content is copied only
// when both models have a default object; otherwise this one keeps what it had, and the result is
// still true.
bool ObjectModel::CopyFrom(const ObjectModel& source)
{
    if (&source == this) return true;
    m_created    = source.m_created;
    m_modelFlags = source.m_modelFlags;
    m_name.Assign(source.m_name);
    if (m_defaultObject && source.m_defaultObject) m_defaultObject->CopyFrom(*source.m_defaultObject, false);
    return true;
}

bool ObjectModel::CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool)
{
    if (!m_defaultObject) return false;
    return m_defaultObject->CollectReferencedResources(kindFilter, list, onlyModified, false);
}

bool ObjectModel::CollectReferencedModels(uint32_t kindMask, Array<ObjectModel*>& list)
{
    if (!m_defaultObject) return false;
    return m_defaultObject->CollectReferencedModels(kindMask, list);
}

bool ObjectModel::CheckIntegrity(bool fix)
{
    if (!m_defaultObject) return true;
    return CheckIntegrityOf(*m_defaultObject, fix);
}

bool ObjectModel::CheckIntegrityOf(Object& root, bool fix)
{
    // A child that uses this very model would make the model contain itself. Without `fix` the
    // first such child ends the walk with false. With `fix` each one loses its link and the walk
    // goes on, so the result is true. The root is not visited, so the default object keeps its own
    // link.
    auto visit = [this, fix](Object& child) {
        if (child.GetModel() != this) return true;
        if (!fix) return false;
        Log::WarningF(kLogChannelLoadSave, "Model '%s' had an integrity problem (looping references): fixed.", m_name.Chars());
        child.SetModel(nullptr);
        return true;
    };
    return WalkChildren(root, visit);
}

// The folder goes between the two parts of the name: with the fallback folder, "packs/tree" is
// read from "packs/Models/tree.mdo" under the data path.
String ObjectModel::FileNameForReading(const String& name)
{
    String path(Kernel::GetInstance().GetDataPath());
    path.Append(DirectoryPart(name));
    if (ObjectModelFactory* factory = GetFactory()) path.Append(factory->GetFolder());
    else path.AppendCString("Models/");
    path.Append(FilePart(name));
    path.AppendChar('.');
    path.AppendCString(kExtension);
    return path;
}

// The folder comes before the whole name: with the fallback folder, "packs/tree" is written to
// "Models/packs/tree.mdo" under the data path.
String ObjectModel::FileNameForWriting(const String& name)
{
    String path(Kernel::GetInstance().GetDataPath());
    if (ObjectModelFactory* factory = GetFactory()) path.Append(factory->GetFolder());
    else path.AppendCString("Models/");
    path.Append(name);
    path.AppendChar('.');
    path.AppendCString(kExtension);
    return path;
}

// "@@ImPOrT@@rock" is stored as "rock". The prefix is removed only at the start and only once.
String ObjectModel::StoredResourceName(const String& name)
{
    const String prefix(kImportPrefix);
    if (!name.StartsWith(prefix)) return name;
    return String::Mid(name, prefix.GetLength(), name.GetLength() - prefix.GetLength());
}

bool ObjectModel::Load()
{
    File file;
    if (!file.OpenForRead(FileNameForReading(m_name).Chars())) return false;
    const bool ok = LoadFromFile(file);
    file.Close();
    return ok;
}

bool ObjectModel::ReadHeader(File& file, uint8_t& version)
{
    String tag;
    file.ReadString(tag, 16);
    const uint8_t kind = TagKindOf(tag);
    if (!kind)
    {
        Log::Warning(kLogChannelLoadSave, kBadMagic);
        return false;
    }
    // Kept so that a later SaveFile writes the same tag the file came with.
    m_fileTagKind = kind;
    uint32_t reserved32 = 0;
    uint8_t  reserved8  = 0;
    uint16_t reserved16 = 0;
    file.ReadUInt32(reserved32).ReadUInt8(version).ReadUInt8(reserved8).ReadUInt16(reserved16);
    return !file.HasError();
}

bool ObjectModel::LoadBody(File& file, uint8_t version)
{
    if (version == 0)
    {
        Log::Warning(kLogChannelLoadSave, "Trying to load a model with an unknown file version number");
        return false;
    }
    uint32_t ignored32 = 0;
    float    ignored   = 0.0f;
    String   ignoredText;
    // Old layouts hold values that are no longer used, but they must be read to reach the object's
    // section. Version 5 has one ignored word before the flags, version 4 adds four floats after
    // them, and version 3 and older also put a string before those floats.
    if (version <= 5)
    {
        file.ReadUInt32(ignored32).ReadUInt32(m_modelFlags);
        if (version <= 3) file.ReadString(ignoredText);
        if (version <= 4)
            for (int i = 0; i < 4; ++i) file.ReadFloat(ignored);
        return true;
    }
    // The references are for preloading; the loader itself skips them.
    if (file.BeginReadSection()) file.EndReadSection();
    file.ReadUInt32(m_modelFlags);
    return true;
}

bool ObjectModel::LoadDefaultObject(File& file)
{
    if (!file.BeginReadSection()) return false;
    // An empty section is valid and leaves the model without a new object. A default object that
    // already exists is loaded into, not replaced.
    if (file.GetSectionSize() != 0 && CreateDefaultObject(0))
    {
        m_defaultObject->Load(file);
        // ID and link are set again after loading because SaveFile writes the record without a
        // model link.
        m_defaultObject->SetID(0);
        m_defaultObject->SetModel(this);
    }
    file.EndReadSection();
    return true;
}

bool ObjectModel::LoadFromFile(File& file)
{
    Kernel& kernel = Kernel::GetInstance();
    // Pushed before anything is read and popped at the single exit, so there must be no early
    // return in between.
    kernel.PushLoadPath(DirectoryPart(m_name));
    uint8_t version = 0;
    bool ok = ReadHeader(file, version) && LoadBody(file, version) && LoadDefaultObject(file);
    if (ok)
    {
        // Done before the rewrite below, so loops are cut in the loaded model as well as in the
        // new file.
        CheckIntegrity(true);
        if (version <= 2)
        {
            if (IsSafeToRewrite(m_name))
                SaveFile(); // its result does not matter: the model is loaded
            else
                Log::WarningF(kLogChannelLoadSave, "Model '%s' is not rewritten in the current format: its name leaves the data directory",
                              m_name.Chars());
        }
    }
    kernel.PopLoadPath();
    return ok;
}

bool ObjectModel::SaveFile()
{
    File file;
    if (!file.OpenForWrite(FileNameForWriting(m_name).Chars(), true, kWriteReserve)) return false;
    file.WriteString(String(TagText(m_fileTagKind)));
    file.WriteUInt32(0).WriteUInt8(kFileVersion).WriteUInt8(0).WriteUInt16(0);
    // Runs before the references are collected, so a link that gets cut no longer adds to the
    // list.
    CheckIntegrity(true);

    ResourceRefList references;
    CollectReferencedResources(0x7FFFFFFF, references, false, false);
    file.BeginWriteSection();
    file.WriteUInt32(references.GetCount());
    for (uint32_t i = 0; i < references.GetCount(); ++i)
        file.WriteUInt8(references.GetAt(i).kind).WriteString(StoredResourceName(references.GetAt(i).name));
    file.EndWriteSection();
    references.Free();

    file.WriteUInt32(m_modelFlags);
    bool ok = false;
    if (m_defaultObject)
    {
        Object* object = m_defaultObject;
        // This extra reference keeps the object alive while its link is taken off and put back;
        // the Release below balances it.
        object->AddRef();
        object->SetID(0);
        // Written without a model name; the link comes back after the record.
        object->SetModel(nullptr);
        file.BeginWriteSection();
        ok = object->Save(file);
        file.EndWriteSection();
        object->SetModel(this);
        object->Release();
    }
    else
    {
        Log::WarningF(kLogChannelLoadSave, "Trying to save model '%s' without default object", m_name.Chars());
    }
    // A failed close makes the save fail even if the object was written. Without a default object
    // the file is still written up to the flags, but the result is false.
    if (!file.Close()) return false;
    return ok;
}

// Reads only the reference list and puts the file position back on every exit, so it can be used
// on a file that is being read. False means nothing new was added, which covers a bad tag, an
// older version and a list whose names were all known.
bool ObjectModel::ReadFileReferences(File& file, ResourceRefList& list)
{
    const uint32_t saved = file.GetPosition();
    file.SetPosition(0);
    bool added = false;
    String tag;
    file.ReadString(tag, 16);
    if (!TagKindOf(tag))
    {
        Log::Warning(kLogChannelLoadSave, kBadMagic);
        file.SetPosition(saved);
        return false;
    }
    uint32_t reserved32 = 0;
    uint8_t  version = 0, reserved8 = 0;
    uint16_t reserved16 = 0;
    file.ReadUInt32(reserved32).ReadUInt8(version).ReadUInt8(reserved8).ReadUInt16(reserved16);
    if (version >= kFileVersion && file.BeginReadSection())
    {
        const uint32_t end = file.GetReadEnd();
        uint32_t count = 0;
        file.ReadUInt32(count);
        // A count is trusted only as far as the section can hold its entries.
        const uint32_t room = file.GetPosition() < end ? (end - file.GetPosition()) / kMinReferenceSize : 0;
        // With 52 bytes left in the section, at most 10 entries of 5 bytes fit, so a stored count
        // of 1000 becomes 10 and Reserve is not asked for more.
        if (count > room) count = room;
        list.Reserve(count);
        // The position is tested again for each entry because names that are not empty take more
        // than the minimum, so the section may end before `count` is reached.
        for (uint32_t i = 0; i < count && file.GetPosition() < end && !file.HasError(); ++i)
        {
            uint8_t kind = 0;
            String  name;
            file.ReadUInt8(kind).ReadString(name);
            if (file.HasError()) break;
            // With |= the call is made for every entry; a short-circuiting || would stop adding
            // names after the first new one.
            added |= list.AddUnique(kind, name);
        }
        file.EndReadSection();
    }
    file.SetPosition(saved);
    return added;
}
