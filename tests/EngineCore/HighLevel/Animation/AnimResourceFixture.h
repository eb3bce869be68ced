#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>
#include "AnimTestSupport.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/TempDir.h"

// One channel entry of a clip file written by hand: the key and name as the version stores
// them, then the channel record.
struct ClipEntry
{
    uint32_t    key;
    std::string name;
    std::string record;
};

// The resource header: the tag as a String, then the version byte.
inline std::string ResourceHeader(uint8_t version, const char* tag = "NcX")
{
    return AnimBytes().Str(tag).U8(version);
}

// A clip file of any version: versions 0 and 1 store the name, 2 the key, 3 and later both.
inline std::string ClipFile(uint8_t version, const std::vector<ClipEntry>& entries, int64_t count = -1)
{
    AnimBytes b;
    b.Append(ResourceHeader(version)).U32(count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const ClipEntry& e : entries)
    {
        if (version <= 1) b.Str(e.name);
        else b.U32(e.key);
        if (version >= 3) b.Str(e.name);
        b.Append(e.record);
    }
    return b;
}

inline uint32_t NameKey(const std::string& name) { return CRC32::Compute(uint32_t(name.size()), name.data(), 0); }

// A kernel with its data path in a temporary directory, where clip and bank files are written
// at the places the factory reads them from.
class AnimResourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override { kernel.Shutdown(); }

    // "<folder>/<base>" is read from "<folder>/Resources/<kind folder><base>.<extension>".
    static std::string LoadPath(uint32_t kind, const std::string& name)
    {
        const size_t      slash  = name.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
        const std::string base   = slash == std::string::npos ? name : name.substr(slash + 1);
        return folder + "Resources/" + ResourceFactory::GetTypeFolder(kind) + base + "." + ResourceFactory::GetTypeExtension(kind, 0);
    }
    void WriteClip(const std::string& name, const std::string& bytes) { Write(LoadPath(kResourceTypeAnimClip, name), bytes); }
    void WriteBank(const std::string& name, const std::string& bytes) { Write(LoadPath(kResourceTypeAnimBank, name), bytes); }
    void Write(const std::string& relative, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(dir.File(relative)).parent_path());
        dir.WriteFile(relative, bytes);
    }
    // What a resource's save wrote, and a copy of it where its load reads.
    std::string Saved(const Resource& resource)
    {
        const std::string path = resource.GetSavePath().Chars();
        const std::string bytes = dir.ReadFile(path.substr(dir.Path().size() + 1));
        Write(LoadPath(resource.GetKind(), resource.GetName().Chars()), bytes);
        return bytes;
    }

    AnimClip* GetClip(const std::string& name)
    {
        return static_cast<AnimClip*>(factory->GetResource(kResourceTypeAnimClip, String(name.c_str())));
    }
    AnimBank* GetBank(const std::string& name)
    {
        return static_cast<AnimBank*>(factory->GetResource(kResourceTypeAnimBank, String(name.c_str())));
    }

    Kernel&          kernel = Kernel::GetInstance();
    TempDir          dir;
    ResourceFactory* factory = nullptr;
};
