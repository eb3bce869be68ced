// Reads arbitrary bytes as a vertex buffer record, then runs the operations that read and write
// what a record leaves behind. An empty record is grown first, as the mesh instance loader grows
// a colour buffer to its subset's vertex count. Nothing may read or write outside the buffer's
// data, and the stride of a loaded buffer is always its format's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (buffer->Load(f))
    {
        if (buffer->GetStride() != GFXVertexBuffer::StrideOfFormat(buffer->GetFormat())) std::abort();
        // The input's last byte picks how far an empty buffer grows.
        if (buffer->GetVertexCount() == 0) buffer->Resize(1 + (size ? data[size - 1] % 32u : 0u));
    }
    if (buffer->GetVertexCount())
    {
        bool colour = false, transparency = false;
        buffer->AnalyzeColors(colour, transparency);
        buffer->LimitInfluences(2);
        // Every component the format has, written through a lock of the whole buffer.
        if (buffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0))
        {
            // Bytes of each component, in the component order.
            static const uint8_t kSizes[GFXVertexBuffer::kComponentCount] = {12, 12, 8, 8, 8, 4, 4, 4, 16};
            uint8_t* vertices = static_cast<uint8_t*>(buffer->GetLockPointer());
            for (uint32_t c = 0; c < GFXVertexBuffer::kComponentCount; ++c)
            {
                if (!buffer->HasComponent(c)) continue;
                uint8_t* last = vertices + size_t(buffer->GetVertexCount() - 1) * buffer->GetStride() + buffer->GetComponentOffset(c);
                std::memset(last, 0x7F, kSizes[c]);
            }
            buffer->Unlock();
        }
        GFXVertexBuffer* copy = nullptr;
        if (GFXVertexBuffer::Create(14, 0, buffer->GetVertexCount(), copy))
            copy->CopyVertices(buffer, 0, 0, buffer->GetVertexCount(), nullptr);
        if (copy) copy->Release();
    }
    buffer->Release();
    return 0;
}
