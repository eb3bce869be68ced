#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

// A cube-map resource (kind 21) that holds nothing on this platform: it is loaded, saved and
// referenced by name, and its file carries only the resource header.
class GFXTextureCube : public Resource
{
public:
    static constexpr uint8_t kFileVersion = 1;

    // A new cube with one reference, or null after the out-of-memory error.
    static GFXTextureCube* CreateResource();

    VEK_REFCOUNTED_RELEASE(GFXTextureCube)

    GFXTextureCube();

    bool Load() override;
    bool Save() override;
};
