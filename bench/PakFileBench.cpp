// Reading and inflating every entry of a realistic pack (2,000 files of mixed sizes and kinds,
// about 50 MB, written by the project's pack writer, some entries stored because they do not
// compress) against zlib's uncompress of the same streams from memory, with a plain copy for
// the stored ones. The pack's own costs (lookup, read, unscrambling, CRC-32) come on top of
// the inflate. Named <case>_Engine and <case>_Anchor for bench/ratios.py.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/PakFileWriter.h"

namespace
{
const int kEntryCount = 2000;

// Text and table-like content with some noise: about 3:1 under zlib, like scripts, XML and meshes.
std::string MakeText(std::mt19937& rng, size_t size)
{
    static const char* const kWords[] = {"vertex", "normal", "texture", "scene", "object", "<node name=\"", "\"/>",
                                         "function", "return", "local", "end", "\n", "  ", "0.", "1.", "-"};
    std::string s;
    s.reserve(size + 32);
    while (s.size() < size)
    {
        uint32_t r = rng();
        if (r % 3 == 0)
            s += std::to_string(r % 100000);
        else
            s += kWords[r % 16];
        s += char(' ' + (r >> 24) % 4);
    }
    s.resize(size);
    return s;
}

// Already compressed media (sounds, JPEG textures): does not compress, so the writer stores it.
std::string MakeMedia(std::mt19937& rng, size_t size)
{
    std::string s(size, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

struct Fixture
{
    std::string              path;
    std::vector<std::string> names;
    std::vector<std::string> streams; // what the pack holds, plain: zlib streams or stored bytes
    std::vector<uint32_t>    sizes;
    std::vector<bool>        stored;
    uint64_t                 totalSize = 0, totalStored = 0;
    uint32_t                 storedCount = 0;

    Fixture()
    {
        std::mt19937  rng(42);
        PakFileWriter writer;
        for (int i = 0; i < kEntryCount; ++i)
        {
            // Mostly small scripts and descriptions, some meshes, a few large textures and sounds.
            uint32_t    kind = rng() % 100;
            size_t      size;
            std::string name;
            std::string content;
            if (kind < 55)
            {
                size    = 500 + rng() % 8000;
                name    = "Scripts/Script" + std::to_string(i) + ".lua";
                content = MakeText(rng, size);
            }
            else if (kind < 85)
            {
                size    = 10000 + rng() % 60000;
                name    = "Models/Mesh" + std::to_string(i) + ".msh";
                content = MakeText(rng, size);
            }
            else if (kind < 95)
            {
                size    = 5000 + rng() % 60000;
                name    = "Sounds/Sound" + std::to_string(i) + ".ogg";
                content = MakeMedia(rng, size);
            }
            else
            {
                size    = 100000 + rng() % 400000;
                name    = "Textures/Texture" + std::to_string(i) + (i % 2 ? ".jpg" : ".tga");
                content = i % 2 ? MakeMedia(rng, size) : MakeText(rng, size);
            }
            if (!writer.AddEntry(String(name.c_str()), content.data(), uint32_t(content.size()))) continue;
            bool isStored = writer.IsEntryStored(writer.GetEntryCount() - 1);
            std::string stream;
            if (isStored)
                stream = content;
            else
            {
                uLongf n = compressBound(uLong(content.size()));
                stream.resize(n);
                compress2(reinterpret_cast<Bytef*>(&stream[0]), &n, reinterpret_cast<const Bytef*>(content.data()),
                          uLong(content.size()), 9);
                stream.resize(n);
            }
            names.push_back(name);
            streams.push_back(stream);
            sizes.push_back(uint32_t(content.size()));
            stored.push_back(isStored);
            storedCount += isStored;
            totalSize += content.size();
            totalStored += stream.size();
        }
        path = "/tmp/PakFileBench." + std::to_string(getpid()) + ".dvk";
        writer.Write(path.c_str());
    }
    ~Fixture() { remove(path.c_str()); }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_PakReadAll_Engine(benchmark::State& state)
{
    Fixture& f = GetFixture();
    PakFile  pack;
    if (!pack.Open(String(f.path.c_str()), false, nullptr, String("gam"), 0, nullptr, false))
    {
        state.SkipWithError("pack did not open");
        return;
    }
    pack.SetEnabled(true);
    std::vector<String> names;
    for (const std::string& n : f.names) names.push_back(String(n.c_str()));
    for (auto _ : state)
    {
        for (const String& name : names)
        {
            // A fresh buffer per entry, as a File opened on the entry gets.
            Buffer   out;
            uint32_t size = 0;
            if (!pack.OpenFile(name, &out, size, 0, 0)) state.SkipWithError("entry failed");
            benchmark::DoNotOptimize(out.GetData());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.totalSize));
    state.counters["packMB"]  = double(f.totalStored) / 1e6;
    state.counters["entries"] = double(f.names.size());
    state.counters["stored"]  = double(f.storedCount);
}

void BM_PakReadAll_Anchor(benchmark::State& state)
{
    Fixture& f = GetFixture();
    for (auto _ : state)
    {
        for (size_t i = 0; i < f.streams.size(); ++i)
        {
            // Uninitialised, like the engine's buffer.
            std::unique_ptr<unsigned char[]> out(new unsigned char[f.sizes[i] + 1]);
            if (f.stored[i])
                std::memcpy(out.get(), f.streams[i].data(), f.sizes[i]);
            else
            {
                uLongf length = uLongf(f.sizes[i] + 1);
                if (uncompress(out.get(), &length, reinterpret_cast<const Bytef*>(f.streams[i].data()),
                               uLong(f.streams[i].size())) != Z_OK)
                    state.SkipWithError("inflate failed");
            }
            benchmark::DoNotOptimize(out.get());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.totalSize));
}
}

BENCHMARK(BM_PakReadAll_Engine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PakReadAll_Anchor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
