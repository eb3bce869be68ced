// The scene file: "<data path><directory part>Scenes/<file name>.scn".
//
//   String tag ("NcP", "NcI", "NcX"), uint8 version (this engine writes 42), then, each from
//   the version given: references section (24), quality thresholds (10), fog, colour levels
//   (17), colour saturation (17), contrast (32), gamma (42), bloom (13), monochrome filter
//   (20), ambient occlusion (29), further post-effect (29), ambient colour (2), background
//   (3), sky box (19), ocean (31), shadow ambient (4), the objects (uint32 N and N record
//   sections from 7; seven such blocks before), the active camera ID (6), tags (12),
//   navigation mesh (8), music (9), lightmaps (16), terrain (18), sectors (22), edition data.
//
// Every count read from the file is bounded by the bytes that remain: a record or tag that
// cannot be there ends its list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/HashTableListed.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
const char     kExtension[]       = "scn";
// 0x4000000 is 67,108,864; Save hands it to OpenForWrite as the reserve.
const uint32_t kSaveReserve       = 0x4000000;
const uint32_t kOldObjectBlocks   = 7;
const uint32_t kMinTagSize        = 8; // an empty tag's length word and the identifier
// Written in place of an object ID when no camera is active, and recognised on reading before any
// lookup is tried.
const int32_t  kNoCamera          = -1;
// The index is m_fileTagKind minus one: OpenFile stores 1, 2 or 3 for these tags and Save maps the
// kind back, so the order must not change.
const char*    kTags[3]           = {"NcP", "NcI", "NcX"};

// The directory part of a scene name (with its slash) and the file name after it.
void SplitSceneName(const String& name, String& directory, String& file)
{
    // The directory keeps its slash, so MakePath can join the parts without adding one. "A/B" has
    // its slash at 1, which makes split 2: the directory is "A/" and the file is "B". Only the
    // last slash counts, so "A/B/C" gives "A/B/" and "C".
    const char* text  = name.Chars();
    const char* slash = std::strrchr(text, '/');
    if (!slash)
    {
        directory.Empty();
        file.Assign(name);
        return;
    }
    const uint32_t split = uint32_t(slash - text) + 1;
    directory            = String::Left(name, split);
    file                 = String::Mid(name, split, name.GetLength() - split);
}

String MakePath(const String& directory, const String& file)
{
    // The scenes folder goes between the directory and the file name: "A/" and "B" with the
    // fallback folder give "<data path>A/Scenes/B.scn". Load, Save and Preload all build their
    // path here, so a scene is written where it is later read.
    Kernel&       kernel  = Kernel::GetInstance();
    SceneFactory* factory = kernel.GetSceneFactory();
    String        path(kernel.GetDataPath());
    path.Append(directory);
    path.AppendCString(factory ? factory->GetFolder().Chars() : "Scenes/");
    path.Append(file);
    path.AppendChar('.');
    path.AppendCString(kExtension);
    return path;
}

GFXTexture* FindTexture(const String& name)
{
    // The name is taken relative to the current load path, so the caller must have pushed the
    // scene's directory first. A texture that is found comes with a reference which the caller
    // releases once it has handed the texture on.
    Kernel&          kernel  = Kernel::GetInstance();
    ResourceFactory* factory = kernel.GetResourceFactory();
    if (!factory) return nullptr;
    String path(kernel.GetCurrentLoadPath());
    path.Append(name);
    return static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, path));
}

// Reads n floats; reading stops at the end of the data with the rest untouched.
void ReadFloats(File& file, float* values, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) file.ReadFloat(values[i]);
}

void WriteFloats(File& file, const float* values, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) file.WriteFloat(values[i]);
}

// The sky box faces in the order the file stores them.
const uint32_t kFileFaceOrder[Scene::kSkyBoxFaceCount] = {Scene::kSkyBoxFaceLeft, Scene::kSkyBoxFaceBottom,
                                                          Scene::kSkyBoxFaceFront, Scene::kSkyBoxFaceRight,
                                                          Scene::kSkyBoxFaceTop, Scene::kSkyBoxFaceBack};

// The quality thresholds in the order the file stores them.
const uint32_t kFileQualityOrder[11] = {
    Scene::kQualityA, Scene::kQualityB, Scene::kQualityC, Scene::kQualityD, Scene::kPerPixelLightingMinScreenSize,
    Scene::kSpecularLightingMinScreenSize, Scene::kSpecularLightingFadeScreenSize, Scene::kNormalMappingMinScreenSize,
    Scene::kNormalMappingFadeScreenSize, Scene::kDynamicShadowsFadeDistance, Scene::kDynamicShadowsMaxDistance};

bool IsSavedObject(const Object* o)
{
    // An object with a parent gets no record of its own; ReadObjectBlock finds such children
    // through the attributes of the group that was loaded. WriteSections filters its records with
    // this test, so the count it writes in front of them has to follow the same rule.
    return !o->TestStateFlag(Object::kStateTemporary) && !(o->GetID() & Object::kRuntimeIDFlag) &&
           !o->TestStateFlag(Object::kStateHasParent);
}
}

// ---- opening, loading ----

bool Scene::OpenFile(File& file, uint8_t& version)
{
    // On success the file stays open just behind the version byte, where the first section starts;
    // Load and OpenPreloadedFile both continue from there. A file with an unknown tag is closed
    // again before false is returned.
    if (m_name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to load a scene file an empty file name");
        return false;
    }
    String directory, name;
    SplitSceneName(m_name, directory, name);
    const String path = MakePath(directory, name);
    if (!file.OpenForRead(path.Chars(), true)) return false;
    String tag;
    file.ReadString(tag, 16);
    // 0 means no match yet. The loop tries the tags from the last to the first and stops at a
    // match, so kind ends as the tag's index plus one.
    uint8_t kind = 0;
    for (uint8_t k = 3; k >= 1 && !kind; --k)
        if (tag == kTags[k - 1]) kind = k;
    if (!kind)
    {
        Log::WarningF(kLogChannelLoadSave, "Trying to load scene file '%s' with a bad magic number", path.Chars());
        file.Close();
        return false;
    }
    // Kept so that Save writes the scene back under the tag it was read with.
    m_fileTagKind = kind;
    // Gives the caller a defined version even if the data ends right after the tag.
    version       = 0;
    file.ReadUInt8(version);
    // A newer file draws a warning but is still accepted: it passes all the "from version n" tests
    // of ReadSections and is read by the newest layout known here.
    if (version > kFileVersion)
        Log::WarningF(kLogChannelLoadSave, "Trying to load file '%s' which has been saved in a more recent format...",
                      path.Chars());
    return true;
}

bool Scene::Reload()
{
    // Load returns early for a loaded scene, so the flag has to drop first. It comes back only at
    // the end of a successful Load: after a failed one the scene counts as not loaded.
    m_flags &= ~uint32_t(kFlagLoaded);
    return Load();
}

bool Scene::Load()
{
    // Loading a loaded scene counts as success and changes nothing; Reload is the way to read the
    // file again.
    if (IsLoaded())
    {
        Log::Warning(kLogChannelLoadSave, "Scene already loaded...");
        return true;
    }
    Kernel& kernel = Kernel::GetInstance();
    // Tested before Clear, so a load refused during shutdown leaves the scene's content alone.
    if (kernel.IsStopRequested())
    {
        Log::Warning(kLogChannelLoadSave, "Cancelled scene loading because engine will shutdown");
        return false;
    }
    Timer timer;
    // Runs before the file is opened: when OpenFile then fails, the former content is already
    // gone.
    Clear();
    // A finished preloading holds the file open with its header read: the load goes on in it.
    File    ownFile;
    File&   file    = m_preloadFile.IsOpen() ? m_preloadFile : ownFile;
    uint8_t version = 0;
    if (&file == &m_preloadFile)
    {
        version = m_preloadFileVersion;
        // Reading the references moved the file on. ReadSections expects to start at the first
        // section, so the position goes back to the one OpenPreloadedFile noted right after the
        // header.
        file.SetPosition(m_preloadFileBody);
    }
    else if (!OpenFile(file, version))
        return false;
    ReadSections(file, version);
    // Closes whichever file was used. For the preloaded one this also makes the next Load open the
    // scene file afresh.
    file.Close();
    // Must come before the sector step below, because objects are placed in sectors by their
    // boxes.
    RefreshTransforms();
    const SceneSector* root = m_sectorManager ? m_sectorManager->GetSector(0) : nullptr;
    // The tree is rebuilt when it has no root, as with a file older than version 22, or when the
    // root is flat on some axis, for example min.y and max.y both 0. Sectorize also places the
    // terrain nodes; when the tree from the file is kept, only those nodes need their sectors
    // looked up, which the else branch does.
    if (m_sectorManager && (!root || root->box.min.x == root->box.max.x || root->box.min.y == root->box.max.y ||
                            root->box.min.z == root->box.max.z))
    {
        Log::MessageF(kLogChannelLoadSave, "Sectorizing scene '%s'", m_name.Chars());
        // A failed rebuild is only logged and the load goes on, so later code has to cope with an
        // empty tree.
        if (!m_sectorManager->Sectorize())
            Log::WarningF(kLogChannelLoadSave, "Scene '%s' sectorization failed", m_name.Chars());
    }
    else if (m_terrain)
        m_terrain->GetChunkTree().UpdateNodeSectors();
    if (ObjectModelFactory* models = kernel.GetObjectModelFactory())
    {
        // These names were left by Preload. The scene holds on to each model through
        // m_loadedModels, which keeps the reference GetModel gave; if the list cannot take the
        // model, that reference is released at once.
        for (const String& modelName : m_modelNamesToLoad)
            if (ObjectModel* model = models->GetModel(modelName))
                if (m_loadedModels.Add(model) == Array<ObjectModel*>::kInvalidIndex) model->Release();
    }
    timer.Update();
    // Temporary objects are left out, as they are not part of what the file stores.
    const int objects = int(GetObjectCount() - CountTemporaryObjects(kAllKindsMask));
    Log::MessageF(kLogChannelLoadSave, "Scene '%s' loaded in %.1fs (%d objects, memory used: %dKo, allocs count: %d)",
                  m_name.Chars(), double(timer.GetElapsed()), objects, int(Memory::GetUsedBytes() / 1024),
                  int(Memory::GetAllocationCount()));
    ResourceFactory*    resources = kernel.GetResourceFactory();
    ObjectModelFactory* models    = kernel.GetObjectModelFactory();
    Log::MessageF(kLogChannelLoadSave, "Total persistent resources loaded: %d", resources ? int(resources->CountNamed()) : 0);
    Log::MessageF(kLogChannelLoadSave, "Total temporary  resources loaded: %d", resources ? int(resources->CountUnnamed()) : 0);
    Log::MessageF(kLogChannelLoadSave, "Total models loaded: %d", models ? int(models->GetModelCount()) : 0);
    // Set by the first run of CreatePreloadedResources and cleared by Preload, so the statistics
    // appear only if preloading got as far as creating resources.
    if (m_preloadSorted) LogPreloadingStatistics();
    Start();
    // Raised only after Start has returned, so code that runs inside Start does not find this flag
    // set yet.
    m_flags |= kFlagLoaded;
    // Files below version 7 use the old layout of seven object blocks. They are rewritten in the
    // current one, which also stores the identifiers that had to change while the blocks were
    // read.
    if (version < 7) SaveUpgraded();
    // Comes after the model pass and the statistics, which still use what Preload recorded.
    ResetPreloading(false);
    if (SceneFactory* factory = kernel.GetSceneFactory()) factory->NotifySceneLoaded(this);
    return true;
}

void Scene::LogPreloadingStatistics() const
{
    Log::Message(kLogChannelLoadSave, "Preloading statistics:");
    uint32_t files   = 0;
    float    seconds = 0.0f;
    // Starts at 1 because 0 is no resource kind; CreatePreloadedResources counts files only from
    // kind 1 up.
    for (uint32_t kind = 1; kind < kPreloadKinds; ++kind)
    {
        if (!m_preloadFiles[kind]) continue;
        // Sixteen columns and the terminator. Shorter folder names are padded so that the figures
        // line up, longer ones are cut by snprintf.
        char label[17];
        std::snprintf(label, sizeof(label), "%-16s", ResourceFactory::GetTypeFolder(kind));
        // Turns the folder's slash into the label's colon: "X/" prints as "X:". The padding behind
        // it is untouched.
        for (char* c = label; *c; ++c)
            if (*c == '/') *c = ':';
        Log::MessageF(kLogChannelLoadSave, "- %s%4d files, %.2f seconds", label, int(m_preloadFiles[kind]),
                      double(m_preloadSeconds[kind]));
        files += m_preloadFiles[kind];
        seconds += m_preloadSeconds[kind];
    }
    if (files) Log::MessageF(kLogChannelLoadSave, "- Total:          %4d files, %.2f seconds", int(files), double(seconds));
}

void Scene::SaveUpgraded()
{
    // The name comes from game data: the rewrite stays under the data directory.
    const char* text = m_name.Chars();
    // Refuses a leading slash of either kind and two dots in a row at any place, so even a
    // harmless name such as "a..b" is not rewritten. The scene itself stays loaded; only the file
    // keeps its old version.
    if (text[0] == '/' || text[0] == '\\' || std::strstr(text, ".."))
    {
        Log::WarningF(kLogChannelLoadSave, "Scene '%s' not saved again: its name leaves the data directory", text);
        return;
    }
    Save();
}

bool Scene::ReadSections(File& file, uint8_t version)
{
    // Sections are read in exactly the order WriteSections puts them. A section older files lack
    // is guarded by its version, and a field added later is read only from its version on, so the
    // scene keeps its present value otherwise. EndReadSection moves past whatever was left unread,
    // which is how whole sections are skipped.
    Kernel& kernel = Kernel::GetInstance();
    String  directory, name;
    SplitSceneName(m_name, directory, name);
    // Texture names in the file are resolved against this path by FindTexture. It is popped just
    // before the end, so a return added in between would have to pop it too.
    kernel.PushLoadPath(directory);

    // Stepped over without reading: the references only serve ReadReferences, which reads them
    // ahead of the load.
    if (version >= 24 && file.BeginReadSection()) file.EndReadSection(); // the preloading's
    if (version >= 10 && file.BeginReadSection())
    {
        // Later versions only appended thresholds, so a prefix of kFileQualityOrder fits each of
        // them. Version 26 reads 8, ending with kNormalMappingMinScreenSize; version 27 adds the
        // matching fade size, and version 28 the two dynamic shadow distances, which makes 11.
        const uint32_t count = version >= 28 ? 11 : (version >= 27 ? 9 : (version >= 26 ? 8 : (version >= 14 ? 4 : 2)));
        for (uint32_t i = 0; i < count; ++i) file.ReadFloat(m_quality[kFileQualityOrder[i]]);
        file.EndReadSection();
    }
    // Has no version test, as the fog section exists in files of any version; only its later
    // fields depend on it.
    if (file.BeginReadSection())
    {
        file.ReadFloat(m_fogDensity).ReadColor(m_fogColor);
        if (version >= 21) file.ReadUInt8(m_fogFlags).ReadFloat(m_heightFogLevel);
        if (version >= 38) file.ReadFloat(m_heightFogDensityFactor).ReadFloat(m_distanceFogStart);
        file.EndReadSection();
    }
    if (version >= 17 && file.BeginReadSection())
    {
        ReadFloats(file, m_colorLevels, 4);
        file.EndReadSection();
    }
    if (version >= 17 && file.BeginReadSection())
    {
        ReadFloats(file, m_colorSaturation, 4);
        file.EndReadSection();
    }
    if (version >= 32 && file.BeginReadSection())
    {
        file.ReadFloat(m_contrast); // two reserved floats follow
        file.EndReadSection();
    }
    if (version >= 42 && file.BeginReadSection())
    {
        file.ReadFloat(m_gamma);
        file.EndReadSection();
    }
    if (version >= 13 && file.BeginReadSection())
    {
        file.ReadFloat(m_bloom[0]).ReadFloat(m_bloom[1]).ReadFloat(m_bloom[2]);
        if (version >= 15) file.ReadFloat(m_bloom[3]);
        if (version >= 25) file.ReadFloat(m_bloom[4]);
        // The value also goes through its setter. For files older than 25 that is the factor the
        // scene had before, because nothing was read into m_bloom[4].
        SetBloomMotionBlurFactor(m_bloom[4]);
        file.EndReadSection();
    }
    if (version >= 20 && file.BeginReadSection())
    {
        ReadFloats(file, m_monochrome, 4);
        file.EndReadSection();
    }
    if (version >= 29 && file.BeginReadSection())
    {
        // In versions 29 to 40 the section is present but gets stepped over, and the ambient
        // occlusion settings stay as they are.
        if (version >= 41)
        {
            // Filled with the current settings first: if the data ends early, ReadFloats leaves
            // the rest untouched and the setters below receive the old values instead of garbage.
            // The order must match the one in WriteSections.
            float v[9] = {m_aoIntensity, m_aoDistance, m_aoSampleCount, m_aoDepthBias, m_aoColor[0],
                          m_aoColor[1],  m_aoColor[2], m_aoLimitA,      m_aoLimitB};
            ReadFloats(file, v, 9);
            SetAmbientOcclusionIntensity(v[0]);
            SetAmbientOcclusionDistance(v[1]);
            SetAmbientOcclusionSampleCount(v[2]);
            SetAmbientOcclusionDepthBias(v[3]);
            SetAmbientOcclusionColorRed(v[4]);
            SetAmbientOcclusionColorGreen(v[5]);
            SetAmbientOcclusionColorBlue(v[6]);
            SetAmbientOcclusionDistanceLimitA(v[7]);
            SetAmbientOcclusionDistanceLimitB(v[8]);
        }
        file.EndReadSection();
    }
    if (version >= 29 && file.BeginReadSection())
    {
        file.ReadFloat(m_effectStrength);
        ReadFloats(file, m_effectColor, 3);
        file.ReadFloat(m_effectValue5);
        if (version >= 37) file.ReadFloat(m_effectValue6).ReadFloat(m_effectLimitA).ReadFloat(m_effectLimitB);
        file.EndReadSection();
    }
    if (version >= 2 && file.BeginReadSection())
    {
        file.ReadColor(m_ambientColor);
        file.EndReadSection();
    }
    if (version >= 3 && file.BeginReadSection())
    {
        file.ReadColor(m_backgroundColor);
        if (version >= 11)
        {
            String texture;
            // A name cannot be longer than the section it lies in, so the section's size serves as
            // the limit for the string.
            file.ReadString(texture, file.GetSectionSize());
            if (!texture.IsEmpty())
            {
                if (GFXTexture* found = FindTexture(texture))
                {
                    SetBackgroundTexture(found);
                    // Gives back the reference FindTexture obtained; from here on the texture
                    // lives by what SetBackgroundTexture holds.
                    found->Release();
                }
                else
                {
                    // A missing texture is no reason to stop: the background goes without it and
                    // reading continues with the fields that follow.
                    Log::Warning(kLogChannelLoadSave, "Could not load texture");
                }
            }
        }
        if (version >= 23)
        {
            ReadFloats(file, m_backgroundUVOffset, 2);
            ReadFloats(file, m_backgroundUVScale, 2);
        }
        file.EndReadSection();
    }
    if (version >= 19 && file.BeginReadSection())
    {
        file.ReadColor(m_skyBoxColor);
        for (uint32_t face : kFileFaceOrder)
        {
            String texture;
            file.ReadString(texture, file.GetSectionSize());
            // An unset face still has its empty name in the file. Only the assignment is skipped,
            // so the remaining names stay matched to their faces.
            if (texture.IsEmpty()) continue;
            if (GFXTexture* found = FindTexture(texture))
            {
                SetSkyBoxFaceTexture(face, found);
                found->Release();
            }
            else
            {
                Log::Warning(kLogChannelLoadSave, "Could not load skybox texture");
            }
        }
        file.EndReadSection();
    }
    if (version >= 31) ReadOceanSection(file, version);
    if (version >= 4 && file.BeginReadSection())
    {
        file.ReadColor(m_shadowAmbientColor);
        if (version >= 34) file.ReadUInt8(m_shadowAmbientMode);
        file.EndReadSection();
    }
    // From version 7 one block holds the objects. Older files have seven blocks in a row, each
    // with its own count, where an identifier already used by an earlier block is replaced on the
    // spot.
    if (version >= 7)
    {
        ReadObjectBlock(file, false);
    }
    else
    {
        for (uint32_t block = 0; block < kOldObjectBlocks; ++block) ReadObjectBlock(file, true);
    }
    if (version >= 6)
    {
        // A bare number outside any section. It can only be resolved here, after the objects have
        // been read and entered in the table.
        int32_t cameraID = kNoCamera;
        file.ReadInt32(cameraID);
        // Cleared first, so an unknown ID or an object without camera attributes leaves the scene
        // with no active camera.
        SetActiveCamera(nullptr);
        Object* camera = cameraID != kNoCamera ? GetObjectByID(uint32_t(cameraID)) : nullptr;
        if (camera && camera->HasKind(ObjectAttributes::kTypeCamera)) SetActiveCamera(camera);
    }
    if (version >= 12 && file.BeginReadSection())
    {
        uint32_t count = 0;
        file.ReadUInt32(count);
        // The section starts with the 4-byte count, and a record takes at least 8 bytes. A section
        // of 84 bytes can thus hold at most (84 - 4) / 8 = 10 tags, whatever the count claims.
        const uint32_t room = file.GetSectionSize() > 4 ? (file.GetSectionSize() - 4) / kMinTagSize : 0;
        if (count > room) count = room;
        Array<String, kMemoryTagObjects>   tags;
        Array<uint32_t, kMemoryTagObjects> ids;
        for (uint32_t i = 0; i < count && !file.IsAtEnd(); ++i)
        {
            String   tag;
            uint32_t id = 0;
            file.ReadString(tag, file.GetSectionSize()).ReadUInt32(id);
            // Pairs are collected and set together by SetObjectTags. A pair the lists cannot take
            // is set directly; the tables are then no longer empty and SetObjectTags goes on one
            // tag at a time.
            if (!ListEntry(tags, ids, tag, id)) SetObjectTag(tag, id);
        }
        SetObjectTags(tags, ids);
        file.EndReadSection();
    }
    if (version >= 8 && file.BeginReadSection())
    {
        // Without the mesh object its section is still opened and closed, which keeps the
        // following sections in step. The same holds for the music, lightmap and sector parts
        // below.
        if (m_navigationMesh) m_navigationMesh->Load(file);
        file.EndReadSection();
    }
    if (version >= 9 && file.BeginReadSection())
    {
        if (m_musicPlayer) m_musicPlayer->Load(file);
        file.EndReadSection();
    }
    if (version >= 16 && file.BeginReadSection())
    {
        if (m_lightmapManager) m_lightmapManager->Load(file);
        file.EndReadSection();
    }
    if (version >= 18 && file.BeginReadSection())
    {
        // A scene without terrain is saved with an empty section, so a terrain is created only
        // when there is data for it.
        if (file.GetSectionSize() != 0 && CreateTerrain()) m_terrain->Load(file);
        file.EndReadSection();
    }
    if (version >= 22 && file.BeginReadSection())
    {
        if (m_sectorManager) m_sectorManager->Load(file, version);
        file.EndReadSection();
    }
    // Nothing of the edition data is used. The section is opened only to report when it is empty.
    if (file.BeginReadSection())
    {
        if (file.GetSectionSize() == 0) Log::Message(kLogChannelLoadSave, "No edition data found");
        file.EndReadSection();
    }
    kernel.PopLoadPath();
    return true;
}

void Scene::ReadObjectBlock(File& file, bool oldLayout)
{
    // Works in stages: load the records, collect the identifiers they carry, insert the objects
    // under their own identifiers, enter them in the table together, and last give new identifiers
    // to those whose own was taken. Each object starts with the reference from its creation, which
    // is released once the scene holds it or it is dropped.
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    uint32_t       count   = 0;
    file.ReadUInt32(count);
    // The records are read first, so that every identifier they carry is known before the
    // first claim. The count comes from the file: the list ends at the first section the data
    // cannot hold.
    Array<Object*> loaded;
    PendingObjects pending;
    {
        Array<uint32_t, kMemoryTagObjects> carried;
        Array<uint8_t, kMemoryTagObjects>  claimed;
        Array<Object*>                     walk;
        for (uint32_t i = 0; i < count && file.BeginReadSection(); ++i)
        {
            // An empty section, or a kernel without an object factory, yields no object. The
            // section is still closed below, so the next record starts at the right place.
            Object* object = file.GetSectionSize() != 0 && factory ? factory->CreateObject(0, 0) : nullptr;
            if (object) object->Load(file);
            file.EndReadSection();
            if (!object) continue;
            if (loaded.Add(object) == Array<Object*>::kInvalidIndex)
            {
                object->Release();
                continue;
            }
            // A claim finds an identifier missing here among the new ones: slower, never wrong.
            walk.Add(object);
            // A stack instead of recursion: it visits the object and, for groups, the children at
            // any depth. Children have no record of their own but carry identifiers too, which new
            // identifiers must not repeat.
            while (!walk.IsEmpty())
            {
                Object* o = walk[walk.GetCount() - 1];
                walk.RemoveAt(walk.GetCount() - 1);
                ListEntry(carried, claimed, o->GetID(), uint8_t(0));
                if (ObjectGroupAttributes* group = o->GetGroupAttributes())
                    for (uint32_t c = 0; c < group->GetChildCount(); ++c) walk.Add(group->GetChildAt(c));
            }
        }
        // The lists become a table for quick lookups while objects are inserted; the working
        // arrays end with this scope, before the insertion starts.
        pending.carried.AddAll(carried, claimed);
    }
    Array<Object*> putAside;
    for (Object* object : loaded)
    {
        // With false an object whose identifier is taken is refused rather than renumbered. An
        // object that is in this scene anyway counts as inserted, so it is not handled a second
        // time.
        if (InsertObject(object, false, &pending) || object->GetScene() == this)
        {
            object->Release(); // the scene link's reference stays
        }
        else if (oldLayout)
        {
            Log::WarningF(kLogChannelLoadSave, "Changed ID of object '%s'", "");
            // Old files may repeat identifiers from block to block. Here the object is inserted
            // again at once with leave to change its ID, whereas objects of newer files wait in
            // putAside until the table is filled.
            InsertObject(object, true, &pending);
            object->Release();
        }
        else if (putAside.Add(object) == Array<Object*>::kInvalidIndex)
        {
            object->Release();
        }
    }
    // The block's objects join the table at once; one the table finds no room for leaves the
    // scene again.
    AddListedEntries(m_objects, pending.ids, pending.objects, [this](Object* object) {
        // The kind lists are left first, while the object is sure to exist. The creation reference
        // is already gone, so ending the scene link may drop the last one.
        RemoveFromKindLists(object);
        object->SetScene(nullptr);
    });
    // Has to run between the two steps: after the block's own identifiers are in the table, and
    // before the objects put aside are given new ones that must not collide with them.
    RecomputeNextObjectID();
    for (Object* object : putAside)
    {
        if (AddObject(object))
            Log::WarningF(kLogChannelLoadSave, "Changed ID of object '%s' to %#.8x", "", object->GetID());
        // Releases the creation reference either way: an added object lives on through the scene,
        // one that AddObject refused does not.
        object->Release();
    }
}

void Scene::SetObjectTags(const Array<String, kMemoryTagObjects>& tags, const Array<uint32_t, kMemoryTagObjects>& ids)
{
    // The pairs are taken up to the shorter list's length, and the outcome follows the file's
    // order: the first holder of a tag keeps it, and an object given a second tag loses its first.
    const uint32_t count = tags.GetCount() < ids.GetCount() ? tags.GetCount() : ids.GetCount();
    // Each tag and each object is given a number by sorting them once; the tags are then set in
    // turn on two arrays of those numbers, as SetObjectTag sets them on the tables, and the
    // tables take what is left at once. Tables that hold tags already take them one at a time.
    Array<Object*>  objects;
    Array<uint32_t> tagOrder, objectOrder;
    Array<int32_t>  tagNumber, objectNumber, holder, tagOf;
    bool ready = m_tags.IsEmpty() && m_objectTags.IsEmpty() && count != 0;
    // An unknown ID is stored as null so that the positions still match the records; such records
    // are passed over in the main loop.
    for (uint32_t i = 0; ready && i < count; ++i) ready = objects.Add(GetObjectByID(ids[i])) != Array<Object*>::kInvalidIndex;
    ready = ready && HashTableSearch<String>::SortedOrder(tags.GetItems(), count, tagOrder) &&
            HashTableSearch<Object*>::SortedOrder(objects.GetItems(), count, objectOrder);
    tagNumber.Reserve(count);
    objectNumber.Reserve(count);
    holder.Reserve(count);
    tagOf.Reserve(count);
    // With the capacity confirmed here, the Add calls below stay within it, and the arrays can be
    // indexed by any record number afterwards.
    ready = ready && tagNumber.GetCapacity() >= count && objectNumber.GetCapacity() >= count && holder.GetCapacity() >= count &&
            tagOf.GetCapacity() >= count;
    // The slow way gives the same result one tag at a time. It is also taken for a count of 0,
    // where the loop does nothing.
    if (!ready)
    {
        for (uint32_t i = 0; i < count; ++i) SetObjectTag(tags[i], ids[i]);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        tagNumber.Add(-1);
        objectNumber.Add(-1);
        holder.Add(-1);
        tagOf.Add(-1);
    }
    // A number is the sorted position of the first record of its tag (of its object).
    for (uint32_t k = 0, first = 0; k < count; ++k)
    {
        // A new group starts wherever the tag differs from its neighbour in sorted order. All
        // records of a group get the index of the same one record, so equal tags can later be
        // compared as plain integers.
        if (k == 0 || HashKeyOrder<String>::Compare(tags[tagOrder[k - 1]], tags[tagOrder[k]]) != 0) first = tagOrder[k];
        tagNumber[tagOrder[k]] = int32_t(first);
    }
    for (uint32_t k = 0, first = 0; k < count; ++k)
    {
        if (k == 0 || objects[objectOrder[k - 1]] != objects[objectOrder[k]]) first = objectOrder[k];
        objectNumber[objectOrder[k]] = int32_t(first);
    }
    // Example: records ("a", X), ("b", Y), ("a", Y), ("c", X), numbered by first record, give tag
    // numbers 0, 1, 0, 3 and object numbers 0, 1, 1, 0. Record 0 gives "a" to X and record 1 "b"
    // to Y. Record 2 finds "a" held by X and is refused with a warning. Record 3 moves X to "c"
    // and frees "a". What remains is "b" for Y and "c" for X.
    for (uint32_t i = 0; i < count; ++i)
    {
        const int32_t tag = tagNumber[i], object = objectNumber[i];
        if (holder[tag] >= 0)
        {
            // Repeating the same tag for the same object is harmless and stays silent.
            if (holder[tag] != object) Log::WarningF(kLogChannelDebug, "Tag '%s' already in use", tags[i].Chars());
            continue;
        }
        if (!objects[i]) continue;
        // The object gives up its former tag, which a later record may then claim for another
        // object.
        if (tagOf[object] >= 0) holder[tagOf[object]] = -1;
        tagOf[object] = tag;
        holder[tag]   = object;
    }
    Array<String, kMemoryTagObjects>  tagKeys, objectTags;
    Array<Object*, kMemoryTagObjects> tagged, objectKeys;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Exactly one record of a group has its own index as the group's number, so each tag and
        // each object is listed once however often it appears in the file.
        if (tagNumber[i] == int32_t(i) && holder[i] >= 0)
        {
            tagKeys.Add(tags[i]);
            // The holder is an object number, which is itself a record index, so it leads straight
            // back to the object.
            tagged.Add(objects[uint32_t(holder[i])]);
        }
        if (objectNumber[i] == int32_t(i) && tagOf[i] >= 0)
        {
            objectKeys.Add(objects[i]);
            objectTags.Add(tags[uint32_t(tagOf[i])]);
        }
    }
    const uint32_t kept = tagged.GetCount();
    // Each held tag belongs to one object and the reverse, so the four lists must be equally long.
    // A shorter one means that an Add found no room, and is treated like a table that could not
    // take its entries.
    if (objectKeys.GetCount() != kept || tagKeys.GetCount() != kept || objectTags.GetCount() != kept || m_tags.AddAll(tagKeys, tagged) != 0 ||
        m_objectTags.AddAll(objectKeys, objectTags) != 0)
    {
        // Without room for both tables, no object holds a tag.
        m_tags.Empty(true);
        m_objectTags.Empty(true);
        return;
    }
    // References for the tagged objects are taken only now that both tables are complete, so the
    // branch above can empty them without having any to give back.
    for (uint32_t i = 0; i < m_tags.GetCount(); ++i) m_tags.GetValueAt(i)->AddRef();
}

// ---- saving ----

bool Scene::Save()
{
    if (m_name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to save a scene file an empty file name");
        return false;
    }
    // Done before the file is opened, so the check is over by the time anything is written.
    CheckIntegrity(true);
    // Written where Load reads it: a scene whose name has a folder, saved under
    // "Scenes/<folder>/" instead, would be rewritten at every load and never read back.
    String directory, name;
    SplitSceneName(m_name, directory, name);
    const String path = MakePath(directory, name);
    File file;
    if (!file.OpenForWrite(path.Chars(), true, kSaveReserve)) return false;
    // Any kind other than 1 and 2 ends up as "NcX", including the 0 of a scene that was never read
    // from a file.
    const uint8_t kind = m_fileTagKind == 1 ? 0 : (m_fileTagKind == 2 ? 1 : 2);
    file.WriteString(String(kTags[kind]));
    file.WriteUInt8(kFileVersion);
    WriteSections(file);
    // The scene is reported as saved only once the file has closed without failure.
    if (!file.Close()) return false;
    Log::MessageF(kLogChannelLoadSave, "Saved scene '%s' ( %d objects )", m_name.Chars(),
                  int(GetObjectCount() - CountTemporaryObjects(kAllKindsMask)));
    return true;
}

bool Scene::WriteSections(File& file)
{
    // Must mirror ReadSections in order and layout. Sections are written even for parts the scene
    // does not have, because the reader opens them one after another and tells them apart only by
    // position. A new field therefore goes at the end of its section, with a higher kFileVersion
    // and a test for it on the reading side.
    file.BeginWriteSection();
    {
        ResourceRefList references;
        // Skips what models and the terrain refer to. For models, GatherModelReferences reads the
        // references from their own files, for those named in Preload.
        CollectReferencedResources(kAllKindsMask, kResourceTypeAll, references, false, true, true);
        file.WriteUInt32(references.GetCount());
        for (uint32_t i = 0; i < references.GetCount(); ++i)
        {
            const ResourceRef& r = references.GetAt(i);
            // A kind byte followed by the name, the entry ReadReferences takes apart again.
            file.WriteUInt8(r.kind).WriteString(ObjectModel::StoredResourceName(r.name));
        }
    }
    file.EndWriteSection();

    file.BeginWriteSection();
    for (uint32_t which : kFileQualityOrder) file.WriteFloat(m_quality[which]);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteFloat(m_fogDensity).WriteColor(m_fogColor).WriteUInt8(m_fogFlags).WriteFloat(m_heightFogLevel);
    file.WriteFloat(m_heightFogDensityFactor).WriteFloat(m_distanceFogStart);
    file.EndWriteSection();

    file.BeginWriteSection();
    WriteFloats(file, m_colorLevels, 4);
    file.EndWriteSection();
    file.BeginWriteSection();
    WriteFloats(file, m_colorSaturation, 4);
    file.EndWriteSection();
    file.BeginWriteSection();
    // The two constants fill reserved places that the reader leaves unread.
    file.WriteFloat(m_contrast).WriteFloat(1.0f).WriteFloat(1.0f);
    file.EndWriteSection();
    file.BeginWriteSection();
    file.WriteFloat(m_gamma);
    file.EndWriteSection();
    file.BeginWriteSection();
    WriteFloats(file, m_bloom, 5);
    file.EndWriteSection();
    file.BeginWriteSection();
    WriteFloats(file, m_monochrome, 4);
    file.EndWriteSection();

    file.BeginWriteSection();
    // Nine floats in the order of the array v in ReadSections; both sides have to change together.
    file.WriteFloat(m_aoIntensity).WriteFloat(m_aoDistance).WriteFloat(m_aoSampleCount).WriteFloat(m_aoDepthBias);
    WriteFloats(file, m_aoColor, 3);
    file.WriteFloat(m_aoLimitA).WriteFloat(m_aoLimitB);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteFloat(m_effectStrength);
    WriteFloats(file, m_effectColor, 3);
    file.WriteFloat(m_effectValue5).WriteFloat(m_effectValue6).WriteFloat(m_effectLimitA).WriteFloat(m_effectLimitB);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteColor(m_ambientColor);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteColor(m_backgroundColor);
    // An empty name stands for no texture, and the reader then leaves the background as it is.
    file.WriteString(m_backgroundTexture ? m_backgroundTexture->GetName() : String());
    WriteFloats(file, m_backgroundUVOffset, 2);
    WriteFloats(file, m_backgroundUVScale, 2);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteColor(m_skyBoxColor);
    for (uint32_t face : kFileFaceOrder) file.WriteString(m_skyBoxFaces[face] ? m_skyBoxFaces[face]->GetName() : String());
    file.EndWriteSection();

    WriteOceanSection(file);

    file.BeginWriteSection();
    file.WriteColor(m_shadowAmbientColor).WriteUInt8(m_shadowAmbientMode);
    file.EndWriteSection();

    // The reader opens this many sections, so the count must equal the number of objects that pass
    // IsSavedObject below. A larger one would take the sections after the objects for records.
    file.WriteUInt32(CountSavedObjects(kAllKindsMask));
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        if (!IsSavedObject(object)) continue;
        file.BeginWriteSection();
        object->Save(file);
        file.EndWriteSection();
    }
    file.WriteInt32(m_activeCamera ? int32_t(m_activeCamera->GetID()) : kNoCamera);

    file.BeginWriteSection();
    file.WriteUInt32(m_tags.GetCount());
    // The tag refers to its object by ID, which is why the reader handles this section after the
    // objects.
    for (uint32_t i = 0; i < m_tags.GetCount(); ++i) file.WriteString(m_tags.GetKeyAt(i)).WriteUInt32(m_tags.GetValueAt(i)->GetID());
    file.EndWriteSection();

    file.BeginWriteSection();
    if (m_navigationMesh) m_navigationMesh->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection();
    if (m_musicPlayer) m_musicPlayer->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection();
    if (m_lightmapManager) m_lightmapManager->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection();
    if (m_terrain) m_terrain->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection();
    if (m_sectorManager) m_sectorManager->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection(); // edition data: the player keeps none
    file.EndWriteSection();
    return true;
}

// ---- references ----

bool Scene::CollectReferencedResources(uint32_t objectKindMask, uint32_t kindFilter, ResourceRefList& list,
                                       bool onlyModified, bool skipModels, bool skipTerrain)
{
    // Returns whether anything new entered the list. Results are joined with |=, which does not
    // stop at the first true, so the remaining sources are still asked.
    bool added = false;
    SceneObjectIterator it;
    for (Object* o = it.First(this, objectKindMask); o; o = it.Next())
        added |= o->CollectReferencedResources(kindFilter, list, onlyModified, skipModels);
    if (m_musicPlayer) added |= m_musicPlayer->CollectReferencedResources(kindFilter, list, onlyModified);
    const bool all = kindFilter == kResourceTypeAll;
    // The pixel map is a resource kind of its own and is tested apart from the textures. Both are
    // listed by kind and name without duplicates.
    if ((all || kindFilter == kResourceTypePixelMap) && m_backgroundPixelMap)
        added |= list.AddUnique(kResourceTypePixelMap, m_backgroundPixelMap->GetName());
    if (all || kindFilter == kResourceTypeTexture)
    {
        // The scene's own textures go in whatever onlyModified says; that flag is passed on to the
        // objects, the music player and the terrain. Unset slots are null and skipped.
        GFXTexture* const textures[] = {m_backgroundTexture,
                                        m_skyBoxFaces[kSkyBoxFaceLeft],
                                        m_skyBoxFaces[kSkyBoxFaceRight],
                                        m_skyBoxFaces[kSkyBoxFaceBottom],
                                        m_skyBoxFaces[kSkyBoxFaceTop],
                                        m_skyBoxFaces[kSkyBoxFaceFront],
                                        m_skyBoxFaces[kSkyBoxFaceBack],
                                        m_extraSkyTexture,
                                        m_oceanFoamMap};
        for (GFXTexture* texture : textures)
            if (texture) added |= list.AddUnique(kResourceTypeTexture, texture->GetName());
    }
    if (!skipTerrain && m_terrain) added |= m_terrain->CollectReferencedResources(kindFilter, list, onlyModified, skipModels);
    return added;
}

// ---- preloading ----

bool Scene::Preload(const Array<String>& modelNames, uint32_t filesPerFrame)
{
    // Starts a preloading that UpdatePreloading then advances step by step: first the scene file,
    // then the reference lists of the models, then the resources themselves. Load may follow at
    // any point and uses the opened file if there is one.
    if (IsLoaded())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to preload a scene that is already loaded");
        return false;
    }
    if (!m_pendingSceneFile.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to preload a scene that is already preloading");
        return false;
    }
    if (m_name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to preload a scene with an empty file name");
        return false;
    }
    // A finished preloading that was never loaded gives its file up to the new one.
    if (m_preloadFile.IsOpen()) m_preloadFile.Close();
    String directory, name;
    SplitSceneName(m_name, directory, name);
    // While this name is set, the scene file is being waited for. It also makes a second Preload
    // fail until that wait is over.
    m_pendingSceneFile = MakePath(directory, name);
    FileManager* files  = Kernel::GetInstance().GetFileManager();
    bool         result = files && files->RequestPreload(m_pendingSceneFile);
    if (!result)
    {
        // Refused: the file is read at once instead.
        m_pendingSceneFile.Empty();
        // Reads the header and the references right here, and leaves the pending name empty so
        // that UpdatePreloading goes straight to the models. The result is then whether that
        // reading worked.
        result = OpenPreloadedFile() == kPreloadFileRead;
    }
    // Two copies, because gathering removes names from the first as it goes while Load still needs
    // the full second list.
    m_modelNamesToGather.Copy(modelNames);
    m_modelNamesToLoad.Copy(modelNames);
    // At least 1: with 0, CreatePreloadedResources would neither create nor request anything and
    // the preloading would never finish.
    m_filesPerFrame = filesPerFrame ? filesPerFrame : 1;
    m_preloadSorted = 0;
    for (uint32_t kind = 0; kind < kPreloadKinds; ++kind)
    {
        m_preloadSeconds[kind] = 0.0f;
        m_preloadFiles[kind]   = 0;
    }
    return result;
}

int Scene::OpenPreloadedFile()
{
    // On success the file stays open for Load to continue in it. It is closed again only when its
    // references section cannot be opened.
    if (m_preloadFile.IsOpen()) m_preloadFile.Close();
    m_preloadFileVersion = 0;
    if (!OpenFile(m_preloadFile, m_preloadFileVersion)) return kPreloadFileNotOpened;
    // Noted before the references are read, since Load has to start over from the first section.
    m_preloadFileBody = m_preloadFile.GetPosition();
    if (ReadReferences(m_preloadFile, m_preloadFileVersion)) return kPreloadFileRead;
    m_preloadFile.Close();
    return kPreloadFileUnreadable;
}

float Scene::UpdatePreloading()
{
    // One step per call. Returns 0 while the scene file is awaited, -1 when the preloading has
    // failed and been reset, and otherwise the progress.
    if (!m_pendingSceneFile.IsEmpty())
    {
        FileManager* files  = Kernel::GetInstance().GetFileManager();
        bool         failed = !files || files->IsFileRejected(m_pendingSceneFile);
        if (!failed && files->IsPreloadPending(m_pendingSceneFile)) return 0.0f;
        // A request neither pending nor done was lost.
        if (!failed) failed = !files->IsFilePreloaded(m_pendingSceneFile);
        // A file that cannot be opened is left to the load, which reports it.
        if (!failed) failed = OpenPreloadedFile() == kPreloadFileUnreadable;
        if (failed)
        {
            ResetPreloading(true);
            return -1.0f;
        }
        m_pendingSceneFile.Empty();
        return GetPreloadingProgress();
    }
    // Resources are created only after the last model has been gathered, since the waiting list is
    // sorted once and must be complete by then.
    if (!m_modelNamesToGather.IsEmpty())
        GatherModelReferences();
    else if (!m_waitingReferences.IsEmpty() || !m_loadingReferences.IsEmpty())
        CreatePreloadedResources();
    return GetPreloadingProgress();
}

void Scene::GatherModelReferences()
{
    FileManager*   files = Kernel::GetInstance().GetFileManager();
    // Needs a non-empty list, as UpdatePreloading makes sure; with none the index would wrap
    // around. Working from the end lets a finished name be removed without moving others.
    const uint32_t last  = m_modelNamesToGather.GetCount() - 1;
    const String   path  = ObjectModel::FileNameForReading(m_modelNamesToGather[last]);
    // Still on its way: the name stays in the list and the next step asks again.
    if (files && files->IsPreloadPending(path) && !files->IsFileRejected(path)) return;
    if (files && !files->IsFileRejected(path))
    {
        if (files->IsFilePreloaded(path))
        {
            File file;
            if (file.OpenForRead(path.Chars(), true))
            {
                ResourceRefList references;
                ObjectModel::ReadFileReferences(file, references);
                file.Close();
                for (uint32_t i = 0; i < references.GetCount(); ++i)
                {
                    const ResourceRef& reference = references.GetAt(i);
                    bool               listed    = false;
                    // Several models may share a resource; kind and name together decide whether
                    // it is already waiting, so it is requested only once.
                    for (uint32_t w = 0; w < m_waitingReferences.GetCount() && !listed; ++w)
                        listed = m_waitingReferences[w].kind == reference.kind && m_waitingReferences[w].name == reference.name;
                    if (listed) continue;
                    ResourceReference entry;
                    entry.kind = reference.kind;
                    entry.name = reference.name;
                    m_waitingReferences.Add(entry);
                }
            }
        }
        else if (files->RequestPreload(path))
            return; // asked for: handled on a later step
    }
    // Reached when the file was read, but also when it was rejected, could not be opened or its
    // request was refused. Dropping the name in those cases keeps the preloading from waiting for
    // ever; Load still asks for the model by name.
    m_modelNamesToGather.RemoveAt(last);
}

void Scene::CreatePreloadedResources()
{
    Kernel&          kernel    = Kernel::GetInstance();
    FileManager*     files     = kernel.GetFileManager();
    ResourceFactory* resources = kernel.GetResourceFactory();
    if (!m_preloadSorted)
    {
        // Ascending load order, references of one order kept as listed: the list is consumed
        // from its end, so the highest orders go first.
        std::stable_sort(m_waitingReferences.begin(), m_waitingReferences.end(), [](const ResourceReference& a, const ResourceReference& b) {
            // Orders 3a, 1b, 3c sort to 1b, 3a, 3c and are then taken from the end as 3c, 3a, 1b.
            return ResourceFactory::GetLoadOrder(a.kind) < ResourceFactory::GetLoadOrder(b.kind);
        });
        m_preloadSorted = 1;
    }
    String directory, name;
    SplitSceneName(m_name, directory, name);
    // PreloadReference and the lookup below build names from this path, so it must be in place for
    // both loops. They leave only by break, which brings them to the pop at the end.
    kernel.PushLoadPath(directory);

    // Create: from the front of the loading list, while the front's file is ready.
    const uint32_t most = m_filesPerFrame < m_loadingReferences.GetCount() ? m_filesPerFrame : m_loadingReferences.GetCount();
    // PreloadReference is true once there is nothing left to wait for. A front entry whose file is
    // still pending holds up those behind it, which keeps the load order.
    for (uint32_t handled = 0; handled < most && PreloadReference(m_loadingReferences[0]); ++handled)
    {
        const ResourceReference& entry = m_loadingReferences[0];
        // Copied because entry refers into the list: after RemoveAt it would no longer mean this
        // reference, yet the kind is needed below.
        const uint8_t            kind  = entry.kind;
        if (files) files->Update();
        Timer     timer;
        Resource* resource = nullptr;
        // The kind comes from a file and indexes the statistics arrays. One out of range creates
        // nothing, and its entry is removed like any other.
        if (resources && kind >= 1 && kind < kPreloadKinds)
        {
            String full(kernel.GetCurrentLoadPath());
            full.Append(entry.name);
            resource = resources->GetResource(kind, full);
        }
        if (resource)
        {
            timer.Update();
            ++m_preloadFiles[kind];
            m_preloadSeconds[kind] += timer.GetElapsed();
            // The list takes over the reference, which keeps the resource in memory for the load
            // to find.
            if (m_loadedResources.Add(resource) == Array<Resource*>::kInvalidIndex) resource->Release();
        }
        m_loadingReferences.RemoveAt(0);
        if (files) files->Update();
        // One heavy file a step: a texture, a sound or a music ends it.
        if (resource && (kind == kResourceTypeTexture || kind == kResourceTypeSound || kind == kResourceTypeMusic)) break;
        if (m_loadingReferences.IsEmpty()) break;
    }

    // Refill: move references from the end of the waiting list, their files asked for.
    const uint32_t room  = 2 * m_filesPerFrame;
    uint32_t       moves = room < m_waitingReferences.GetCount() ? room : m_waitingReferences.GetCount();
    while (moves > 0 && m_loadingReferences.GetCount() < room)
    {
        const uint32_t last = m_waitingReferences.GetCount() - 1;
        // Called for its request; the answer does not matter here, since the loop above asks again
        // once the entry reaches the front.
        PreloadReference(m_waitingReferences[last]);
        // Added to the one list before it leaves the other, so a failed Add loses no reference.
        if (m_loadingReferences.Add(m_waitingReferences[last]) == Array<ResourceReference>::kInvalidIndex) break;
        m_waitingReferences.RemoveAt(last);
        if (files) files->Update();
        --moves;
    }
    kernel.PopLoadPath();
}

bool Scene::PreloadReference(const ResourceReference& entry)
{
    // True means that creation need not wait: the resource exists, its file is in memory, or the
    // file cannot be preloaded and the factory is left to deal with it. False means that the file
    // is pending or has just been requested. The scene's directory must be on the load path.
    Kernel&          kernel    = Kernel::GetInstance();
    ResourceFactory* resources = kernel.GetResourceFactory();
    FileManager*     files     = kernel.GetFileManager();
    String           name(kernel.GetCurrentLoadPath());
    name.Append(entry.name);
    if (resources && resources->FindResource(entry.kind, name)) return true;
    if (entry.kind < 1 || entry.kind > kResourceTypeLast)
    {
        // Answered with true so that the unusable entry leaves the loading list instead of
        // blocking it.
        Log::Warning(kLogChannelNone, "Unknown resource type");
        return true;
    }
    String path(kernel.GetDataPath());
    path.Append(kernel.GetCurrentLoadPath());
    path.AppendCString(ResourceFactory::GetResourcesFolder());
    path.AppendCString(ResourceFactory::GetTypeFolder(entry.kind));
    path.Append(entry.name);
    path.AppendChar('.');
    const uint32_t extensions = ResourceFactory::GetTypeExtensionCount(entry.kind);
    if (extensions == 1)
        path.AppendCString(ResourceFactory::GetTypeExtension(entry.kind, 0));
    else
    {
        // Several possible extensions are probed in the packs, and only by the host that reads them.
        if (extensions == 0 || kernel.GetRunMode() != 1) return true;
        const char* found = nullptr;
        uint32_t    hits  = 0;
        // Two hits are enough to stop: only a single match tells which file to request. With none
        // or several, the choice is left to the creation of the resource.
        for (uint32_t i = 0; i < extensions && hits < 2; ++i)
        {
            String probe(path);
            probe.AppendCString(ResourceFactory::GetTypeExtension(entry.kind, i));
            if (File::ExistsInPaks(probe.Chars()))
            {
                found = ResourceFactory::GetTypeExtension(entry.kind, i);
                ++hits;
            }
        }
        if (hits != 1) return true;
        path.AppendCString(found);
    }
    if (!files || files->IsFileRejected(path)) return true;
    if (files->IsPreloadPending(path)) return false;
    if (files->IsFilePreloaded(path)) return true;
    files->RequestPreload(path);
    return false;
}

bool Scene::ReadReferences(File& file, uint8_t version)
{
    // Files up to version 23 have no references section. That is no failure; there is just nothing
    // to list.
    if (version <= 23) return true;
    if (!file.BeginReadSection()) return false;
    const uint32_t end   = file.GetReadEnd();
    uint32_t       count = 0;
    file.ReadUInt32(count);
    // An entry takes at least its kind byte and the length word of its name: a count the
    // section cannot hold is not trusted, and reading ends with the section.
    const uint32_t most = file.GetPosition() < end ? (end - file.GetPosition()) / 5 : 0;
    if (count > most) count = most;
    m_waitingReferences.RemoveAll(false);
    m_loadingReferences.RemoveAll(false);
    // Lets go of the resources an earlier preloading held, along with its lists, before new
    // references are taken in.
    while (!m_loadedResources.IsEmpty())
    {
        Resource* resource = m_loadedResources[m_loadedResources.GetCount() - 1];
        m_loadedResources.RemoveAt(m_loadedResources.GetCount() - 1);
        resource->Release();
    }
    // Safe to reserve only because the count was bounded above; the raw number from the file could
    // ask for any amount.
    m_waitingReferences.Reserve(count);
    m_loadingReferences.Reserve(count);
    const bool erred = file.HasError(); // a section cut to the data's end is read as far as it goes
    for (uint32_t i = 0; i < count && file.GetPosition() < end; ++i)
    {
        ResourceReference entry;
        entry.kind = 0;
        file.ReadUInt8(entry.kind).ReadString(entry.name);
        // Only an error that was not there before ends the loop. An entry that runs past the
        // section's end is dropped as well, while those already listed are kept and the result is
        // still true.
        if (file.HasError() != erred || file.GetPosition() > end) break;
        m_waitingReferences.Add(entry);
    }
    file.EndReadSection();
    return true;
}
