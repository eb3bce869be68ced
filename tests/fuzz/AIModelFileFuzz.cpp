// Reads arbitrary bytes as an AI model file (the first byte is the version, so every layout is
// reached), writes the model and reads the written file again: no read may leave the data or
// trust a count, and the model read back must write the same bytes. Files go to a folder of
// this process's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const std::string& DataPath()
{
    static std::string path = [] {
        std::string root = "/tmp/vek-aimodel-fuzz-" + std::to_string(getpid());
        mkdir(root.c_str(), 0700);
        mkdir((root + "/Resources").c_str(), 0700);
        mkdir((root + "/Resources/AIModels").c_str(), 0700);
        return root + "/";
    }();
    return path;
}

std::string ReadAll(const std::string& path)
{
    std::string bytes;
    FILE*       in = fopen(path.c_str(), "rb");
    if (!in) return bytes;
    char   buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, n);
    fclose(in);
    return bytes;
}

// A model named like the file's model, filled from the file at path (the resource layer's
// own opening streams model files, which only slows the fuzzer down).
AIModel* LoadModel(const std::string& path)
{
    Resource* created = Kernel::GetInstance().GetResourceFactory()->CreateResource(kResourceTypeAIModel);
    if (!created) abort();
    AIModel* model = static_cast<AIModel*>(created);
    model->SetName(String("Fuzz"));
    File    file;
    uint8_t version = 0;
    if (file.OpenForRead(path.c_str()) && model->ReadHeader(file, version, AIModel::kFileVersion))
        model->ReadBody(file, version);
    return model;
}

// The model's file in the current version, as its save writes it.
std::string SaveModel(const AIModel* model, const std::string& path)
{
    {
        File file;
        if (!file.OpenForWrite(path.c_str(), true, 4096)) abort();
        file.WriteString(String("NcP")).WriteUInt8(AIModel::kFileVersion);
        model->WriteBody(file);
        if (!file.Close()) abort();
    }
    return ReadAll(path);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        Log::SetEnabled(false);
        if (!Kernel::GetInstance().Init(1)) abort();
        Kernel::GetInstance().SetDataPath(String(DataPath().c_str()));
        return true;
    }();
    (void)once;
    if (size > 65536) return 0;

    const std::string file = DataPath() + "Resources/AIModels/Fuzz.aim";
    FILE*             out  = fopen(file.c_str(), "wb");
    if (!out) return 0;
    const uint8_t header[7] = {3, 0, 0, 0, 'N', 'c', 'P'};
    fwrite(header, 1, sizeof(header), out);
    fwrite(data, 1, size, out);
    fclose(out);

    AIModel*          first   = LoadModel(file);
    const std::string written = SaveModel(first, DataPath() + "first.aim");
    first->Release();

    AIModel*          second    = LoadModel(DataPath() + "first.aim");
    const std::string rewritten = SaveModel(second, DataPath() + "second.aim");
    second->Release();
    if (written != rewritten) abort();
    return 0;
}
