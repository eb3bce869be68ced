#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"

class GFXTexture;

// An animated texture (resource kind 17): textures played in order over a duration, so that
// whoever draws it asks which one to show at a time. Each frame holds one reference.
class GFXTextureClip : public Resource
{
public:
    static constexpr uint8_t kFileVersion = 2;

    // A new empty clip with one reference, or null after the out-of-memory error.
    static GFXTextureClip* CreateResource();

    VEK_REFCOUNTED_RELEASE(GFXTextureClip)

    GFXTextureClip();
    ~GFXTextureClip() override;

    // The frame to show at a time: the clip loops, a negative time counts back within the
    // loop, and a duration of (almost) 0 or a time that is not finite shows the first frame.
    // Null without frames.
    GFXTexture* GetFrameAtTime(float time) const;

    bool Load() override;
    bool Reload();
    bool Save() override;
    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;

    // Appends a frame, taking a reference of its own.
    bool        AddFrame(GFXTexture* texture);
    void        RemoveAllFrames();
    uint32_t    GetFrameCount() const { return m_frames.GetCount(); }
    GFXTexture* GetFrame(uint32_t index) const { return index < m_frames.GetCount() ? m_frames[index] : nullptr; }
    float       GetDuration() const { return m_duration; }
    void        SetDuration(float duration) { m_duration = duration; }

private:
    Array<GFXTexture*> m_frames;
    float              m_duration;
};
