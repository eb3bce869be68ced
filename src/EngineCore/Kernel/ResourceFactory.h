#pragma once
#include <cstdint>
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/String.h"

class Resource;

// The engine's index of resources, one per kernel. It hands out resources by kind and name
// (loading them on first use), creates temporary ones, knows each kind's folder and file
// extensions, and completes loads that a worker thread decoded. It holds no reference on what
// it indexes, except on the entries of its deferred-load lists; a resource's destructor takes
// it out of the index. Frame thread only.
class ResourceFactory
{
public:
    // Builds a new, empty resource of one kind with one reference (the caller's), or logs its
    // own out-of-memory error and gives null. Each kind's class provides one.
    typedef Resource* (*CreateFunction)();
    typedef void (*ResourceCallback)(uint32_t kind, const String& name, void* userData);
    typedef void (*UserCallback)(uint32_t a, uint32_t b, void* userData);

    static constexpr uint32_t kMaxExtensions = 8;
    static constexpr const char* kTemporaryName = "Temporary resource";
    static constexpr const char* kCouldNotLoadMessage = "Could not load resource '%s'";

    ResourceFactory();
    ~ResourceFactory();
    ResourceFactory(const ResourceFactory&) = delete;
    ResourceFactory& operator=(const ResourceFactory&) = delete;

    // ---- creation table: every kind's class registers its creation function here ----
    // False for a number that is not a resource kind. Null removes the kind's function.
    bool           SetCreateFunction(uint32_t kind, CreateFunction function);
    CreateFunction GetCreateFunction(uint32_t kind) const;

    // ---- lookups and creation ----
    Resource* GetResource(uint32_t kind, const String& name);
    // A name read from a file names its resource under the current load path; null for an
    // empty name. The caller owns the returned reference.
    Resource* GetResourceFromLoadPath(uint32_t kind, const String& name);
    Resource* FindResource(uint32_t kind, const String& name) const;
    Resource* NewResource(uint32_t kind, const String& name) { return CreateNamedResource(kind, name, true); }
    Resource* CreateTemporaryResource(uint32_t kind);
    Resource* CopyResource(uint32_t kind, const String& sourceName, const String& targetName);
    Resource* CreateResource(uint32_t kind);
    Resource* CreateNamedResource(uint32_t kind, const String& name, bool registerName);
    Resource* LoadResource(uint32_t kind, const String& name);

    // ---- index upkeep; the last two are called by ~Resource ----
    void RegisterNamed(Resource* resource);
    void UnregisterNamed(Resource* resource);
    void RemoveUnnamed(Resource* resource);

    // ---- loads completed on the frame thread ----
    void     AddDeferredLoad(Resource* resource);
    // Completes the oldest ready entry, if any; the number of entries still pending.
    uint32_t CompleteDeferredLoad();
    void     AddDeferredLoad2(Resource* resource);
    // Completes every ready entry of the second list.
    void     CompleteDeferredLoads2();
    uint32_t GetDeferredLoadCount() const { return m_deferredLoads.GetCount(); }
    uint32_t GetDeferredLoad2Count() const { return m_deferredLoads2.GetCount(); }

    // ---- kinds ----
    static bool        HasDependencies(uint32_t kind);
    static uint32_t    GetLoadOrder(uint32_t kind);
    static bool        IsStreamedType(uint32_t kind);
    static uint32_t    GetTypeFromExtension(const String& extension);
    static const char* GetResourcesFolder() { return "Resources/"; }
    // "Unknown/" and "xxx", after "Unknown resource type", for a number outside 1 to 24;
    // "" for kind 7 and for an index past the kind's extensions.
    static const char* GetTypeFolder(uint32_t kind);
    static uint32_t    GetTypeExtensionCount(uint32_t kind);
    static const char* GetTypeExtension(uint32_t kind, uint32_t index);

    uint32_t CountNamed() const;
    // The named resources of one kind; 0 for a number that is no kind.
    uint32_t CountNamed(uint32_t kind) const { return kind >= 1 && kind <= kResourceTypeLast ? m_named[kind].GetCount() : 0; }
    uint32_t CountUnnamed() const;
    void     Dump() const;

    // ---- host callbacks ----
    void SetLoadedCallback(ResourceCallback function, void* userData);
    void SetUnregisteredCallback(ResourceCallback function, void* userData);
    void SetUserCallback(UserCallback function, void* userData);
    void CallUserCallback(uint32_t a, uint32_t b);

    // How long the factory waits for a worker when it cannot list a deferred load.
    static constexpr uint32_t kImmediateCompletionLimitMs = 5000;

private:
    typedef Array<Resource*, kMemoryTagResources>                 ResourceList;
    typedef HashTable<String, Resource*, kMemoryTagResources>     NameTable;

    template <typename Finish>
    static void CompleteAtOnce(Resource* resource, Finish finish);

    ResourceList     m_temporary[kResourceTypeCount];
    NameTable        m_named[kResourceTypeCount];
    ResourceList     m_deferredLoads;
    ResourceList     m_deferredLoads2;
    CreateFunction   m_createFunctions[kResourceTypeCount];
    ResourceCallback m_loadedCallback;
    void*            m_loadedUserData;
    ResourceCallback m_unregisteredCallback;
    void*            m_unregisteredUserData;
    UserCallback     m_userCallback;
    void*            m_userUserData;
};
