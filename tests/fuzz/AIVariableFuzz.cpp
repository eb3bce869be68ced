// Reads arbitrary bytes as one script value inside a section, writes it, reads the written
// bytes back and writes again: both written forms must be equal, and nothing may read outside
// the data, nest without bound or leak. Files go to a folder of this process's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace
{
const std::string& Folder()
{
    static std::string folder = [] {
        std::string f = "/tmp/vek-aivariable-fuzz-" + std::to_string(getpid());
        mkdir(f.c_str(), 0700);
        return f;
    }();
    return folder;
}

bool WriteBytes(const std::string& path, const void* data, size_t size)
{
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    fwrite(data, 1, size, out);
    fclose(out);
    return true;
}

// The value read from a section at the start of the file.
void ReadValue(const std::string& path, AIVariable& v)
{
    File f;
    if (!f.OpenForRead(path.c_str())) return;
    if (!f.BeginReadSection()) return;
    AIVariable::Read(v, f);
    f.EndReadSection();
}

// The bytes of the value written into a section.
std::string WriteValue(const std::string& path, const AIVariable& v)
{
    {
        File f;
        if (!f.OpenForWrite(path.c_str(), true, 4096)) abort();
        f.BeginWriteSection();
        AIVariable::Write(v, f);
        f.EndWriteSection();
        if (!f.Close()) abort();
    }
    std::string bytes;
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) abort();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, n);
    fclose(in);
    return bytes;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = Folder() + "/input.bin";
    const std::string first = Folder() + "/first.bin";
    const std::string second = Folder() + "/second.bin";

    std::string framed;
    const uint32_t length = uint32_t(size);
    framed.append(reinterpret_cast<const char*>(&length), 4);
    framed.append(reinterpret_cast<const char*>(data), size);
    if (!WriteBytes(input, framed.data(), framed.size())) return 0;

    AIVariable value;
    ReadValue(input, value);
    const std::string written = WriteValue(first, value);
    AIVariable::SetType(value, AIVariable::kTypeNil);

    AIVariable again;
    ReadValue(first, again);
    const std::string rewritten = WriteValue(second, again);
    AIVariable::SetType(again, AIVariable::kTypeNil);

    if (written != rewritten) abort();
    return 0;
}
