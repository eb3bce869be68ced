#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

class GFXTexture;

// The shared description of a polygon trail (resource kind 20, "Trails/<name>.tra"): the
// ribbon's texture and colours, how often a point is laid and how long it lives.
//
// File after the resource header (version 1), little-endian, no sections: u32 flags, u16
// maximum point count, f32 point life, u8 middle key, f32 point interval, head, middle and tail
// colours (alpha, blue, green, red), f32 end width, String texture name (empty for none).
class GFXPolygonTrail : public Resource
{
public:
    static constexpr uint8_t kFileVersion = 1;

    enum Flag : uint32_t
    {
        kFlagAdditive           = 0x1,
        kFlagDrawing            = 0x2,
        kFlagStartAutomatically = 0x4,
    };

    static bool      Create(GFXPolygonTrail*& trail);
    static Resource* CreateResource();

    VEK_REFCOUNTED_RELEASE(GFXPolygonTrail)

    GFXPolygonTrail();
    ~GFXPolygonTrail() override;

    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;
    bool Load() override;
    bool Reload();
    bool Save() override;

    void        SetTexture(GFXTexture* texture);
    GFXTexture* GetTexture() const { return m_texture; }

    uint32_t GetFlags() const { return m_flags; }
    bool     HasFlag(uint32_t flag) const { return (m_flags & flag) != 0; }
    void     SetFlag(uint32_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }
    uint32_t GetHeadColor() const { return m_headColor; }
    void     SetHeadColor(uint32_t color) { m_headColor = color; }
    uint32_t GetMiddleColor() const { return m_middleColor; }
    void     SetMiddleColor(uint32_t color) { m_middleColor = color; }
    uint32_t GetTailColor() const { return m_tailColor; }
    void     SetTailColor(uint32_t color) { m_tailColor = color; }
    float    GetEndWidth() const { return m_endWidth; }
    void     SetEndWidth(float width) { m_endWidth = width; }
    float    GetPointInterval() const { return m_pointInterval; }
    void     SetPointInterval(float seconds) { m_pointInterval = seconds; }
    uint16_t GetMaxPointCount() const { return m_maxPointCount; }
    void     SetMaxPointCount(uint16_t count) { m_maxPointCount = count; }
    uint8_t  GetMiddleKey() const { return m_middleKey; }
    // Stored as truncated value x 255, without clamping (the low byte of it).
    void     SetMiddleKey(float value);
    float    GetPointLife() const { return m_pointLife; }
    void     SetPointLife(float seconds) { m_pointLife = seconds; }

private:
    uint32_t    m_flags;
    GFXTexture* m_texture;
    uint32_t    m_headColor;
    uint32_t    m_middleColor;
    uint32_t    m_tailColor;
    float       m_endWidth;
    float       m_pointInterval;
    uint16_t    m_maxPointCount;
    uint8_t     m_middleKey;
    float       m_pointLife;
};
