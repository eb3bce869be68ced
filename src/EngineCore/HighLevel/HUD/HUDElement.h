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

    // ---- text ----
    enum : uint8_t { kEncodingASCII = 0, kEncodingUTF8 = 1 };
    enum : uint8_t { kAlignCenter = 0, kAlignLeft = 1, kAlignRight = 2, kAlignJustify = 3, kAlignTop = 4 };
    static constexpr uint16_t kNoCursor = 0xFFFF;
    // Bytes of the UTF-8 sequence a byte leads (1 to 6), 0 for a byte that leads none.
    static uint32_t GetUTF8SequenceLength(uint8_t lead);
    // Makes a dynamic font hold the glyphs of the whole text.
    void EnsureTextGlyphs();
    // The Edit's text: cut to textMaxLength bytes, the cursor at its end.
    void SetText(const String& value);
    // Label, Button and Check texts: no limit, the cursor stays.
    void SetPlainText(const String& value);
    void SetTextEncoding(uint8_t encoding);
    void SetListTextEncoding(uint8_t encoding);
    // One font field serves every text-bearing kind, the List's included.
    void SetFont(GFXFont* value);
    // Plain text settings: a change drops the layout cache (antialiasing does not).
    void SetTextHeight(float value);
    void SetTextLetterSpacing(float value);
    void SetTextLineSpacing(float value);
    void SetTextCase(uint8_t value);
    void SetTextDirection(uint8_t value);
    void SetTextAlignment(uint8_t horizontal, uint8_t vertical);
    void SetTextMaxLength(uint16_t value);
    void SetTextDisplayRange(uint16_t first, uint16_t last);
    void SetTextAntialiasing(bool on);
    // Lines of the text laid out in the component's box; 0 without font or text.
    uint32_t GetTextTotalLineCount() const;

    // ---- edit field ----
    // A cursor beyond the text (0xFFFF, or set before the text shrank) counts as none for
    // moves and deletions and as the end for insertions: edits never reach past the text.
    uint16_t GetEditCursorPosition(bool inCharacters) const;
    void     SetEditCursorPosition(uint16_t position, bool inCharacters);
    void     MoveEditCursorRight();
    void     MoveEditCursorLeft();
    void     InsertEditCharacter(uint8_t c);
    void     InsertEditText(const char* bytes, uint32_t count);
    void     DeleteEditCharacter();
    void     EraseEditCharacter();
    String   GetEditTextBeforeCursor() const;
    String   GetEditTextAfterCursor() const;
    void     SetEditSecure(bool secure);
    // The glyph index under a HUD point (the cursor position without font or text).
    uint16_t GetEditCursorIndexAtPoint(Vector2 hudPoint) const;

    // ---- list columns and rows ----
    // Cell setters ignore columns above this: cells beyond the column count are never drawn
    // or hit, and a script's huge column must not pad millions of entries.
    static constexpr uint32_t kMaxListCellColumn = 1023;
    int32_t AddListColumn();
    void    SetListColumnWidth(uint32_t column, float width);
    void    SetListColumnTextAlignment(uint32_t column, uint8_t horizontal, uint8_t vertical);
    // One byte of the column's alignment pair each, ignored for a column past the count.
    void    SetListColumnHAlignmentAt(uint32_t column, uint8_t alignment) { SetListColumnAlignment(column, 0, alignment); }
    void    SetListColumnVAlignmentAt(uint32_t column, uint8_t alignment) { SetListColumnAlignment(column, 1, alignment); }
    int32_t AddListItem(const String& text, GFXTexture* icon);
    void    SetListItemText(uint32_t row, uint32_t column, const String& value);
    void    SetListItemIcon(uint32_t row, uint32_t column, GFXTexture* texture);
    // The component must be registered in this list's tree; the one it replaces becomes
    // top-level.
    void    SetListItemChild(uint32_t row, uint32_t column, HUDElement* component);
    void    RemoveListItem(uint32_t row);
    void    RemoveAllListItems();
    void    ClearListCellsHolding(const HUDElement* component);
    // The cell (row, column) holding the component; false when none does.
    bool    FindListCell(const HUDElement* component, uint32_t& row, uint32_t& column) const;

    // ---- list options ----
    enum : uint8_t
    {
        kListFlagSingleSelection         = 0x02,
        kListFlagSmoothScrolling         = 0x04,
        kListFlagSelectionDisabled       = 0x08,
        kListFlagMouseWheel              = 0x10,
        kListFlagSingleSelectionNoToggle = 0x20,
        kListFlagFingerScrolling         = 0x40,
    };
    void EnableListSelection(bool on);
    void EnableListSingleSelection(bool on) { SetKindFlag(kListFlagSingleSelection, on); }
    void EnableListSmoothScrolling(bool on) { SetKindFlag(kListFlagSmoothScrolling, on); }
    void EnableListMouseWheelHandling(bool on) { SetKindFlag(kListFlagMouseWheel, on); }
    void EnableListSingleSelectionToggling(bool on) { SetKindFlag(kListFlagSingleSelectionNoToggle, !on); }
    void EnableListFingerScrolling(bool on) { SetKindFlag(kListFlagFingerScrolling, on); }
    void SetListFingerScrollingInertia(float seconds);
    void SetListItemsHeight(float value) { listItemsHeight = value; }
    void SetListItemsBackgroundColorOdd(uint32_t color) { listItemsBackgroundColorOdd = color; }
    void SetListItemsBackgroundColorEven(uint32_t color) { listItemsBackgroundColorEven = color; }
    void SetListItemsBackgroundColorSelected(uint32_t color) { listItemsBackgroundColorSelected = color; }
    void SetListItemsForegroundColorSelected(uint32_t color) { listItemsForegroundColorSelected = color; }
    void SetListTextLeftMargin(float value) { listTextLeftMargin = value; }
    void SetListTextRightMargin(float value) { listTextRightMargin = value; }
    void SetListIconsHeight(float value) { listIconsHeight = value; }
    // The shared text fields, without touching the layout cache.
    void SetListTextHeight(float value) { textHeight = value; }
    void SetListTextLetterSpacing(float value) { textLetterSpacing = value; }
    void SetListTextLineSpacing(float value) { textLineSpacing = value; }
    void SetListTextCase(uint8_t value) { textCase = value; }
    void SetListTextDirection(uint8_t value) { textDirection = value; }
    void SetListVerticalScrollBarWidth(float value) { listVerticalScrollBarWidth = value; }
    void SetListVerticalScrollBarArrowHeight(float value) { listVerticalScrollBarArrowHeight = value; }
    void SetListScrollBarBackgroundColor(uint32_t color) { listScrollBarBackgroundColor = color; }
    void SetListScrollBarForegroundColor(uint32_t color) { listScrollBarForegroundColor = color; }
    void SetListScrollBarArrowColor(uint32_t color) { listScrollBarArrowColor = color; }
    void SetListOnSelectionChangedAction(HUDAction* action) { actions[0] = action; }
    void SetListItemsBackgroundImage(GFXTexture* texture);
    void SetListItemsBackgroundImageSelected(GFXTexture* texture);
    void SetListScrollBarArrowImages(GFXTexture* top, GFXTexture* bottom);
    void SetListScrollBarBackgroundImages(GFXTexture* top, GFXTexture* middle, GFXTexture* bottom);
    void SetListScrollBarForegroundImages(GFXTexture* top, GFXTexture* middle, GFXTexture* bottom);
    // The scroll bar's slots one by one.
    void SetListScrollBarArrowTopTexture(GFXTexture* texture);
    void SetListScrollBarArrowBottomTexture(GFXTexture* texture);
    void SetListScrollBarBackgroundTopTexture(GFXTexture* texture);
    void SetListScrollBarBackgroundMiddleTexture(GFXTexture* texture);
    void SetListScrollBarBackgroundBottomTexture(GFXTexture* texture);
    void SetListScrollBarForegroundTopTexture(GFXTexture* texture);
    void SetListScrollBarForegroundMiddleTexture(GFXTexture* texture);
    void SetListScrollBarForegroundBottomTexture(GFXTexture* texture);

    // ---- selection ----
    bool     SetListItemSelected(uint32_t row, bool select);
    void     SelectAllListItems(bool select);
    bool     ToggleListItemSelection(uint32_t row);
    void     SetListItemSelectionEnabled(uint32_t row, bool enable);
    uint32_t GetListSelectedItemCount() const;
    int32_t  GetListSelectedItemAt(uint32_t n) const;

    // ---- scrolling and layout (input, hit tests and drawing share them) ----
    float   GetListVerticalScrollRange() const;
    float   SetListVerticalScroll(float s);
    void    ScrollListDown();
    void    ScrollListUp();
    void    SetListScrollSpeed(float speed) { listScrollSpeed = speed; }
    float   GetListScrollPos() const { return listScrollPos; }
    float   GetListScrollTarget() const { return listScrollTarget; }
    float   GetListScrollSpeed() const { return listScrollSpeed; }
    // Moves the shown position towards the target; at rest it does nothing.
    void    UpdateListScroll();
    int32_t GetListFirstVisibleItem(float* partOut) const;
    int32_t GetListLastVisibleItem(float* partOut) const;
    // Points of the list's unit box (x 0 left .. 1 right, y 0 bottom .. 1 top).
    Vector2 GetListItemsAreaMin() const;
    Vector2 GetListItemsAreaMax() const;
    Vector2 GetListScrollBottomArrowMin() const;
    Vector2 GetListScrollBottomArrowMax() const;
    Vector2 GetListScrollTrackMin() const;
    Vector2 GetListScrollTrackMax() const;
    Vector2 GetListScrollTopArrowMin() const;
    Vector2 GetListScrollTopArrowMax() const;
    Vector2 GetListScrollThumbMin() const;
    Vector2 GetListScrollThumbMax() const;
    // The cell's box in the list's own -1..1 space: where the row is drawn, hit and where
    // LocalToScreen places the cell's component.
    void    GetListCellBox(uint32_t row, uint32_t column, Vector2& lo, Vector2& hi) const;

    // Geometry. A is the tree's inverse aspect ratio.
    Vector2 GetOriginOffset() const;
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
    // Whether AddChild would take the child (which it also takes when already its child).
    bool CanTakeChild(const HUDElement* child) const;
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
    // Given by the tree at creation: command bytes name a component by address and serial.
    uint32_t      serial = 0;

private:
    void ApplyFocusRule();
    void SetKindFlag(uint8_t bit, bool on) { kindFlags = on ? uint8_t(kindFlags | bit) : uint8_t(kindFlags & ~bit); }
    // Byte 0 (horizontal) or 1 (vertical) of a column's alignment pair.
    void SetListColumnAlignment(uint32_t column, uint32_t which, uint8_t alignment);
    // The cursor when it stands inside the text (0 .. length), else false.
    bool HasCursorInText() const;
    // Lays the text out in the component's box; false without font, text or glyph string.
    bool LayOutText(Array<uint16_t, kMemoryTagHUD>& glyphs, uint32_t& count, uint32_t& breaks, Array<float, kMemoryTagHUD>* positions,
                    Array<float, kMemoryTagHUD>* widths) const;
    void MatchCorner(const HUDElement* other, Vector2 corner);
    bool CarryIntoContainerSpace(const HUDElement* other, Vector2 local, Vector2& out) const;
    uint32_t GetDepth() const;
    uint32_t GetSubtreeHeight() const;
};
