// Reads arbitrary bytes as a vertex buffer record, then runs the operations that read what a
// record leaves behind. Nothing may read or write outside the buffer's data.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = "/tmp/vek-vertex-record-fuzz-" + std::to_string(getpid());
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return 0;
    fwrite(data, 1, size, out);
    fclose(out);

    File f;
    if (!f.OpenForRead(path.c_str())) return 0;
    GFXVertexBuffer* buffer = nullptr;
    if (!GFXVertexBuffer::CreateEmpty(buffer)) return 0;
    if (buffer->Load(f) && buffer->GetVertexCount())
    {
        bool colour = false, transparency = false;
        buffer->AnalyzeColors(colour, transparency);
        buffer->LimitInfluences(2);
        GFXVertexBuffer* copy = nullptr;
        if (GFXVertexBuffer::Create(14, 0, buffer->GetVertexCount(), copy))
            copy->CopyVertices(buffer, 0, 0, buffer->GetVertexCount(), nullptr);
        if (copy) copy->Release();
    }
    buffer->Release();
    return 0;
}
