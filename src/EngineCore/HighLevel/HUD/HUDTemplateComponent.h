#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

class GFXFont;
class GFXPixelMap;
class GFXRenderMap;
class GFXTexture;
class MOVMovie;

// One component of a HUD template, as its file describes it. Every kind uses this one record;
// the kind byte decides which fields mean something. Resources are counted references (null
// for none) that the owning template releases; action names are resolved only when the
// template is instantiated. Zeroed when created, then `type` set.
struct HUDTemplateComponent
{
    // The scroll bar images, in the order the file stores them.
    enum : uint32_t
    {
        kScrollArrowTop = 0, kScrollArrowBottom, kScrollBackgroundTop, kScrollBackgroundMiddle, kScrollBackgroundBottom,
        kScrollForegroundTop, kScrollForegroundMiddle, kScrollForegroundBottom, kScrollImageCount,
    };
    // `listFlags` bits.
    enum : uint8_t
    {
        kListSingleSelection = 0x01, kListSmoothScrolling = 0x02, kListSelectionDisabled = 0x04,
        kListMouseWheel = 0x08, kListTogglingDisabled = 0x10, kListFingerScrolling = 0x20,
    };

    // Common part.
    String      containerName; // a component of the same template; empty for a top-level one
    uint8_t     type = 0, origin = 0, opacity = 0, fillMode = 0, blendMode = 0, shapeType = 0, zOrder = 0;
    uint32_t    flags = 0;     // the element's flags (bit 2, focusable, is the kind's)
    Vector2     position{0.0f, 0.0f}, size{0.0f, 0.0f};
    float       rotation = 0.0f;
    float       shapeRoundRectangleCornerRadius = 0.0f;
    uint32_t    backgroundColor = 0, foregroundColor = 0, borderColor = 0;
    GFXTexture* backgroundImage = nullptr;
    Vector2     backgroundImageUVOffset{0.0f, 0.0f}, backgroundImageUVScale{0.0f, 0.0f};
    uint8_t     backgroundImageAddressingMode[2] = {0, 0};

    // Text settings of Label, Button, Edit, Check and List (the List has no text or alignment).
    String   text;
    float    textHeight = 0.0f, textLetterSpacing = 0.0f, textLineSpacing = 0.0f;
    uint8_t  textCase = 0, textEncoding = 0, textDirection = 0, textAlignment[2] = {0, 0};
    GFXFont* font = nullptr;

    // Kind parts.
    uint8_t     editSecure = 0;
    uint8_t     checkState = 0; // kept and saved; instantiation starts a Check unchecked
    GFXTexture* checkedIcon = nullptr;
    GFXTexture* uncheckedIcon = nullptr;
    String      onClickActionName, onClickedActionName;     // Button
    String      onChangedActionName;                         // Edit, Slider
    String      onCheckedActionName, onUncheckedActionName;  // Check
    String      onSelectionChangedActionName;                // List
    uint8_t     progressValue = 0, progressType = 0;
    uint8_t     sliderType = 0;
    int16_t     sliderValue = 0, sliderRangeMin = 0, sliderRangeMax = 0;
    GFXTexture* thumbImage = nullptr;
    MOVMovie*     movie = nullptr;
    GFXRenderMap* renderMap = nullptr;
    GFXPixelMap*  pixelMap = nullptr;
    uint8_t     listFlags = 0;
    float       listTextLeftMargin = 0.0f, listTextRightMargin = 0.0f;
    float       listItemsHeight = 0.0f;
    GFXTexture* listItemsBackgroundImage = nullptr;
    GFXTexture* listItemsBackgroundImageSelected = nullptr;
    uint32_t    listItemsBackgroundColorOdd = 0, listItemsBackgroundColorEven = 0;
    uint32_t    listItemsBackgroundColorSelected = 0, listItemsForegroundColorSelected = 0;
    uint32_t    listScrollBarBackgroundColor = 0, listScrollBarForegroundColor = 0, listScrollBarArrowColor = 0;
    GFXTexture* listScrollBarImages[kScrollImageCount] = {};
    float       listVerticalScrollBarWidth = 0.0f, listVerticalScrollBarArrowHeight = 0.0f;

    // The component's GainFocus, LooseFocus, MouseEnter and MouseLeave actions.
    String gainFocusActionName, looseFocusActionName, mouseEnterActionName, mouseLeaveActionName;
};
