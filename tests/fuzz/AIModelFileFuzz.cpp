// Loads arbitrary bytes as an AI model file (the first byte is the version, so every layout is
// reached), saves the model and loads the saved file again: no read may leave the data or
// trust a count, and the reloaded model must save to the same bytes. Files go to a folder of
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

AIModel* LoadModel()
{
    Resource* created = Kernel::GetInstance().GetResourceFactory()->CreateResource(kResourceTypeAIModel);
    if (!created) abort();
    AIModel* model = static_cast<AIModel*>(created);
    model->SetName(String("Fuzz"));
    model->Load();
    return model;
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

    AIModel* first = LoadModel();
    if (!first->Save()) abort();
    const std::string written = ReadAll(file);
    first->Release();

    AIModel* second = LoadModel();
    if (!second->Save()) abort();
    const std::string rewritten = ReadAll(file);
    second->Release();
    if (written != rewritten) abort();
    return 0;
}
