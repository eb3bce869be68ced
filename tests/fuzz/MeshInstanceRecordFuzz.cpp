// Reads arbitrary bytes as a mesh instance record of a version taken from the first byte, with
// a small mesh ("m") and material ("mat") registered in the factory so that names resolve, then
// validates, builds the combined buffers, saves and copies the instance. Nothing may read
// outside the data, reserve more than the bytes justify or keep a reference it took.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both kept for the whole run, registered under their names.
    static GFXMesh*     mesh     = nullptr;
    static GFXMaterial* material = nullptr;
    static bool started = FuzzKernel::Start([](Kernel& kernel) {
        ResourceFactory* factory = kernel.GetResourceFactory();
        mesh = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String("m")));
        material = static_cast<GFXMaterial*>(factory->NewResource(kResourceTypeMaterial, String("mat")));
        if (!mesh || !material) return false;
        material->SetUseVertexColors(true);
        for (int s = 0; s < 2; ++s)
        {
            GFXVertexBuffer* buffer = nullptr;
            if (!GFXVertexBuffer::Create(s ? 9 : 1, 0, 3, buffer)) return false;
            GFXMeshSubset* subset = mesh->AddSubset();
            subset->SetVertexBuffer(buffer);
            buffer->Release();
        }
        return true;
    });
    if (!started || size < 1) return 0;
    static std::string path = FuzzFolder::Get() + "/record.bin";
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return 0;
    fwrite(data + 1, 1, size - 1, out);
    fclose(out);

    File file;
    if (!file.OpenForRead(path.c_str())) return 0;
    GFXMeshInstance* instance = new GFXMeshInstance();
    instance->Load(file, data[0]);
    for (uint32_t i = 0; i < 3; ++i) instance->GetSubsetVertexBuffer(i);
    instance->ValidateBuffers();
    GFXMeshInstance copy;
    copy.CopyFrom(instance);
    {
        File saved;
        if (saved.OpenForWrite((FuzzFolder::Get() + "/saved.bin").c_str())) instance->Save(saved);
    }
    delete instance;
    // Ours, and the copy's when the record named the mesh.
    if (mesh->GetRefCount() != 1u + (copy.GetMesh() == mesh ? 1u : 0u)) std::abort();
    return 0;
}
