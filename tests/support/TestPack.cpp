/*
 * Packs in-memory files through the pack writer and returns or saves the image; an empty string
 * from the builder means the writer refused the version, an entry or the final write.
 */
#include "support/TestPack.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/PakFileWriter.h"
#include <fstream>

std::string BuildTestPack(const std::vector<TestPackFile>& files, uint8_t version)
{
    PakFileWriter writer;
    if (!writer.SetVersion(version)) return std::string();
    for (const TestPackFile& f : files)
        if (!writer.AddEntry(String(f.path.c_str()), f.bytes.data(), uint32_t(f.bytes.size()))) return std::string();
    Buffer pack;
    if (!writer.WriteToBuffer(pack)) return std::string();
    return std::string(reinterpret_cast<const char*>(pack.GetData()), pack.GetSize());
}

bool WriteTestPack(const std::string& path, const std::vector<TestPackFile>& files, uint8_t version)
{
    std::string bytes = BuildTestPack(files, version);
    // Checked before the stream opens, so a refused pack leaves a file already at path untouched.
    if (bytes.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}
