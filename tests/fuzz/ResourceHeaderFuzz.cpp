// The 8-byte header at the start of every resource file, read from a file the input fills,
// then the body that follows read as a pixel map would (the smallest resource body).
#include <cstdint>
#include "EngineCore/Kernel/ResourceFileHeader.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        Log::SetEnabled(false);
        return FuzzFolder::Get() + "/resource.bin";
    }();
    if (size > 1 << 16) return 0;
    FuzzFolder::WriteFile("resource.bin", data, size);
    File file;
    if (!file.OpenForRead(path.c_str(), true, "")) return 0;
    uint8_t tagKind = 0, version = 0;
    if (ResourceFileHeader::Read(file, tagKind, version))
    {
        if (tagKind < 1 || tagKind > 3) __builtin_trap();
        uint32_t word = 0;
        uint16_t width = 0, height = 0;
        file.ReadUInt32(word).ReadUInt16(width).ReadUInt16(height);
    }
    file.Close();
    return 0;
}
