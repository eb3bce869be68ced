// The game file: the resource header, then the game's blocks (fields one after the other) and
// sections (a size, then the content), each present from the format version that added it.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/Kernel/ResourceFileHeader.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"

namespace
{
// The options the file keeps, in file order; files before version 14 stop after the 13th.
const uint32_t kStoredOptions[]       = {1, 4, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 23, 24};
// 15 entries at present. Save writes them all and ReadBody expects as many from version 14 on, so
// lengthening the list without a new version test makes existing files fail the size check.
const uint32_t kStoredOptionCount     = sizeof(kStoredOptions) / sizeof(kStoredOptions[0]);
const uint32_t kStoredOptionCountOld  = 13;
// Two bytes and two 32-bit words: 1 + 1 + 4 + 4. It has to match what Save writes for each record.
const uint32_t kEntryRecordFileSize   = 10;
const uint32_t kGameFileWriteReserve  = 0x100000;

// The body's parts, in the order of files from version 16 on.
enum BodyPart
{
    kInformation, kAIModels, kUserModels, kScenes, kResources, kModels, kEnvironment, kOptions, kEmpty, kPlugins, kEntries
};
// Drives reading alone. Save spells out the same order by hand, so the two have to change
// together.
const BodyPart kOrderFrom16[] = {kInformation, kAIModels, kUserModels, kScenes,  kResources, kModels,
                                 kEnvironment, kOptions,  kEmpty,      kPlugins, kEntries};
// Older files keep the information block after the empty section.
const BodyPart kOrderUpTo15[] = {kAIModels, kUserModels, kScenes,      kResources, kModels, kEnvironment,
                                 kOptions,  kEmpty,      kInformation, kPlugins,   kEntries};

// Whether count entries of at least entrySize bytes each can lie between the position and end:
// a larger count is damage, and nothing is allocated or looped over from it.
bool Fits(const File& file, uint32_t count, uint32_t entrySize, uint32_t end)
{
    uint32_t position = file.GetPosition();
    // The position is tested first so that the subtraction cannot wrap. The product is taken in 64
    // bits for the same reason: 0x40000001 entries of 4 bytes would come to 4 in 32 bits and pass.
    return position <= end && uint64_t(count) * entrySize <= uint64_t(end - position);
}
}

// Joins data path, game folder, name, dot and extension. No separator is put in between, so the
// data path and the folder have to bring their own.
String Game::GetFilePath() const
{
    GameFactory* factory = Kernel::GetInstance().GetGameFactory();
    String       path(Kernel::GetInstance().GetDataPath());
    path.Append(factory ? factory->GetGameFolder() : String(GameFactory::kGameFolder));
    path.Append(m_name);
    path.AppendChar('.');
    path.AppendCString(GameFactory::kGameFileExtension);
    return path;
}

// Opens the file, checks the header and hands the rest to ReadBody. Parts are read straight into
// the game, so after a failure those read before the damage stay as the file gave them.
bool Game::Load()
{
    Timer timer;
    Log::MessageF(kLogChannelLoadSave, "Loading game '%s'", m_name.Chars());
    if (m_name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to load a game file an empty file name");
        return false;
    }
    String path = GetFilePath();
    File   file;
    if (!file.OpenForRead(path.Chars(), true))
    {
        Log::WarningF(kLogChannelLoadSave, "Cannot open %s", path.Chars());
        return false;
    }
    uint8_t tagKind = 0, version = 0;
    if (!ResourceFileHeader::Read(file, tagKind, version))
    {
        Log::WarningF(kLogChannelLoadSave, "Trying to load game file '%s' with a bad magic number", path.Chars());
        return false;
    }
    // Kept because Save writes the same byte back into the header.
    m_fileTagKind = tagKind;
    // A newer version is a warning and not a refusal: the section sizes let ReadBody step over
    // content added at the end of a section.
    if (version > kGameFileVersion)
        Log::WarningF(kLogChannelLoadSave, "Trying to load file '%s' which has been saved in a more recent format...", path.Chars());

    bool intact = ReadBody(file, version) && !file.HasError();
    file.Close();
    if (!intact)
    {
        Log::WarningF(kLogChannelLoadSave, "Trying to load corrupted game file '%s'", path.Chars());
        Kernel::GetInstance().OnDataError();
        return false;
    }
    timer.Update();
    Log::MessageF(kLogChannelLoadSave, "Loaded game '%s' in %.1fs (memory used: %d)", m_name.Chars(), double(timer.GetElapsed()),
                  int(Memory::GetUsedBytes()));
    // Cleared last, since reading the environment can call SetModified; a game just loaded counts
    // as unmodified.
    m_flags &= uint8_t(~kFlagModified);
    return true;
}

// False for an empty name, a missing factory or a model that cannot be fetched. ReadBody ignores
// the result, so a game file that names a missing model still loads.
bool Game::AddAIModelNamed(const String& name)
{
    if (name.IsEmpty()) return false;
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    AIModel* model = factory ? static_cast<AIModel*>(factory->GetResource(kResourceTypeAIModel, name)) : nullptr;
    if (!model) return false;
    // The game takes its own reference; the fetched one is given back.
    bool added = AddAIModel(model);
    model->Release();
    return added;
}

// A model returned here carries a reference that the caller has to release, as ReadBody does after
// handing it to the setter. The name is looked up below the current load path.
ObjectModel* Game::FindUserModel(const String& name)
{
    if (name.IsEmpty()) return nullptr;
    Kernel&             kernel = Kernel::GetInstance();
    ObjectModelFactory* models = kernel.GetObjectModelFactory();
    return models ? models->GetModel(String::Concat(kernel.GetCurrentLoadPath(), name)) : nullptr;
}

// Walks the parts in the order that fits version v and stops at the first damaged one. A part the
// version does not have yet reads nothing and succeeds, which lets one loop serve old and new
// files.
bool Game::ReadBody(File& file, uint8_t v)
{
    // Limit for the counts of parts that have no section of their own.
    const uint32_t fileEnd = file.GetConstBuffer().GetSize();
    String         name;

    // Runs read over a section's content; the section is left at its end whatever read took,
    // so a newer writer's extra content is skipped. A section whose size cannot be read is
    // skipped; content read past the section's end is damage.
    auto section = [&file](auto read) -> bool {
        if (!file.BeginReadSection()) return true;
        // Taken while the section is open; the content's reader gets it as the limit for its own
        // counts.
        uint32_t end = file.GetReadEnd();
        bool     ok  = read(end) && file.GetPosition() <= end;
        file.EndReadSection();
        return ok;
    };
    // A list of names: count, then the names; an empty one is dropped with the warning given.
    auto nameList = [&](uint32_t end, bool (Game::*add)(const String&), const char* emptyWarning) -> bool {
        uint32_t count = 0;
        file.ReadUInt32(count);
        // Each name takes at least the 4 bytes of its length word, so 20 bytes left admit a count
        // of 5 at most.
        if (!Fits(file, count, 4, end)) return false;
        for (uint32_t i = 0; i < count && !file.HasError(); ++i)
        {
            file.ReadString(name);
            if (name.IsEmpty())
            {
                if (emptyWarning) Log::Warning(kLogChannelLoadSave, emptyWarning);
                continue;
            }
            (this->*add)(name);
        }
        return true;
    };

    auto readPart = [&](BodyPart part) -> bool {
        switch (part)
        {
        case kInformation:
            // Versions 11 and 12 hold the identifier alone; the text and the byte follow it from
            // version 13 on.
            if (v <= 10) return true;
            file.ReadUInt32(m_presetIdentifier);
            if (v > 12)
            {
                file.ReadString(m_informationText);
                file.ReadUInt8(m_informationByte);
            }
            return true;
        case kAIModels:
            RemoveAllAIModels();
            // From version 8 on this is a list; earlier files hold a single name with no count.
            if (v > 7) return nameList(fileEnd, &Game::AddAIModelNamed, nullptr);
            file.ReadString(name);
            AddAIModelNamed(name);
            // Up to version 3 a second name follows. It is read to move past it, and its text is
            // not used.
            if (v <= 3) file.ReadString(name);
            return true;
        case kUserModels:
        {
            if (v <= 2) return true;
            String cameraName;
            file.ReadString(name);
            file.ReadString(cameraName);
            // An empty or unknown name gives null, which is still passed to the setter. Save
            // writes an empty name for a null model, so the two match.
            ObjectModel* main = FindUserModel(name);
            SetUserMainObjectModel(main);
            if (main)
            {
                Log::Warning(kLogChannelLoadSave,
                             "Detected use of a user main object model : this is a deprecated feature, please recreate your game");
                main->Release();
            }
            ObjectModel* camera = FindUserModel(cameraName);
            SetUserCameraModel(camera);
            if (camera) camera->Release();
            return true;
        }
        case kScenes:
        {
            RemoveAllSceneReferences();
            uint32_t count = 0;
            file.ReadUInt32(count);
            // From version 10 on an entry is a length word and a flags word, at least 8 bytes;
            // before that, the length word alone.
            if (!Fits(file, count, v > 9 ? 8 : 4, fileEnd)) return false;
            for (uint32_t i = 0; i < count && !file.HasError(); ++i)
            {
                uint32_t flags = 0;
                file.ReadString(name);
                // Scenes from files up to version 9 keep flags 0.
                if (v > 9) file.ReadUInt32(flags);
                if (name.IsEmpty()) Log::Warning(kLogChannelLoadSave, "Invalid Scene reference, discarding it");
                else AddSceneReference(name, flags);
            }
            return true;
        }
        case kResources:
        {
            if (v <= 4) return true;
            m_resourceReferences.RemoveAll(false);
            uint32_t count = 0;
            file.ReadUInt32(count);
            // One kind byte and the name's length word make 5 bytes at least.
            if (!Fits(file, count, 5, fileEnd)) return false;
            for (uint32_t i = 0; i < count && !file.HasError(); ++i)
            {
                uint8_t kind = 0;
                file.ReadUInt8(kind);
                file.ReadString(name);
                if (name.IsEmpty()) Log::Warning(kLogChannelLoadSave, "Invalid file reference, discarding it");
                else AddResourceReference(kind, name);
            }
            return true;
        }
        case kModels:
            if (v <= 6) return true;
            m_modelReferences.RemoveAll(false);
            return nameList(fileEnd, &Game::AddModelReference, "Invalid file reference, discarding it");
        case kEnvironment:
            if (v <= 8) return true;
            return section([&](uint32_t end) {
                // An empty section holds no variables.
                if (end - file.GetPosition() < 4) return true;
                uint32_t count = 0;
                file.ReadUInt32(count);
                // A name's length word and a value's type byte at least.
                if (!Fits(file, count, 5, end)) return false;
                // Read in file order, then merged into the table at once: adding the names one
                // at a time would move the table's tail for each name out of order. A name read
                // again, or already held, takes the last value read.
                Environment::KeyArray   names;
                // Runs parallel to names: values[i] belongs to names[i], and the merge below
                // depends on both having the same length.
                Environment::ValueArray values;
                for (uint32_t i = 0; i < count && !file.HasError(); ++i)
                {
                    file.ReadString(name);
                    const uint32_t slot = values.AddEmpty(true);
                    // A slot that cannot be added ends the reading without failing the load. The
                    // variables read so far are still merged, and closing the section skips the
                    // rest.
                    if (slot == values.kInvalidIndex) break;
                    if (names.Add(name) == names.kInvalidIndex)
                    {
                        // Takes back the slot that got no name, so that both arrays stay equally
                        // long.
                        values.RemoveAt(slot);
                        break;
                    }
                    AIVariable::Read(values[slot], file);
                }
                // Receives indexes into names, sorted by name, so that equal names lie side by
                // side. The loop below also needs equal names to stay in file order, as it takes
                // the last of a run for the last one read.
                Array<uint32_t> order;
                // Without the sorted order nothing is merged and the file's variables are dropped,
                // but the load goes on.
                if (!HashTableSearch<String>::SortedOrder(names.GetItems(), names.GetCount(), order)) return true;
                bool     added = false;
                uint32_t held  = 0;
                // Each pass handles one run of equal names. Names read as B, A, B have indexes 0,
                // 1, 2 and the order 1, 0, 2: the first pass takes A alone, the second takes both
                // Bs, with values[2] as the last value. If B is not held yet, values[0] and
                // values[2] change places, and AddAll then keeps the first B with the value read
                // last.
                for (uint32_t first = 0; first < order.GetCount();)
                {
                    uint32_t end = first + 1;
                    while (end < order.GetCount() && HashKeyOrder<String>::Compare(names[order[first]], names[order[end]]) == 0) ++end;
                    // The merge keeps the first of equal names: it is given the last value.
                    AIVariable& last = values[order[end - 1]];
                    // AddAll keeps what is already held, so a held name gets its new value here.
                    // The displaced value lands in the temporary array.
                    if (m_environment.Find(names[order[first]], held)) HashTableArrays<String, AIVariable, kMemoryTagAI>::SwapBytes(m_environment.GetValueAt(held), last);
                    else
                    {
                        // With a single entry, first and last are the same slot and there is
                        // nothing to swap.
                        if (end - first > 1) HashTableArrays<String, AIVariable, kMemoryTagAI>::SwapBytes(values[order[first]], last);
                        added = true;
                    }
                    first = end;
                }
                m_environment.AddAll(names, values);
                // New names count as a change, replaced values do not, much as
                // AddEnvironmentVariable marks the game for a new name alone. A successful Load
                // clears the mark afterwards.
                if (added) SetModified();
                return true;
            });
        case kOptions:
            if (v <= 11) return true;
            return section([&](uint32_t end) {
                // Versions 12 and 13 hold 13 values, 52 bytes; from version 14 on it is 15 values,
                // 60 bytes. The older files therefore give no value for options 23 and 24.
                uint32_t count = v > 13 ? kStoredOptionCount : kStoredOptionCountOld;
                if (!Fits(file, count, 4, end)) return false;
                for (uint32_t i = 0; i < count; ++i)
                {
                    uint32_t value = 0;
                    file.ReadUInt32(value);
                    SetOption(kStoredOptions[i], value, true);
                }
                return true;
            });
        case kEmpty:
            if (v <= 5) return true;
            // Save writes this section without content. Whatever a file has in it is skipped when
            // the section is closed.
            return section([](uint32_t) { return true; });
        case kPlugins:
            if (v <= 14) return true;
            return section([&](uint32_t end) {
                // Emptied inside the section, so a file up to version 14 leaves the references as
                // they were.
                m_pluginReferences.RemoveAll(false);
                return nameList(end, &Game::AddNativePluginReference, "Invalid native plugin reference, discarding it");
            });
        case kEntries:
            if (v <= 16) return true;
            return section([&](uint32_t end) {
                m_entryRecords.RemoveAll(false);
                uint32_t count = 0;
                file.ReadUInt32(count);
                // Records have a fixed size, so this one check covers the whole loop, which needs
                // no error test of its own: 25 bytes left admit 2 records, not 3.
                if (!Fits(file, count, kEntryRecordFileSize, end)) return false;
                for (uint32_t i = 0; i < count; ++i)
                {
                    EntryRecord entry;
                    file.ReadUInt8(entry.firstByte).ReadUInt8(entry.secondByte).ReadUInt32(entry.firstWord).ReadUInt32(entry.secondWord);
                    AddEntryRecord(entry);
                }
                return true;
            });
        }
        return true;
    };

    // The error test after each part is needed because the loops above just stop on a read error
    // and still report success.
    for (BodyPart part : v >= 16 ? kOrderFrom16 : kOrderUpTo15)
        if (!readPart(part) || file.HasError()) return false;
    return true;
}

// Writes the current layout whatever version the game was loaded from, in the order of
// kOrderFrom16 and with the field sizes ReadBody expects. A field added here needs a version test
// there.
bool Game::Save()
{
    if (m_name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to save a Game file an empty file name");
        return false;
    }
    String path = GetFilePath();
    File   file;
    if (!file.OpenForWrite(path.Chars(), true, kGameFileWriteReserve))
    {
        Log::WarningF(kLogChannelLoadSave, "Could not write file '%s'", path.Chars());
        return false;
    }
    ResourceFileHeader::Write(file, m_fileTagKind, kGameFileVersion);

    file.WriteUInt32(m_presetIdentifier).WriteString(m_informationText).WriteUInt8(m_informationByte);

    file.WriteUInt32(GetAIModelCount());
    for (uint32_t i = 0; i < GetAIModelCount(); ++i) file.WriteString(GetAIModelAt(i)->GetName());

    file.WriteString(m_userMainObjectModel ? m_userMainObjectModel->GetName() : String())
        .WriteString(m_userCameraModel ? m_userCameraModel->GetName() : String());

    // Scenes entered at run time are the session's, not the game's.
    uint32_t sceneCount = 0;
    // The count precedes the entries in the file, so the scenes are walked twice. Both loops need
    // the same test, or the count would not match the names that follow.
    for (const SceneReference& scene : m_sceneReferences.GetValues())
        if (!(scene.flags & kSceneFlagRuntime)) ++sceneCount;
    file.WriteUInt32(sceneCount);
    for (const SceneReference& scene : m_sceneReferences.GetValues())
        if (!(scene.flags & kSceneFlagRuntime)) file.WriteString(scene.scene->GetName()).WriteUInt32(scene.flags);

    file.WriteUInt32(m_resourceReferences.GetCount());
    for (const ResourceReference& resource : m_resourceReferences) file.WriteUInt8(resource.kind).WriteString(resource.name);

    file.WriteUInt32(m_modelReferences.GetCount());
    for (const String& model : m_modelReferences) file.WriteString(model);

    // From here on each part is a section, whose stored size lets a reader skip content it does
    // not know.
    file.BeginWriteSection();
    file.WriteUInt32(GetEnvironmentVariableCount());
    for (uint32_t i = 0; i < GetEnvironmentVariableCount(); ++i)
    {
        file.WriteString(GetEnvironmentVariableNameAt(i));
        AIVariable::Write(*GetEnvironmentVariableAt(i), file);
    }
    file.EndWriteSection();

    file.BeginWriteSection();
    // Written in the table's order without their indexes: a value's place in the file is all that
    // tells which option it is.
    for (uint32_t index : kStoredOptions) file.WriteUInt32(m_options[index]);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteUInt32(m_pluginReferences.GetCount());
    for (const String& plugin : m_pluginReferences) file.WriteString(plugin);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteUInt32(m_entryRecords.GetCount());
    // Written field by field, so a record takes 10 bytes in the file whatever padding the struct
    // has in memory.
    for (const EntryRecord& entry : m_entryRecords)
        file.WriteUInt8(entry.firstByte).WriteUInt8(entry.secondByte).WriteUInt32(entry.firstWord).WriteUInt32(entry.secondWord);
    file.EndWriteSection();

    // When closing fails the modified flag stays set, and the game still counts as unsaved.
    if (!file.Close()) return false;
    m_flags &= uint8_t(~kFlagModified);
    return true;
}
