#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/HUD/HUDListColumn.h"
#include "EngineCore/HighLevel/HUD/HUDListItem.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

class GFXFont;
class GFXPixelMap;
class GFXRenderMap;
class GFXTexture;
class HUDAction;
class HUDTree;
class MOVMovie;

// One component of a user's HUD. Every kind is this one record; the kind byte decides which
// fields mean something. The tree creates, tags, sorts and destroys components; scripts,
// actions and templates write the fields without rules directly, the others go through the
// setters below.
//
// Coordinates: a component's own box spans -1..1 on both axes (y up); `position` and `size`
// are in its container's space, or in HUD space (-1..1 over the viewport) when top-level.
// Used by the frame thread only.
class HUDElement
{
public:
    enum : uint8_t
    {
        kKindUnknown   = 0,
        kKindContainer = 1,
        kKindButton    = 2,
        kKindList      = 3,
        kKindLabel     = 4,
        kKindPicture   = 5,
        kKindEdit      = 6,
        kKindTextField = kKindEdit,
        kKindMovie     = 7,
        kKindProgress  = 8,
        kKindVideo     = 10,
        kKindSlider    = 11,
        kKindRenderMap = 12,
        kKindPixelMap  = 14,
        kKindCheck     = 15,
    };
    enum : uint32_t
    {
        kFlagVisible         = 0x01,
        kFlagActive          = 0x02,
        kFlagFocusable       = 0x04,
        kFlagAspectInvariant = 0x08,
        kFlagAntialiasText   = 0x10,
        kFlagIgnoredByMouse  = 0x20,
        kFlagPixelSnapped    = 0x40,
    };
    enum : uint8_t
    {
        kOriginCenter = 0, kOriginLeft, kOriginRight, kOriginTop, kOriginBottom,
        kOriginTopLeft, kOriginTopRight, kOriginBottomLeft, kOriginBottomRight,
    };
    // Kind-specific bit of `kindFlags`: clip children (Container), checked (Check), secure (Edit).
    static constexpr uint8_t kKindFlagState = 0x02;
    static constexpr uint32_t kWaveModifierCount = 5;
    static constexpr uint32_t kEventHandlerCount = 8;

    struct WaveModifier
    {
        uint32_t type;
        float    base, amplitude, phase, frequency;
    };

    explicit HUDElement(uint8_t kind = kKindUnknown);
    ~HUDElement();
    HUDElement(const HUDElement&) = delete;
    HUDElement& operator=(const HUDElement&) = delete;

    // Sets the kind once, right after construction, with the kind's flags and storage.
    void SetType(uint8_t type);

    uint8_t       GetKind() const { return type; }
    bool          IsTextField() const { return type == kKindEdit; }
    bool          IsContainerKind() const { return type == kKindContainer || type == kKindList; }
    const String& GetText() const { return text; }
    void          SetText(const String& value) { text.Assign(value); }

    // Geometry. A is the tree's inverse aspect ratio.
    Vector2 GetOriginOffset() const;
    static Vector2 OriginOffset(uint8_t origin);
    float   GetAspectFactor(float inverseAspectRatio) const;
    Vector2 LocalToScreen(Vector2 local, float inverseAspectRatio) const;
    Vector2 ScreenToLocal(Vector2 hud, float inverseAspectRatio) const;

    // Moves this component so that its origin lies on the centre or a corner of `other`, or
    // gives it `other`'s width or height in HUD space. `other` must be registered in this
    // component's tree.
    void MatchScreenSpaceCenter(const HUDElement* other);
    void MatchScreenSpaceTopLeftCorner(const HUDElement* other);
    void MatchScreenSpaceTopRightCorner(const HUDElement* other);
    void MatchScreenSpaceBottomLeftCorner(const HUDElement* other);
    void MatchScreenSpaceBottomRightCorner(const HUDElement* other);
    void MatchScreenSpaceWidth(const HUDElement* other);
    void MatchScreenSpaceHeight(const HUDElement* other);

    // Corners of a slider's thumb in the slider's unit square, for a thickness ratio.
    Vector2 GetSliderThumbMin(float thickness) const;
    Vector2 GetSliderThumbMax(float thickness) const;

    // Setters with rules.
    void SetSize(float width, float height);
    void SetVisible(bool visible);
    void SetActive(bool active);
    void SetOpacity(uint8_t value);
    void SetZOrder(uint8_t value);
    void SetRotation(float radians);
    void SetContainerClipChildren(bool clip);
    void SetCheckState(bool checked);
    void SetOpacityWaveModifier(uint32_t waveType, float base, float amplitude, float phase, float frequency);

    // Counted resources: the held one is released, the new one referenced.
    void SetBackgroundImage(GFXTexture* texture);
    void SetLabelIcon(GFXTexture* texture);
    void SetCheckCheckedIcon(GFXTexture* texture);
    void SetCheckUncheckedIcon(GFXTexture* texture);
    void SetSliderThumbImage(GFXTexture* texture);
    void SetMovieClip(MOVMovie* clip);
    void SetRenderMap(GFXRenderMap* map);
    void SetPixelMap(GFXPixelMap* map);

    // Children of a Container or List. A child is refused when it is this component or one of
    // its ancestors, when it is not registered in this component's tree, or when it would nest
    // deeper than kMaxNestingDepth levels: layout, drawing and hit tests recurse over the chain.
    static constexpr uint32_t kMaxNestingDepth = 256;
    bool AddChild(HUDElement* child);
    bool RemoveChild(HUDElement* child);

    // The record. Defaults are the constructor's.
    uint32_t    sortIndex;
    uint32_t    flags;
    Vector2     position;
    Vector2     size;
    float       rotation;
    uint8_t     origin;
    uint8_t     type;
    uint8_t     opacity;
    uint8_t     fillMode;
    uint8_t     blendMode;
    uint8_t     shapeType;
    uint16_t    cursorPosition;
    float       shapeRoundRectangleCornerRadius;
    float       shapeEllipseMinAngle;
    float       shapeEllipseMaxAngle;
    String      text;
    GFXTexture* backgroundImage;
    GFXTexture* icon;
    GFXTexture* uncheckedIcon;
    HUDElement* container;
    HUDTree*    tree;
    Array<HUDElement*, kMemoryTagHUD> children;
    uint32_t    backgroundColor;
    uint32_t    foregroundColor;
    uint32_t    borderColor;
    MOVMovie*   movie;
    Vector2     backgroundImageUVOffset;
    Vector2     backgroundImageUVScale;
    uint8_t     backgroundImageAddressingMode[2];
    uint8_t     progressValue;
    uint8_t     progressType;
    uint8_t     textAlignment[2];
    int16_t     sliderRange[2];
    int16_t     sliderValue;
    float       listIconsHeight;
    float       textHeight;
    float       textLetterSpacing;
    float       textLineSpacing;
    float       listTextLeftMargin;
    float       listTextRightMargin;
    uint16_t    textDisplayRange[2];
    uint16_t    textMaxLength;
    uint8_t     textCase;
    uint8_t     zOrder;
    uint16_t    textSelection[2];
    GFXFont*    font;
    GFXTexture* listItemsBackgroundImage;
    uint32_t    listItemsBackgroundColorOdd;
    uint32_t    listItemsBackgroundColorEven;
    GFXTexture* listItemsBackgroundImageSelected;
    uint32_t    listItemsBackgroundColorSelected;
    uint32_t    listItemsForegroundColorSelected;
    float       listItemsHeight;
    Array<HUDListItem, kMemoryTagHUD>   listItems;
    Array<HUDListColumn, kMemoryTagHUD> listColumns;
    float       listScrollTarget;
    float       listScrollPos;
    float       listScrollSpeed;
    float       listVerticalScrollBarWidth;
    float       listVerticalScrollBarArrowHeight;
    GFXTexture* listScrollBarArrowImages[2];
    GFXTexture* listScrollBarBackgroundImages[3];
    GFXTexture* listScrollBarForegroundImages[3];
    float       listFingerScrollingInertia;
    uint8_t     kindFlags;
    uint8_t     textEncoding;
    uint8_t     textDirection;
    uint8_t     backgroundImageFilteringMode;
    uint32_t    listScrollBarBackgroundColor;
    uint32_t    listScrollBarForegroundColor;
    uint32_t    listScrollBarArrowColor;
    Timer       listScrollTimer;
    GFXRenderMap* renderMap;
    GFXPixelMap*  pixelMap;
    void*         textCache; // never filled by the player
    HUDAction*    actions[2];
    HUDAction*    eventHandlers[kEventHandlerCount];
    WaveModifier* waveModifiers[kWaveModifierCount];

private:
    void ApplyFocusRule();
    void RemoveAllListItems();
    void MatchCorner(const HUDElement* other, Vector2 corner);
    bool CarryIntoContainerSpace(const HUDElement* other, Vector2 local, Vector2& out) const;
    uint32_t GetDepth() const;
    uint32_t GetSubtreeHeight() const;
};
