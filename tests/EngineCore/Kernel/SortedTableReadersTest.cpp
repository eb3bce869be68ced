// Readers that fill sorted tables from files: the cost of a load must not depend on the order
// of the entries in the file. Each case loads the same entries in ascending order and in
// descending order (where inserting one entry at a time moves the whole table for each) and
// finds the same table both ways.
#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/HighLevel/Terrain/TerrainVegetationLayer.h"
#include "support/CostRatio.h"
#include "support/SoundKernelFixture.h"

namespace
{
// Where the factory reads a resource of the kind from.
std::string ResourcePath(uint32_t kind, const std::string& name)
{
    return std::string("Resources/") + ResourceFactory::GetTypeFolder(kind) + name + "." + ResourceFactory::GetTypeExtension(kind, 0);
}

// A resource file: the header (tag and version), then the body.
std::string ResourceFile(uint8_t version, const std::string& body) { return Str("NcX") + U8(version) + body; }

class SortedTableReaders : public SoundKernelFixture
{
protected:
    void SetUp() override
    {
        SoundKernelFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        WriteResource("Sounds/a.snd", ToneWav(0.01));
        // A clip of one empty channel, for the banks to name.
        Write(ResourcePath(kResourceTypeAnimClip, "c"), ResourceFile(5, U32(1) + U32(7) + Str("") + Section(U32(0))));
    }
    void Write(const std::string& relative, const std::string& bytes)
    {
        const size_t slash = relative.rfind('/');
        std::filesystem::create_directories(dir.File(relative.substr(0, slash)));
        dir.WriteFile(relative, bytes);
    }
    template <typename T>
    T* Get(uint32_t kind, const std::string& name)
    {
        return static_cast<T*>(factory->GetResource(kind, String(name.c_str())));
    }
};

// A terrain section of one chunk whose vegetation entries have the keys, and one vegetation
// layer listing the keys as chunk indices (each with an empty mask).
std::string TerrainWith(const std::vector<uint32_t>& keys)
{
    TestSection s;
    s.box[3] = s.box[4] = s.box[5] = 32.0f;
    s.columns = s.rows = 1;
    TestChunk chunk{};
    chunk.size = 32.0f;
    for (uint32_t key : keys) chunk.vegetation.push_back(TestVegetationEntry{key, {}});
    s.chunks.push_back(chunk);
    std::vector<uint16_t> listed;
    for (uint32_t key : keys) listed.push_back(uint16_t(key));
    s.vegetationLayers.push_back(VegetationLayerRecord(s.version, listed));
    return SectionBody(s);
}
} // namespace

TEST_F(SortedTableReaders, LoadsCostTheSameWhateverTheOrderOfTheEntries)
{
    struct Case
    {
        const char* name;
        uint32_t    n;
        // Writes what the load reads, with the entries' keys in the order given; the load
        // gives the table it made as text.
        std::function<void(const std::vector<uint32_t>& keys, const std::string& tag)> write;
        std::function<std::string(const std::string& tag)>                              load;
    };
    std::string terrainBytes;
    const Case cases[] = {
        {"clip channels", 20000,
         [&](const std::vector<uint32_t>& keys, const std::string& tag) {
             std::string body = U32(uint32_t(keys.size()));
             for (uint32_t key : keys) body += U32(key) + Str("") + Section(U32(0));
             Write(ResourcePath(kResourceTypeAnimClip, tag), ResourceFile(5, body));
         },
         [&](const std::string& tag) {
             AnimClip* clip = Get<AnimClip>(kResourceTypeAnimClip, tag);
             if (!clip) return std::string("no clip");
             std::string text = std::to_string(clip->GetChannelCount());
             for (uint32_t i = 0; i < clip->GetChannelCount(); i += 997) text += " " + std::to_string(clip->GetChannelKeyAt(i));
             clip->Release();
             return text;
         }},
        {"animation bank entries", 50000,
         [&](const std::vector<uint32_t>& keys, const std::string& tag) {
             std::string body = U32(uint32_t(keys.size()));
             for (uint32_t key : keys) body += U32(key) + Str("c");
             Write(ResourcePath(kResourceTypeAnimBank, tag), ResourceFile(2, body));
         },
         [&](const std::string& tag) {
             AnimBank* bank = Get<AnimBank>(kResourceTypeAnimBank, tag);
             if (!bank) return std::string("no bank");
             std::string text = std::to_string(bank->GetClipCount());
             for (uint32_t i = 0; i < bank->GetClipCount(); i += 997) text += bank->FindClip(i) ? " c" : " -";
             bank->Release();
             return text;
         }},
        {"sound bank entries", 50000,
         [&](const std::vector<uint32_t>& keys, const std::string& tag) {
             std::string body = U32(uint32_t(keys.size()));
             for (uint32_t key : keys) body += U32(key) + Str("a");
             Write(ResourcePath(kResourceTypeSoundBank, tag), ResourceFile(2, body));
         },
         [&](const std::string& tag) {
             SoundBank* bank = Get<SoundBank>(kResourceTypeSoundBank, tag);
             if (!bank) return std::string("no bank");
             std::string text = std::to_string(bank->GetSoundCount()) + " " + std::to_string(bank->GetSlotCount());
             for (uint32_t i = 0; i < bank->GetSlotCount(); i += 997) text += bank->GetSound(i) ? " a" : " -";
             bank->Release();
             return text;
         }},
        {"terrain vegetation entries and layer chunk lists", 40000,
         [&](const std::vector<uint32_t>& keys, const std::string&) { terrainBytes = TerrainWith(keys); },
         [&](const std::string&) {
             TerrainRecordBytes io;
             Terrain            terrain;
             if (!terrain.Load(io.Reading(terrainBytes)) || terrain.GetChunkCount() != 1 || terrain.GetVegetationLayerCount() != 1)
                 return std::string("not loaded");
             const TerrainChunk::VegetationTable& entries = terrain.GetChunk(0)->GetVegetation();
             const TerrainVegetationLayer&        layer   = *terrain.GetVegetationLayer(0);
             std::string text = std::to_string(entries.GetCount()) + " " + std::to_string(layer.GetMasks().GetCount());
             for (uint32_t i = 0; i < entries.GetCount(); i += 997) text += " " + std::to_string(entries.GetKeyAt(i));
             // The layer lists its chunks in file order; the masks are sorted.
             text += " |";
             for (uint32_t i = 0; i < layer.GetMasks().GetCount(); i += 997) text += " " + std::to_string(layer.GetMasks().GetKeyAt(i));
             return text;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> ascending, descending;
        for (uint32_t k = 0; k < c.n; ++k) ascending.push_back(k);
        descending.assign(ascending.rbegin(), ascending.rend());
        std::string friendly, hostile;
        c.write(ascending, "up");
        const double up = CostRatio::Seconds([&] { friendly = c.load("up"); });
        c.write(descending, "down");
        const double down = CostRatio::Seconds([&] { hostile = c.load("down"); });
        EXPECT_EQ(hostile, friendly);
        EXPECT_EQ(friendly.substr(0, friendly.find(' ')), std::to_string(c.n));
        EXPECT_TRUE(CostRatio::Check(c.name, up, down, 1.0));
    }
}
