/*
 * Reads and writes a resource file made of nothing but its header, so Load succeeds as soon as
 * OpenAndReadHeader accepts the file, and Save as soon as the header is written and the file
 * closes without failure.
 */
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

GFXTextureCube::GFXTextureCube() : Resource(kResourceTypeTextureCube) { AddFlags(kFlagSaveable); }

GFXTextureCube* GFXTextureCube::CreateResource()
{
    GFXTextureCube* cube = VEK_NEW(GFXTextureCube, kMemoryTagTextures);
    if (!cube) Log::Error(kLogChannelNone, "Not enough memory to allocate texture cube.");
    return cube;
}

bool GFXTextureCube::Load()
{
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion)) return false;
    file.Close();
    return true;
}

bool GFXTextureCube::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    return file.Close();
}
