// Reads arbitrary bytes as an engine data file: nested sections, scalars, strings and
// compressed blocks, driven by the bytes themselves. Nothing may read outside the data.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/File.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = FuzzFolder::Get() + "/input.dat";
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return 0;
    fwrite(data, 1, size, out);
    fclose(out);

    File f;
    if (!f.OpenForRead(path.c_str())) return 0;
    uint8_t  scratch[256];
    String   text;
    uint32_t steps = 0;
    while (!f.IsAtEnd() && steps++ < 4096)
    {
        uint8_t op = 0;
        f.ReadUInt8(op);
        switch (op % 7)
        {
        case 0: f.BeginReadSection(); break;
        case 1: f.EndReadSection(); break;
        case 2: { uint32_t v; f.ReadUInt32(v); break; }
        case 3: f.ReadString(text); break;
        case 4: f.ReadCompressed(scratch, 1, sizeof(scratch)); break;
        case 5: f.ReadBytes(scratch, 1, op); break;
        default: { float v; f.ReadFloat(v); (void)f.GetSectionSize(); break; }
        }
    }
    while (f.GetSectionDepth()) f.EndReadSection();
    return 0;
}
