// Reading every entry of a pack of a few hundred compressed entries (tens of MB) against
// inflating the same zlib streams straight from memory: the pack's own costs (lookup, read,
// unscrambling, CRC-32) on top of the inflate.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/PakFileWriter.h"

namespace
{
const int kEntryCount = 300;

// Text and table-like content with some noise: about 3:1 under zlib, like scripts, XML and meshes.
std::string MakeContent(std::mt19937& rng, size_t size)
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

struct Fixture
{
    std::string              path;
    std::vector<std::string> names;
    std::vector<Buffer*>     streams; // zlib streams of the same contents
    std::vector<uint32_t>    sizes;
    uint64_t                 totalSize = 0, totalStored = 0;

    Fixture()
    {
        std::mt19937  rng(42);
        PakFileWriter writer;
        for (int i = 0; i < kEntryCount; ++i)
        {
            std::string name    = "Resources/Data/File" + std::to_string(i) + ".bin";
            std::string content = MakeContent(rng, 100000 + rng() % 200000);
            writer.AddEntry(String(name.c_str()), content.data(), uint32_t(content.size()));
            Buffer* stream = new Buffer;
            stream->Reserve(Compression::GetCompressBound(uint32_t(content.size())));
            uint32_t length = stream->GetCapacity();
            Compression::Compress(content.data(), uint32_t(content.size()), stream->GetData(), length);
            stream->SetSize(length);
            names.push_back(name);
            streams.push_back(stream);
            sizes.push_back(uint32_t(content.size()));
            totalSize += content.size();
            totalStored += length;
        }
        path = "/tmp/PakFileBench." + std::to_string(getpid()) + ".dvk";
        writer.Write(path.c_str());
    }
    ~Fixture()
    {
        for (Buffer* b : streams) delete b;
        remove(path.c_str());
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_PakFile_ReadEveryEntry(benchmark::State& state)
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
    Buffer out;
    for (auto _ : state)
    {
        for (const String& name : names)
        {
            uint32_t size = 0;
            if (!pack.OpenFile(name, &out, size, 0, 0)) state.SkipWithError("entry failed");
            benchmark::DoNotOptimize(out.GetData());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.totalSize));
    state.counters["packMB"] = double(f.totalStored) / 1e6;
}
BENCHMARK(BM_PakFile_ReadEveryEntry)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_RawInflate_EveryStream(benchmark::State& state)
{
    Fixture& f = GetFixture();
    Buffer   out;
    for (auto _ : state)
    {
        for (size_t i = 0; i < f.streams.size(); ++i)
        {
            out.Empty(false);
            out.Reserve(f.sizes[i] + 1);
            uint32_t length = out.GetCapacity();
            if (!Compression::Uncompress(f.streams[i]->GetData(), f.streams[i]->GetSize(), out.GetData(), length))
                state.SkipWithError("inflate failed");
            out.SetSize(length);
            benchmark::DoNotOptimize(out.GetData());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.totalSize));
}
BENCHMARK(BM_RawInflate_EveryStream)->Unit(benchmark::kMillisecond)->MinTime(3.0);
}
