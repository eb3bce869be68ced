// Opens arbitrary bytes as a pack, from memory and from a file, and reads every entry whole,
// in slices and through the preloader's read; validates the file with its entries.
// When the first byte is odd the rest is taken as a pack whose directory is still plain: the
// target scrambles it with the key its check value gives, so that inputs get past the check.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "FuzzFolder.h"

namespace
{
std::string g_path;

void FixCheckValue(Buffer& image)
{
    if (image.GetSize() < PakFile::kHeaderSize) return;
    uint8_t* bytes = image.GetData();
    uint32_t dataStart;
    std::memcpy(&dataStart, bytes + 21, 4);
    if (dataStart < PakFile::kHeaderSize || dataStart > image.GetSize()) return;
    uint32_t length = dataStart - PakFile::kHeaderSize;
    uint32_t check  = PakFile::GetCheckValue(CRC32::Compute(length, bytes + PakFile::kHeaderSize, 0), false, bytes[5] & 1);
    std::memcpy(bytes + 13, &check, 4);
    uint8_t key[4];
    PakFile::GetKeyBytes(check, key);
    image.XorWithKey(4, key, PakFile::kHeaderSize, length, 0);
}

void ReadEverything(PakFile& pack)
{
    pack.SetEnabled(true);
    for (uint32_t i = 0; i < pack.GetEntryCount(); ++i)
    {
        String   path(pack.GetEntryAt(i).path);
        Buffer   out;
        uint32_t size = 0, stored = 0, full = 0;
        pack.OpenFile(path, &out, size, 0, 0);
        pack.OpenFile(path, &out, size, 0, 4100);
        pack.OpenFile(path, &out, size, 4100, 0x80000);
        pack.GetEntryCRC(path);
        if (pack.GetEntrySizes(path, stored, full) && stored < (1u << 20) && full < (1u << 24))
        {
            Buffer scratch, output;
            scratch.Reserve(stored + 1);
            output.Reserve(full + 1);
            pack.ReadEntry(path, scratch, output, 0, 0);
            pack.ReadEntry(path, scratch, output, 1, 100);
        }
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_path.empty())
    {
        Log::SetEnabled(false);
        g_path = FuzzFolder::Get() + "/input.dvk";
    }
    if (size == 0) return 0;
    Buffer image;
    image.Append(uint32_t(size - 1), data + 1);
    if (data[0] & 1) FixCheckValue(image);
    bool   variant = (data[0] & 2) != 0;
    String gameName("Games/");
    {
        PakFile pack;
        if (pack.OpenFromMemory(image, variant, &gameName, String("gam"), 0, nullptr)) ReadEverything(pack);
    }
    FILE* file = fopen(g_path.c_str(), "wb");
    if (!file) return 0;
    if (image.GetSize()) fwrite(image.GetData(), 1, image.GetSize(), file);
    fclose(file);
    {
        PakFile pack;
        String  plugins("plugins/");
        if (pack.Open(String(g_path.c_str()), variant, &gameName, String("gam"), data[0] >> 4, &plugins, data[0] & 4))
            ReadEverything(pack);
        pack.Validate(String(g_path.c_str()), variant, 0, true);
    }
    return 0;
}
