#pragma once
#include <cstdint>

class Renderer;

// The cover and letterbox settings laid over everything a user sees. It only stores them; the
// renderer reads them at every user's frame and does the drawing. Nothing in the player calls
// the setters, so a running game never shows a cover or bars. Owned by the renderer; frame
// thread only.
class RendererOverlay
{
public:
    // Cover modes: none, cover the finished frame; any other value skips the user's frame.
    static constexpr uint32_t kCoverNone  = 0;
    static constexpr uint32_t kCoverFrame = 1;
    // Letterbox modes: none, bars at the top and bottom, bars at the left and right; any
    // other value draws no bar.
    static constexpr uint32_t kLetterboxNone       = 0;
    static constexpr uint32_t kLetterboxTopBottom  = 1;
    static constexpr uint32_t kLetterboxLeftRight  = 2;

    RendererOverlay();
    ~RendererOverlay() {}
    RendererOverlay(const RendererOverlay&) = delete;
    RendererOverlay& operator=(const RendererOverlay&) = delete;

    void      SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    Renderer* GetRenderer() const { return m_renderer; }

    // The setters store what they are given, unchecked.
    bool SetCoverMode(uint32_t mode);
    bool SetCoverColor(uint32_t color);
    bool SetCoverOpacity(float opacity);
    bool SetLetterboxMode(uint32_t mode);
    // Hooks of the frame that have nothing to do here.
    bool Begin() { return true; }
    bool End() { return true; }
    bool Reset() { return true; }
    bool Update() { return true; }

    uint32_t GetCoverMode() const { return m_coverMode; }
    uint32_t GetLetterboxMode() const { return m_letterboxMode; }
    uint32_t GetCoverColor() const { return m_coverColor; }
    float    GetCoverOpacity() const { return m_coverOpacity; }

private:
    Renderer* m_renderer;
    uint32_t  m_coverMode;
    uint32_t  m_letterboxMode;
    uint32_t  m_coverColor; // 0xRRGGBBAA; its alpha is replaced by the opacity
    float     m_coverOpacity;
};
