#pragma once
#include <cstdint>
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;
class ResourceFactory;
class ResourceRefList;

// The base of every loadable kind: shared by reference count, known by kind and name, and
// indexed (without a reference) by the kernel's ResourceFactory. A resource's file is read
// from "<data path><name's directories>Resources/<kind folder><base name>.<extension>" and
// saved to "<data path>Resources/<kind folder><name>.<extension>".
//
// Holders never delete a resource: they AddRef and Release, and the last Release (each
// kind's own, which frees the object with its size) destroys it; ~Resource then takes it
// out of the factory.
class Resource : public RefCounted
{
public:
    enum Flags : uint32_t
    {
        kFlagLoaded     = 1,
        kFlagSaveable   = 2,
        kFlagModified   = 4,
        kFlagRegistered = 8,
    };

    static constexpr const char* kResourceFolder = "Resources/";
    static constexpr uint32_t    kSaveReserve    = 0x100000;

    // Names come from packs and scripts: false, after a warning, for a name that climbs out of
    // the data directory or is absolute. Other loaders of named files (object models) ask it too.
    static bool IsSafeName(const String& name);

    explicit Resource(uint32_t kind);
    ~Resource() override;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    uint32_t      GetKind() const { return m_kind; }
    const String& GetName() const { return m_name; }
    uint32_t      GetFlags() const { return m_flags; }
    void          SetFlags(uint32_t flags) { m_flags = flags; }
    void          AddFlags(uint32_t flags) { m_flags |= flags; }
    void          ClearFlags(uint32_t flags) { m_flags &= ~flags; }
    bool          HasFlags(uint32_t flags) const { return (m_flags & flags) == flags; }
    bool          IsSaveable() const { return (m_flags & kFlagSaveable) != 0; }
    uint32_t      GetFileTagKind() const { return m_fileTagKind; }
    void          SetFileTagKind(uint8_t tagKind) { m_fileTagKind = tagKind; }

    // ---- the virtual interface through which the factory handles every kind ----
    virtual bool     IsModified() const { return (m_flags & kFlagModified) != 0; }
    // Adds (kind, name) records of the resources this one refers to; the base refers to none.
    virtual bool     GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const { return false; }
    virtual uint32_t GetGraphicMemorySize() const { return 0; }
    virtual uint32_t GetMemorySize() const { return uint32_t(sizeof(Resource)); }
    virtual bool     Load() { return false; }
    virtual bool     Save() { return false; }
    // Kinds that decode on a worker thread: whether the worker still holds data, and the
    // completion on the frame thread (false while the worker runs).
    virtual bool     IsLoadPending() const { return false; }
    virtual bool     FinishDeferredLoad() { return true; }
    virtual bool     FinishDeferredLoad2() { return true; }
    virtual void     SetName(const String& name) { m_name.Assign(name); }
    virtual bool     IsValid() const { return true; }
    virtual bool     CopyTo(const String& newName) { return false; }

    // ---- files ----
    static ResourceFactory* GetFactory();

    // Opens the resource's file for reading. False after "Trying to load a resource file
    // with an empty name" or "Cannot open resource file '%s' for load"; false without a
    // message when the file is empty.
    bool Open(File& file, bool binary, const char* extension = nullptr, bool skipAlternative = false) const;
    // Opens the resource's file for writing with a 1 MB reserve. Refuses a resource without a
    // name or without the saveable flag.
    bool OpenForSave(File& file, bool binary) const;
    // OpenForSave (binary) and the file header with this resource's tag and the version.
    bool WriteHeader(File& file, uint8_t version) const;
    // Checks the header of an open file and takes over its tag; a version above
    // maxVersion is only warned about: the caller decides how to read the body.
    bool ReadHeader(File& file, uint8_t& version, uint8_t maxVersion);
    bool OpenAndReadHeader(File& file, uint8_t& version, uint8_t maxVersion);

    // The paths Open (without the alternative data path) and OpenForSave use; empty when the
    // name is empty or would lead outside the data directory.
    String GetLoadPath(const char* extension = nullptr) const;
    String GetSavePath() const;

    // The folder and first extension of a kind's files ("Unknown/" and "xxx", after a
    // warning, for a number outside 1 to 24).
    static const char* GetTypeFolder(uint32_t kind);
    static const char* GetTypeExtension(uint32_t kind);

    // Hooks the loaders of other subsystems call around their file work; they change nothing.
    Resource* GetThis(bool flag = false) { return this; }
    Resource* SetLoading(bool flag) { return this; }
    static uint32_t NoDependencies() { return 0; }
    static uint32_t NoGraphicMemory() { return 0; }

private:
    bool BuildLoadPath(const String& root, const char* extension, String& path) const;

    uint32_t m_kind;
    String   m_name;
    uint32_t m_flags;
    uint8_t  m_fileTagKind;
};
