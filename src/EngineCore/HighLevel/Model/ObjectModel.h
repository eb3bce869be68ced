#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;
class Object;
class ObjectModelFactory;
class ResourceRefList;

// A named, shared template of an object: its default object's kinds, settings, controllers,
// attributes and kept resources are copied into every object made from it. Objects made from
// a model hold one reference on it; the default object names the model without one, so the
// two never keep each other alive. Listed by the kernel's ObjectModelFactory from its
// creation until its last release. Frame thread only.
class ObjectModel
{
public:
    // The tag words a model file begins with, by fileTagKind.
    enum FileTagKind : uint8_t
    {
        kFileTagP = 1, // "NcP"
        kFileTagI = 2, // "NcI"
        kFileTagX = 3, // "NcX"
    };
    static constexpr uint8_t kFileVersion = 6;

    ObjectModel();
    ~ObjectModel();
    ObjectModel(const ObjectModel&) = delete;
    ObjectModel& operator=(const ObjectModel&) = delete;

    void     AddRef() { ++m_refCount; }
    // The last reference unlists the model from the factory and destroys it.
    void     Release();
    uint32_t GetRefCount() const { return m_refCount; }
    static ObjectModelFactory* GetFactory();

    const String& GetName() const { return m_name; }
    void          SetName(const String& name) { m_name.Assign(name); }
    uint32_t      GetModelFlags() const { return m_modelFlags; }
    void          SetModelFlags(uint32_t flags) { m_modelFlags = flags; }
    uint8_t       GetFileTagKind() const { return m_fileTagKind; }
    uint8_t       IsCreated() const { return m_created; }
    void          SetCreated(bool created) { m_created = created ? 1 : 0; }
    Object*       GetDefaultObject() const { return m_defaultObject; }

    // True when a default object exists or could be made with those kinds.
    bool CreateDefaultObject(uint32_t kindMask);
    void ReleaseDefaultObject();
    // The default object becomes a copy of the object, placed at the origin, not temporary,
    // identifier 0.
    bool SetDefaultObjectFrom(const Object& object);
    bool CopyFrom(const ObjectModel& source);

    bool CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel);
    bool CollectReferencedModels(uint32_t kindMask, Array<ObjectModel*>& list);
    // Looks through the default object's hierarchy for an object made from this very model;
    // with fix, such links are cleared (with a warning) and the check goes on, without, the
    // first one gives false. Loops through other models are not looked for.
    bool CheckIntegrity(bool fix);

    // Reads the model again from its file.
    bool Load();
    // The caller opened the file; its name is FileNameForReading.
    bool LoadFromFile(File& file);
    bool SaveFile();
    // Appends the references a model file lists that the list lacks (names as stored); true
    // when one was appended. The file's read position is kept.
    static bool ReadFileReferences(File& file, ResourceRefList& list);

    // data path + directory part + "Models/" + file part + ".mdo".
    static String FileNameForReading(const String& name);
    // data path + "Models/" + name + ".mdo".
    static String FileNameForWriting(const String& name);
    // A resource name as files store it: without the import prefix.
    static String StoredResourceName(const String& name);

private:
    bool ReadHeader(File& file, uint8_t& version);
    bool LoadBody(File& file, uint8_t version);
    bool LoadDefaultObject(File& file);
    bool CheckIntegrityOf(Object& object, bool fix);

    uint8_t  m_created;
    uint8_t  m_fileTagKind;
    uint32_t m_refCount;
    uint32_t m_modelFlags;
    String   m_name;
    Object*  m_defaultObject;
};
