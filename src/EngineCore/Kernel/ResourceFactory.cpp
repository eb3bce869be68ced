/*
 * Turns a kind number and a name into a shared resource object and keeps the per-kind indexes
 * behind that. A request looks in the kind's name table, then among its temporaries, and otherwise
 * builds an object through the kind's creation function, names it, loads it and lists it. The
 * indexes hold bare pointers, so an object has to leave them before it dies, while the get, load
 * and create methods hand their caller a reference to release. Loads that finish later wait in two
 * separate lists, which do own a reference per entry and advance only when their completion
 * methods are called. A constant table of kinds supplies folders, extensions and ranks.
 */
#include "EngineCore/Kernel/ResourceFactory.h"
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/HUD/HUDCursor.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"

namespace
{
// One row of the kind table. A new row has to sit at the position of its kind number, because
// lookups index the array directly.
struct KindInfo
{
    const char* folder;
    // Has to equal the number of strings given in extensions: lookups read that many entries and
    // no more. Textures already fill all 8 places.
    uint32_t    extensionCount;
    // Each is three characters without a dot, since GetTypeFromExtension turns away other lengths
    // before it compares. No extension appears under two kinds, so a match is unambiguous.
    const char* extensions[ResourceFactory::kMaxExtensions];
    bool        hasDependencies;
    // The ranks 0 to 10 belong to the kinds with hasDependencies set and 11 to 22 to those
    // without, each used once. Rows 0 and 7, which have no folder or extension, carry 255.
    uint8_t     loadOrder;
};

// Indexed by kind number. The first extension is the one file names are built with.
const KindInfo kKinds[kResourceTypeCount] = {
    /*  0 */ {"", 0, {}, false, 255},
    /*  1 */ {"Textures/", 8, {"tga", "jpg", "dds", "ddz", "pvr", "etc", "atc", "tpl"}, false, 22},
    /*  2 */ {"Meshes/", 1, {"msh"}, true, 4},
    /*  3 */ {"Materials/", 1, {"mat"}, true, 1},
    /*  4 */ {"Fonts/", 1, {"fnt"}, true, 5},
    /*  5 */ {"Scripts/", 2, {"lua", "lub"}, false, 11},
    /*  6 */ {"XML/", 1, {"xml"}, false, 12},
    /*  7 */ {"", 0, {}, true, 255},
    /*  8 */ {"AIModels/", 1, {"aim"}, true, 8},
    /*  9 */ {"AnimClips/", 1, {"ani"}, false, 13},
    /* 10 */ {"AnimBanks/", 1, {"anb"}, true, 9},
    /* 11 */ {"Skeletons/", 1, {"ske"}, false, 14},
    /* 12 */ {"Sounds/", 1, {"snd"}, false, 20},
    /* 13 */ {"Musics/", 1, {"mus"}, false, 21},
    /* 14 */ {"Particles/", 1, {"par"}, true, 6},
    /* 15 */ {"Cursors/", 1, {"cur"}, false, 15},
    /* 16 */ {"Movies/", 1, {"ogg"}, false, 16},
    /* 17 */ {"TextureClips/", 1, {"txc"}, true, 7},
    /* 18 */ {"SoundBanks/", 1, {"snb"}, true, 10},
    /* 19 */ {"HUD/", 1, {"hud"}, true, 0},
    /* 20 */ {"Trails/", 1, {"tra"}, true, 2},
    /* 21 */ {"TextureCubes/", 1, {"tcm"}, true, 3},
    /* 22 */ {"RenderMaps/", 1, {"rmp"}, false, 17},
    /* 23 */ {"HeightMaps/", 1, {"hmp"}, false, 18},
    /* 24 */ {"PixelMaps/", 1, {"pmp"}, false, 19},
};

// Returned in place of null, so that callers can append the result to a path without testing it.
const char kUnknownFolder[]    = "Unknown/";
const char kUnknownExtension[] = "xxx";
const char kSeparator[]        = "========================================================"; // 56

// The creation table stores pointers to functions returning Resource*, and C++ does not convert a
// pointer to a function that returns a derived class. Wrappers like this one convert the returned
// object pointer instead.
Resource* CreateTexture() { return GFXTexture::CreateResource(); }
Resource* CreatePixelMap() { return GFXPixelMap::CreateResource(); }
Resource* CreateMesh()
{
    GFXMesh* mesh = nullptr;
    // Create reports success by its result and delivers the object through the argument, so the
    // pointer is handed on only after a true result.
    return GFXMesh::Create(mesh) ? mesh : nullptr;
}
Resource* CreateSkeleton()
{
    GFXSkeleton* skeleton = nullptr;
    return GFXSkeleton::Create(skeleton) ? skeleton : nullptr;
}
Resource* CreateTextureClip() { return GFXTextureClip::CreateResource(); }
Resource* CreateTextureCube() { return GFXTextureCube::CreateResource(); }
Resource* CreateRenderMap() { return GFXRenderMap::CreateResource(); }
Resource* CreateXMLTemplate()
{
    XMLTemplate* created = nullptr;
    return XMLTemplate::Create(created) ? created : nullptr;
}
Resource* CreateMaterial() { return GFXMaterial::Create(); }
Resource* CreateMovie() { return MOVMovie::CreateResource(); }
Resource* CreateFont() { return GFXFont::CreateResource(); }

// The creation functions of the kinds whose classes the engine carries; each class adds its
// entry here as it arrives. Tests and hosts can register more with SetCreateFunction.
struct BuiltInCreateFunctions
{
    // Starts out all null; a kind without an assignment below stays null, and CreateResource then
    // answers with its warning and null.
    ResourceFactory::CreateFunction functions[kResourceTypeCount] = {};
    BuiltInCreateFunctions()
    {
        functions[kResourceTypeTexture]  = &CreateTexture;
        functions[kResourceTypePixelMap] = &CreatePixelMap;
        functions[kResourceTypeSkeleton] = &CreateSkeleton;
        functions[kResourceTypeMesh]     = &CreateMesh;
        functions[kResourceTypeTextureClip] = &CreateTextureClip;
        functions[kResourceTypeTextureCube] = &CreateTextureCube;
        functions[kResourceTypeRenderMap] = &CreateRenderMap;
        functions[kResourceTypeScript]   = &Script::CreateResource;
        functions[kResourceTypeAIModel]  = &AIModel::Create;
        functions[kResourceTypeXML]      = &CreateXMLTemplate;
        functions[kResourceTypeMaterial] = &CreateMaterial;
        functions[kResourceTypeMovie] = &CreateMovie;
        functions[kResourceTypeFont]      = &CreateFont;
        functions[kResourceTypeParticle]  = &GFXParticleSystem::CreateResource;
        functions[kResourceTypeTrail]     = &GFXPolygonTrail::CreateResource;
        functions[kResourceTypeAnimClip]  = &AnimClip::CreateResource;
        functions[kResourceTypeAnimBank]  = &AnimBank::CreateResource;
        functions[kResourceTypeHeightMap] = &TerrainHeightMap::CreateResource;
        functions[kResourceTypeCursor]    = &HUDCursor::Create;
        functions[kResourceTypeSound]     = &SNDSound::CreateResource;
        functions[kResourceTypeMusic]     = &SNDMusic::CreateResource;
        functions[kResourceTypeSoundBank] = &SoundBank::CreateResource;
        functions[kResourceTypeHUD]       = &HUDTemplate::Create;
    }
};
// Filled by a constructor during static initialization, so a factory has to be built after that,
// for instance once main is running, to copy the finished entries.
const BuiltInCreateFunctions kBuiltInCreateFunctions;

const KindInfo* FindKind(uint32_t kind)
{
    // Row 0 exists only to make index and kind number agree, so 0 is refused here just like a
    // number above the last kind.
    if (kind >= 1 && kind <= kResourceTypeLast) return &kKinds[kind];
    Log::Warning(kLogChannelNone, "Unknown resource type");
    return nullptr;
}

// The kind's folder with '/' shown as ':' and padded to at least 16 characters.
String MakeLabel(uint32_t kind)
{
    // Indexes the table without a range check, so the caller must pass a valid kind; Dump passes 1
    // to kResourceTypeLast. "Fonts/" becomes "Fonts:" followed by ten spaces.
    String label(kKinds[kind].folder);
    label.ReplaceChar('/', ':');
    while (label.GetLength() < 16) label.AppendChar(' ');
    return label;
}

// POSIX lets usleep refuse a million microseconds or more, so this suits waits below 1000 ms.
// CompleteAtOnce passes 1.
void SleepMilliseconds(uint32_t ms) { usleep(useconds_t(ms) * 1000); }
}

ResourceFactory::ResourceFactory()
    : m_loadedCallback(nullptr), m_loadedUserData(nullptr), m_unregisteredCallback(nullptr),
      m_unregisteredUserData(nullptr), m_userCallback(nullptr), m_userUserData(nullptr)
{
    // Each factory works on its own copy, so SetCreateFunction changes this factory and leaves the
    // built-in table as it is.
    for (uint32_t kind = 0; kind < kResourceTypeCount; ++kind) m_createFunctions[kind] = kBuiltInCreateFunctions.functions[kind];
}

// Releases nothing: whoever still holds a resource keeps it, and its destructor finds no
// factory once the kernel has dropped this one.
ResourceFactory::~ResourceFactory()
{
    for (uint32_t kind = 0; kind < kResourceTypeCount; ++kind)
    {
        m_temporary[kind].RemoveAll(true);
        m_named[kind].Empty(true);
    }
    m_deferredLoads.RemoveAll(true);
    m_deferredLoads2.RemoveAll(true);
}

// ---------------------------------------------------------------- creation table

bool ResourceFactory::SetCreateFunction(uint32_t kind, CreateFunction function)
{
    if (!IsValidResourceType(kind)) return false;
    m_createFunctions[kind] = function;
    return true;
}

ResourceFactory::CreateFunction ResourceFactory::GetCreateFunction(uint32_t kind) const
{
    return IsValidResourceType(kind) ? m_createFunctions[kind] : nullptr;
}

// ---------------------------------------------------------------- lookups and creation

Resource* ResourceFactory::GetResourceFromLoadPath(uint32_t kind, const String& name)
{
    // Tested before joining: with a load path in front, an empty name would no longer look empty
    // to GetResource.
    if (name.IsEmpty()) return nullptr;
    String path(Kernel::GetInstance().GetCurrentLoadPath());
    // No separator is inserted between the two parts, so the load path must already end with one.
    path.Append(name);
    return GetResource(kind, path);
}

Resource* ResourceFactory::GetResource(uint32_t kind, const String& name)
{
    if (name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Bad resource file name");
        return nullptr;
    }
    // Both successful ways out give the caller one reference. A hit adds it here, while a freshly
    // loaded object arrives with the one it was created with; asking for "rock" twice therefore
    // calls for two Releases.
    if (Resource* found = FindResource(kind, name))
    {
        found->AddRef();
        return found;
    }
    if (Resource* loaded = LoadResource(kind, name)) return loaded;
    Log::WarningF(kLogChannelLoadSave, kCouldNotLoadMessage, name.Chars());
    return nullptr;
}

// Adds no reference, so the pointer is good only as long as someone else holds the resource. A
// caller that wants to keep it must call AddRef, as GetResource does.
Resource* ResourceFactory::FindResource(uint32_t kind, const String& name) const
{
    if (!IsValidResourceType(kind)) return nullptr;
    if (Resource* const* named = m_named[kind].Get(name)) return *named;
    // Temporary resources are searched in creation order: the oldest of a name wins.
    for (Resource* resource : m_temporary[kind])
        if (resource->GetName() == name) return resource;
    return nullptr;
}

Resource* ResourceFactory::LoadResource(uint32_t kind, const String& name)
{
    // Only new loads stop during shutdown; GetResource looks in the index first and still returns
    // what is already there.
    if (Kernel::GetInstance().IsStopRequested())
    {
        Log::Warning(kLogChannelLoadSave, "Cancelled resource loading because engine will shutdown");
        return nullptr;
    }
    // GetTypeFromExtension returns this value for an extension it does not know, which is why the
    // message speaks of the extension.
    if (kind == kResourceTypeNone)
    {
        Log::Warning(kLogChannelLoadSave, "Could not load resource : unknown file extension");
        return nullptr;
    }
    // Created unlisted, because the load may still fail; the resource enters the name table only
    // after Load has succeeded.
    Resource* resource = CreateNamedResource(kind, name, false);
    if (!resource) return nullptr;

    // Names that the file refers to are resolved relative to its directory.
    String directory, baseName;
    name.SplitPath(directory, baseName, false);
    Kernel& kernel = Kernel::GetInstance();
    // Load may fetch other resources through GetResourceFromLoadPath, which reads this path.
    // Loading "Levels/rock" makes its Levels directory the base for them, and nested loads stack
    // their own on top.
    kernel.PushLoadPath(directory);
    if (resource->Load())
    {
        resource->AddFlags(Resource::kFlagLoaded);
        RegisterNamed(resource);
        // Runs while this resource's directory is still the current load path, and after
        // registration, so the host can already find the resource by name.
        if (m_loadedCallback) m_loadedCallback(kind, name, m_loadedUserData);
    }
    else
    {
        // Gives up the creation reference, which destroys the object if Load left no other holder.
        resource->Release();
        resource = nullptr;
    }
    // Reached after success and failure alike. A return placed between push and pop would leave an
    // enclosing load resolving its names against the wrong directory.
    kernel.PopLoadPath();
    return resource;
}

Resource* ResourceFactory::CreateResource(uint32_t kind)
{
    // Null stands for both an invalid number and a kind without a function, so the one test below
    // covers them, and both end in the same warning as a failed allocation.
    CreateFunction create = GetCreateFunction(kind);
    Resource*      resource = create ? create() : nullptr;
    if (!resource)
    {
        Log::Warning(kLogChannelNone, "Cannot allocate memory for a resource");
        return nullptr;
    }
    return resource;
}

Resource* ResourceFactory::CreateNamedResource(uint32_t kind, const String& name, bool registerName)
{
    if (name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Bad resource file name");
        return nullptr;
    }
    Resource* resource = CreateResource(kind);
    if (!resource) return nullptr;
    resource->SetName(name);
    resource->AddFlags(Resource::kFlagRegistered);
    // NewResource passes true, which makes the still empty resource visible to lookups at once.
    // LoadResource passes false and registers later by itself.
    if (registerName) RegisterNamed(resource);
    return resource;
}

Resource* ResourceFactory::CreateTemporaryResource(uint32_t kind)
{
    Resource* resource = CreateResource(kind);
    // Past this point the kind is known to be valid, since an invalid one has no creation
    // function; that makes the unchecked array index below correct.
    if (!resource) return nullptr;
    resource->SetName(String(kTemporaryName));
    // A list that cannot grow leaves the resource unlisted; it still works for its owner.
    m_temporary[kind].Add(resource);
    return resource;
}

Resource* ResourceFactory::CopyResource(uint32_t kind, const String& sourceName, const String& targetName)
{
    if (sourceName == targetName || !IsValidResourceType(kind)) return nullptr;
    // This kind copies itself through its own CopyTo. If the source cannot be fetched or CopyTo
    // returns false, control falls through to the file step below.
    if (kind == kResourceTypeAIModel)
    {
        if (Resource* source = GetResource(kind, sourceName))
        {
            bool copied = source->CopyTo(targetName);
            // Drops the reference from GetResource before either outcome is handled, so that it is
            // given back on both.
            source->Release();
            if (copied) return GetResource(kind, targetName);
        }
    }
    // Both names are about to be glued onto the data path, so each must stay relative to it and
    // not climb out.
    if (!FileUtils::IsSafeRelativePath(sourceName) || !FileUtils::IsSafeRelativePath(targetName)) return nullptr;
    const String& dataPath = Kernel::GetInstance().GetDataPath();
    String        paths[2];
    const String* names[2] = {&sourceName, &targetName};
    for (int i = 0; i < 2; ++i)
    {
        paths[i].Assign(dataPath);
        paths[i].AppendCString(GetResourcesFolder());
        paths[i].AppendCString(GetTypeFolder(kind));
        paths[i].Append(*names[i]);
        paths[i].AppendChar('.');
        // Index 0 selects the kind's first extension. For kind 3 and the name "a/rock" the path is
        // the data path plus "Resources/Materials/a/rock.mat"; for a texture it would end in
        // ".tga".
        paths[i].AppendCString(GetTypeExtension(kind, 0));
    }
    if (!FileUtils::RenameFile(paths[0], paths[1], false)) return nullptr;
    return GetResource(kind, targetName);
}

// ---------------------------------------------------------------- index upkeep

void ResourceFactory::RegisterNamed(Resource* resource)
{
    // Takes no reference: the table entry alone does not keep the resource alive.
    if (!resource || !IsValidResourceType(resource->GetKind())) return;
    // A name already present keeps the resource it has.
    m_named[resource->GetKind()].Add(resource->GetName(), resource);
}

// The entry is looked up by the resource's present name, so a listed resource has to keep the name
// it was registered under; after a rename the old entry would not be found.
void ResourceFactory::UnregisterNamed(Resource* resource)
{
    if (!resource || !IsValidResourceType(resource->GetKind())) return;
    uint32_t   kind  = resource->GetKind();
    NameTable& table = m_named[kind];
    uint32_t   index;
    // A second resource of the same name that was never listed must not take the listed
    // one's entry away with it.
    if (table.Find(resource->GetName(), index) && table.GetValueAt(index) == resource) table.RemoveAt(index);
    // Called even when no entry was removed, as for a second resource of a listed name. The name
    // is the resource's own string, so a host that needs it after the call must copy it.
    if (m_unregisteredCallback) m_unregisteredCallback(kind, resource->GetName(), m_unregisteredUserData);
}

void ResourceFactory::RemoveUnnamed(Resource* resource)
{
    if (!resource || !IsValidResourceType(resource->GetKind())) return;
    m_temporary[resource->GetKind()].RemoveValue(resource);
}

// ---------------------------------------------------------------- deferred loads

template <typename Finish>
void ResourceFactory::CompleteAtOnce(Resource* resource, Finish finish)
{
    // The list could not take the entry: rather than lose the load, wait here for the worker
    // (bounded, so that a stuck decoder cannot hang the frame thread).
    for (uint32_t waited = 0; !finish(resource); ++waited)
    {
        // The load is tried before each wait and once more after the last: with a limit of 5000
        // that makes 5000 sleeps of at least 1 ms and 5001 attempts, so roughly five seconds or
        // more.
        if (waited >= kImmediateCompletionLimitMs)
        {
            Log::WarningF(kLogChannelLoadSave, "Gave up completing the load of resource '%s'", resource->GetName().Chars());
            return;
        }
        SleepMilliseconds(1);
    }
}

void ResourceFactory::AddDeferredLoad(Resource* resource)
{
    // A resource is listed at most once, which keeps list entries and references paired one to
    // one.
    if (!resource || m_deferredLoads.Find(resource) != ResourceList::kInvalidIndex) return;
    if (m_deferredLoads.Add(resource) == ResourceList::kInvalidIndex)
    {
        // No reference has been taken on this path, so the caller's own must keep the resource
        // alive through the wait.
        CompleteAtOnce(resource, [](Resource* r) { return r->FinishDeferredLoad(); });
        return;
    }
    // Taken only once the entry is in the list; CompleteDeferredLoad gives it back. It keeps the
    // resource alive if its other holders let go while the worker is still busy.
    resource->AddRef();
}

uint32_t ResourceFactory::CompleteDeferredLoad()
{
    // Finishes at most one load per call, which spreads the work over several calls. With A still
    // running and B and C ready, the call completes B and returns 2.
    for (uint32_t i = 0; i < m_deferredLoads.GetCount(); ++i)
    {
        Resource* resource = m_deferredLoads[i];
        if (resource->FinishDeferredLoad())
        {
            // The entry goes first, because the Release after it may destroy the resource and the
            // list must not be left with a dead pointer.
            m_deferredLoads.RemoveAt(i);
            resource->Release();
            break;
        }
    }
    return m_deferredLoads.GetCount();
}

// Works like AddDeferredLoad on a list of its own, so a resource may wait in both at once, with
// one reference for each.
void ResourceFactory::AddDeferredLoad2(Resource* resource)
{
    if (!resource || m_deferredLoads2.Find(resource) != ResourceList::kInvalidIndex) return;
    if (m_deferredLoads2.Add(resource) == ResourceList::kInvalidIndex)
    {
        CompleteAtOnce(resource, [](Resource* r) { return r->FinishDeferredLoad2(); });
        return;
    }
    resource->AddRef();
}

void ResourceFactory::CompleteDeferredLoads2()
{
    // The index moves on only past entries that are not ready. After a removal another entry
    // stands at the same index and has to be examined before advancing.
    for (uint32_t i = 0; i < m_deferredLoads2.GetCount();)
    {
        Resource* resource = m_deferredLoads2[i];
        if (resource->FinishDeferredLoad2())
        {
            m_deferredLoads2.RemoveAt(i);
            resource->Release();
        }
        else
            ++i;
    }
}

// ---------------------------------------------------------------- kinds

bool ResourceFactory::HasDependencies(uint32_t kind)
{
    // An unknown number above the last kind counts as having dependencies, whereas 0 takes its
    // row's false.
    if (kind > kResourceTypeLast) return true;
    return kKinds[kind].hasDependencies;
}

uint32_t ResourceFactory::GetLoadOrder(uint32_t kind)
{
    // Out-of-range numbers get the same 255 as the rows without files, so they rank behind the
    // kinds that have files.
    if (kind < 1 || kind > kResourceTypeLast) return 255;
    return kKinds[kind].loadOrder;
}

bool ResourceFactory::IsStreamedType(uint32_t kind) { return kind == kResourceTypeMovie; }

uint32_t ResourceFactory::GetTypeFromExtension(const String& extension)
{
    // The dot must already be gone: ".tga" has four characters and is refused with a warning. A
    // three-character extension that no kind uses gives kResourceTypeNone without a message.
    if (extension.GetLength() != 3)
    {
        Log::WarningF(kLogChannelLoadSave, "Invalid file extension ( '%s' )", extension.Chars());
        return kResourceTypeNone;
    }
    for (uint32_t kind = 1; kind <= kResourceTypeLast; ++kind)
        for (uint32_t i = 0; i < kKinds[kind].extensionCount; ++i)
            if (extension.EqualsCString(kKinds[kind].extensions[i])) return kind;
    return kResourceTypeNone;
}

const char* ResourceFactory::GetTypeFolder(uint32_t kind)
{
    const KindInfo* info = FindKind(kind);
    return info ? info->folder : kUnknownFolder;
}

uint32_t ResourceFactory::GetTypeExtensionCount(uint32_t kind)
{
    return kind >= 1 && kind <= kResourceTypeLast ? kKinds[kind].extensionCount : 0;
}

const char* ResourceFactory::GetTypeExtension(uint32_t kind, uint32_t index)
{
    const KindInfo* info = FindKind(kind);
    if (!info) return kUnknownExtension;
    // An index past the end gives an empty string rather than null, so the result can still be
    // appended to a path.
    return index < info->extensionCount ? info->extensions[index] : "";
}

// ---------------------------------------------------------------- counts and dump

uint32_t ResourceFactory::CountNamed() const
{
    uint32_t count = 0;
    for (uint32_t kind = 1; kind <= kResourceTypeLast; ++kind) count += m_named[kind].GetCount();
    return count;
}

uint32_t ResourceFactory::CountUnnamed() const
{
    uint32_t count = 0;
    for (uint32_t kind = 1; kind <= kResourceTypeLast; ++kind) count += m_temporary[kind].GetCount();
    return count;
}

void ResourceFactory::Dump() const
{
    Log::Message(kLogChannelDebug, kSeparator);
    Log::Message(kLogChannelDebug, "Dumping Resource Factory :");
    Log::Message(kLogChannelDebug, kSeparator);
    int counter = 0;
    // The counter is captured by reference and runs on across the kinds, so the numbers in the
    // listing are continuous. The eighth resource prints as [007].
    auto line = [&counter](const String& label, const Resource* resource) {
        const char* name = resource->GetName().IsEmpty() ? "Unknown" : resource->GetName().Chars();
        Log::MessageF(kLogChannelDebug, "    [%.3d] %s'%s' (ref:%d)", counter++, label.Chars(), name, int(resource->GetRefCount()));
    };
    for (uint32_t kind = 1; kind <= kResourceTypeLast; ++kind)
    {
        String label = MakeLabel(kind);
        // Temporaries come before the named resources of the same kind. Neither loop takes
        // references, so the printed counts are not raised by the dump itself.
        for (const Resource* resource : m_temporary[kind]) line(label, resource);
        for (uint32_t i = 0; i < m_named[kind].GetCount(); ++i) line(label, m_named[kind].GetValueAt(i));
    }
    Log::Message(kLogChannelDebug, kSeparator);
    for (uint32_t kind = 1; kind <= kResourceTypeLast; ++kind)
    {
        uint32_t total = m_temporary[kind].GetCount() + m_named[kind].GetCount();
        // The temporary label lives until the end of the whole call expression, so the pointer
        // from Chars stays valid while the message is formatted.
        if (total) Log::MessageF(kLogChannelDebug, "Total %s%d", MakeLabel(kind).Chars(), int(total));
    }
    Log::Message(kLogChannelDebug, kSeparator);
}

// ---------------------------------------------------------------- host callbacks

void ResourceFactory::SetLoadedCallback(ResourceCallback function, void* userData)
{
    // There is one slot per event, so a new function replaces the previous one, and null switches
    // the notification off. The user data is handed back untouched and must outlive its use by the
    // callback.
    m_loadedCallback = function;
    m_loadedUserData = userData;
}

void ResourceFactory::SetUnregisteredCallback(ResourceCallback function, void* userData)
{
    m_unregisteredCallback = function;
    m_unregisteredUserData = userData;
}

void ResourceFactory::SetUserCallback(UserCallback function, void* userData)
{
    m_userCallback = function;
    m_userUserData = userData;
}

void ResourceFactory::CallUserCallback(uint32_t a, uint32_t b)
{
    // Both numbers are passed on as given; without a registered function the call does nothing.
    if (m_userCallback) m_userCallback(a, b, m_userUserData);
}
