#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

class GFXTexture;

// A square texture the renderer draws a view into (resource kind 22): reflections, HUD
// render-map components, material maps. It owns its colour texture and, where the device
// takes one, a depth texture and the render-to-texture object over both. Its file holds
// only the size the game asked for; the images follow at the next resize.
class GFXRenderMap : public Resource
{
public:
    static constexpr uint8_t  kFileVersion    = 1;
    static constexpr uint16_t kDefaultRequest = 256;

    // A new map with one reference, or null after the out-of-memory error.
    static GFXRenderMap* CreateResource();

    VEK_REFCOUNTED_RELEASE(GFXRenderMap)

    GFXRenderMap();
    ~GFXRenderMap() override;

    bool Load() override;
    bool Save() override;

    void     SetRequestedWidth(uint16_t width) { m_requestedWidth = width; }
    void     SetRequestedHeight(uint16_t height) { m_requestedHeight = height; }
    uint16_t GetRequestedWidth() const { return m_requestedWidth; }
    uint16_t GetRequestedHeight() const { return m_requestedHeight; }
    uint32_t GetReservedWord() const { return m_reserved; }
    void     SetReservedWord(uint32_t word) { m_reserved = word; }

    // Gives the map square images of the largest power of two that fits both the size given
    // and the request. Only a missing colour image fails; a map without depth texture or
    // render-to-texture object works by copy.
    bool Resize(uint16_t width, uint16_t height);
    bool ResizeToRequested() { return Resize(m_requestedWidth, m_requestedHeight); }

    GFXTexture* GetColorTexture() const { return m_colorTexture; }
    GFXTexture* GetDepthTexture() const { return m_depthTexture; }
    uint32_t    GetRTTObject() const { return m_rttObject; }

private:
    void ReleaseRTTObject();

    uint32_t    m_reserved;
    uint16_t    m_requestedWidth;
    uint16_t    m_requestedHeight;
    GFXTexture* m_colorTexture;
    GFXTexture* m_depthTexture;
    uint32_t    m_rttObject;
};
