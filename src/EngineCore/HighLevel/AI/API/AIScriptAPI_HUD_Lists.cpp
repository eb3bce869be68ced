#include <cmath>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD_Operations.h"
#include "EngineCore/HighLevel/AI/API/ScriptTextView.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

// The hud package's lists: items, cells, columns, selection, the scroll position and the
// selection-changed action; item heights, colours and backgrounds, cell text settings, the
// scroll bar and the scrolling modes. No entry looks at the kind: every component carries the
// list state, which only a list shows.
namespace HUDPackage
{
namespace
{
// The item of the second argument, or the item count when there is none.
uint32_t ItemArgument(Call& call, const HUDElement* list)
{
    const uint32_t row = call.GetUnsigned(1);
    return row < list->listItems.GetCount() ? row : list->listItems.GetCount();
}

// Whether the cell of the item and column arguments is one the cell setters store: an item
// below the count and a column they keep (above kMaxListCellColumn they store nothing, so the
// answer is false).
bool IsStoredCell(Call& call, const HUDElement* list, uint32_t& row, uint32_t& column)
{
    row    = ItemArgument(call, list);
    column = call.GetUnsigned(2);
    return row < list->listItems.GetCount() && column <= HUDElement::kMaxListCellColumn;
}

// The text of a cell of the text, icon or child arrays; null past an array's end.
template <typename T>
const T* Cell(const HUDElement* list, uint32_t row, uint32_t column, Array<T, kMemoryTagHUD> HUDListItem::*cells)
{
    if (row >= list->listItems.GetCount()) return nullptr;
    const Array<T, kMemoryTagHUD>& array = list->listItems[row].*cells;
    return column < array.GetCount() ? &array[column] : nullptr;
}

void SetListFlag(Call& call, void (HUDElement::*enable)(bool))
{
    if (HUDElement* c = ComponentArgument(call)) (c->*enable)(call.GetBoolean(1));
}

void PutTextureName(Call& call, GFXTexture* HUDElement::*field)
{
    const HUDElement* c = ComponentArgument(call);
    call.PutString(c && c->*field ? (c->*field)->GetName().Chars() : "");
}

// A texture for a slot by name: "" or none clears it, a name not found keeps what the slot
// holds. The texture comes with a reference of its own, which the caller gives back once the
// slot took its own; found tells whether the name was empty or found.
GFXTexture* SlotTexture(const char* name, GFXTexture* held, bool& found)
{
    found = !name || !*name;
    if (found) return nullptr;
    Resource* resource = AIScriptAPI::RequestResource(kResourceTypeTexture, name);
    found              = resource != nullptr;
    if (!resource && held) held->AddRef();
    return resource ? static_cast<GFXTexture*>(resource) : held;
}

using TextureSetter = void (HUDElement::*)(GFXTexture*);

// The scroll bar's slots from the names at index 1 on, one after the other, each through its
// own setter; true when one name was empty or found.
template <uint32_t N>
bool SetScrollBarImages(Call& call, HUDElement* list, GFXTexture* (HUDElement::*slots)[N], const TextureSetter (&setters)[N])
{
    bool any = false;
    for (uint32_t i = 0; i < N; ++i)
    {
        bool        found   = false;
        GFXTexture* texture = SlotTexture(call.GetText(int(i) + 1), (list->*slots)[i], found);
        const TextureSetter setter = setters[i];
        (list->*setter)(texture);
        if (texture) texture->Release();
        any = any || found;
    }
    return any;
}

// An items' image slot from the name at index 1; no result, found or not.
void SetItemsImage(Call& call, GFXTexture* HUDElement::*slot, void (HUDElement::*setter)(GFXTexture*))
{
    HUDElement* list = ComponentArgument(call);
    if (!list) return;
    bool        found   = false;
    GFXTexture* texture = SlotTexture(call.GetText(1), list->*slot, found);
    (list->*setter)(texture);
    if (texture) texture->Release();
}

// A part of the scroll bar (track, thumb or arrows): false for an invalid handle.
template <uint32_t N>
void SetScrollBarPart(Call& call, GFXTexture* (HUDElement::*slots)[N], const TextureSetter (&setters)[N])
{
    HUDElement* list = ComponentArgument(call);
    call.PutBoolean(list && SetScrollBarImages(call, list, slots, setters));
}
} // namespace

// ---------------------------------------------------------------- items

void GetListItemCount(Call& call)
{
    const HUDElement* list = ComponentArgument(call);
    call.PutUnsigned(list ? list->listItems.GetCount() : 0);
}

void AddListItem(Call& call)
{
    HUDElement* list = ComponentArgument(call);
    if (!list) return call.PutNil();
    const ScriptTextView text(call.GetText(1));
    const int32_t        index = list->AddListItem(text.Get(), nullptr);
    if (index < 0) return call.PutNil();
    call.PutSigned(index);
}

void RemoveListItemAt(Call& call)
{
    // Each cell's component goes with its item, its handles cleared.
    if (HUDElement* list = ComponentArgument(call)) list->RemoveListItem(call.GetUnsigned(1));
}

void RemoveListAllItems(Call& call)
{
    if (HUDElement* list = ComponentArgument(call)) list->RemoveAllListItems();
}

void SelectListItemAt(Call& call)
{
    // Below a millionth (or not a number) names no item: -1 selects nothing, 0.5 item 0.
    HUDElement* list = ComponentArgument(call);
    if (list && call.GetNumber(1) + 0.000001f > 0.0f) list->SetListItemSelected(call.GetUnsigned(1), call.GetBoolean(2));
}

void EnableListItemSelectionAt(Call& call)
{
    if (HUDElement* list = ComponentArgument(call)) list->SetListItemSelectionEnabled(call.GetUnsigned(1), call.GetBoolean(2));
}

void SelectListAllItems(Call& call)
{
    if (HUDElement* list = ComponentArgument(call)) list->SelectAllListItems(call.GetBoolean(1));
}

// ---------------------------------------------------------------- cells

void GetListItemTextAt(Call& call)
{
    const HUDElement* list = ComponentArgument(call);
    const String*     text = list ? Cell(list, call.GetUnsigned(1), call.GetUnsigned(2), &HUDListItem::texts) : nullptr;
    if (text) call.PutString(text->Chars(), text->GetLength());
    else call.PutString("");
}

void GetListItemIconAt(Call& call)
{
    const HUDElement*  list = ComponentArgument(call);
    GFXTexture* const* icon = list ? Cell(list, call.GetUnsigned(1), call.GetUnsigned(2), &HUDListItem::icons) : nullptr;
    call.PutString(icon && *icon ? (*icon)->GetName().Chars() : "");
}

void GetListItemChildAt(Call&)
{
    // Reads its arguments and gives nothing: scripts reach a cell's component otherwise.
}

void SetListItemTextAt(Call& call)
{
    HUDElement* list = ComponentArgument(call);
    if (!list) return;
    const ScriptTextView text(call.GetText(3));
    list->SetListItemText(call.GetUnsigned(1), call.GetUnsigned(2), text.Get());
}

void SetListItemIconAt(Call& call)
{
    HUDElement* list = ComponentArgument(call);
    uint32_t    row = 0, column = 0;
    if (!list || !IsStoredCell(call, list, row, column)) return call.PutBoolean(false);
    const char* name = call.GetText(3);
    if (!name || !*name)
    {
        // Cleared, and still false.
        list->SetListItemIcon(row, column, nullptr);
        return call.PutBoolean(false);
    }
    call.PutBoolean(BindNamedResource<GFXTexture>(kResourceTypeTexture, name, [&](GFXTexture* t) { list->SetListItemIcon(row, column, t); }));
}

void SetListItemChildAt(Call& call)
{
    HUDElement* list = ComponentArgument(call);
    uint32_t    row = 0, column = 0;
    if (!list || !IsStoredCell(call, list, row, column)) return call.PutBoolean(false);
    HUDElement* child = ComponentArgument(call, 3);
    list->SetListItemChild(row, column, child);
    // A cell never names a component that is not the list's child: when the list's tree
    // refuses the child (another user's, the list itself or an ancestor, a list handle naming a
    // component that holds no children), the cell stays as it was.
    HUDElement* const* cell = Cell(list, row, column, &HUDListItem::children);
    call.PutBoolean((cell ? *cell : nullptr) == child);
}

// ---------------------------------------------------------------- columns

void GetListColumnCount(Call& call)
{
    const HUDElement* list = ComponentArgument(call);
    call.PutUnsigned(list ? list->listColumns.GetCount() : 0);
}

void AddListColumn(Call& call)
{
    HUDElement* list = ComponentArgument(call);
    call.PutSigned(list ? list->AddListColumn() : -1);
}

void RemoveListColumnAt(Call& call)
{
    // Columns are never removed; old scripts hear so.
    if (ComponentArgument(call)) Log::Error(kLogChannelScripting, "TODO");
}

void SetListColumnTextAlignmentAt(Call& call)
{
    HUDElement* list = ComponentArgument(call);
    if (!list) return;
    const uint32_t column = call.GetUnsigned(1);
    list->SetListColumnHAlignmentAt(column, ByteArgument(call, 2));
    list->SetListColumnVAlignmentAt(column, ByteArgument(call, 3));
}

void SetListColumnWidthAt(Call& call)
{
    // A column at or beyond the count is ignored.
    if (HUDElement* list = ComponentArgument(call)) list->SetListColumnWidth(call.GetUnsigned(1), call.GetNumber(2) * 0.01f);
}

void GetListColumnWidthAt(Call& call)
{
    const HUDElement* list   = ComponentArgument(call);
    const uint32_t    column = call.GetUnsigned(1);
    call.PutNumber(list && column < list->listColumns.GetCount() ? list->listColumns[column].width * 100.0f : 0.0f);
}

// ---------------------------------------------------------------- selection and scrolling

void EnableListSelection(Call& call) { SetListFlag(call, &HUDElement::EnableListSelection); }

void EnableListSingleSelection(Call& call) { SetListFlag(call, &HUDElement::EnableListSingleSelection); }

void EnableListSingleSelectionToggling(Call& call) { SetListFlag(call, &HUDElement::EnableListSingleSelectionToggling); }

void GetListSelectedItemCount(Call& call)
{
    const HUDElement* list = ComponentArgument(call);
    call.PutUnsigned(list ? list->GetListSelectedItemCount() : 0);
}

void GetListSelectedItemAt(Call& call)
{
    const HUDElement* list = ComponentArgument(call);
    call.PutSigned(list ? list->GetListSelectedItemAt(call.GetUnsigned(1)) : 0);
}

void SetListVerticalScrollPos(Call& call)
{
    // Percent of the scroll range.
    if (HUDElement* list = ComponentArgument(call)) list->SetListVerticalScroll(call.GetNumber(1) * list->GetListVerticalScrollRange() * 0.01f);
}

void GetListVerticalScrollPos(Call& call)
{
    // The position shown, which smooth scrolling brings to the target over the frames.
    const HUDElement* list  = ComponentArgument(call);
    const float       range = list ? list->GetListVerticalScrollRange() : 0.0f;
    call.PutNumber(std::fabs(range) < 0.000001f ? 0.0f : list->GetListScrollPos() / range * 100.0f);
}

void SetListOnSelectionChangedAction(Call& call)
{
    // An action that does not resolve, another user's among them, takes the list's away.
    if (HUDElement* list = ComponentArgument(call)) list->SetListOnSelectionChangedAction(ActionOfTree(call, 1, list->tree));
}

// ---------------------------------------------------------------- items' looks

void SetListItemsHeight(Call& call) { SetPercentOf(call, &HUDElement::SetListItemsHeight); }

void GetListItemsHeight(Call& call) { PutPercentOf(call, &HUDElement::listItemsHeight); }

void SetListItemsBackgroundImage(Call& call)
{
    SetItemsImage(call, &HUDElement::listItemsBackgroundImage, &HUDElement::SetListItemsBackgroundImage);
}

void GetListItemsBackgroundImageName(Call& call) { PutTextureName(call, &HUDElement::listItemsBackgroundImage); }

void SetListItemsBackgroundImageSelected(Call& call)
{
    SetItemsImage(call, &HUDElement::listItemsBackgroundImageSelected, &HUDElement::SetListItemsBackgroundImageSelected);
}

void GetListItemsBackgroundImageSelectedName(Call& call) { PutTextureName(call, &HUDElement::listItemsBackgroundImageSelected); }

void SetListItemsBackgroundColor(Call& call)
{
    // Odd and even items alike.
    HUDElement* list = ComponentArgument(call);
    if (!list) return;
    const uint32_t color = ColorArgument(call, 1);
    list->SetListItemsBackgroundColorOdd(color);
    list->SetListItemsBackgroundColorEven(color);
}

void SetListItemsBackgroundColorOdd(Call& call) { SetColorOf(call, &HUDElement::listItemsBackgroundColorOdd); }

void GetListItemsBackgroundColorOdd(Call& call) { PutColorOf(call, &HUDElement::listItemsBackgroundColorOdd); }

void SetListItemsBackgroundColorEven(Call& call) { SetColorOf(call, &HUDElement::listItemsBackgroundColorEven); }

void GetListItemsBackgroundColorEven(Call& call) { PutColorOf(call, &HUDElement::listItemsBackgroundColorEven); }

void SetListItemsBackgroundColorSelected(Call& call) { SetColorOf(call, &HUDElement::listItemsBackgroundColorSelected); }

void GetListItemsBackgroundColorSelected(Call& call) { PutColorOf(call, &HUDElement::listItemsBackgroundColorSelected); }

void SetListItemsForegroundColorSelected(Call& call) { SetColorOf(call, &HUDElement::listItemsForegroundColorSelected); }

void GetListItemsForegroundColorSelected(Call& call) { PutColorOf(call, &HUDElement::listItemsForegroundColorSelected); }

// ---------------------------------------------------------------- cells' text

void SetListTextLeftMargin(Call& call) { SetPercentOf(call, &HUDElement::SetListTextLeftMargin); }

void GetListTextLeftMargin(Call& call) { PutPercentOf(call, &HUDElement::listTextLeftMargin); }

void SetListTextRightMargin(Call& call) { SetPercentOf(call, &HUDElement::SetListTextRightMargin); }

void GetListTextRightMargin(Call& call) { PutPercentOf(call, &HUDElement::listTextRightMargin); }

void SetListTextHeight(Call& call) { SetPercentOf(call, &HUDElement::SetListTextHeight); }

void GetListTextHeight(Call& call) { PutPercentOf(call, &HUDElement::textHeight); }

void SetListTextLetterSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetListTextLetterSpacing); }

void GetListTextLetterSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLetterSpacing); }

void SetListTextLineSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetListTextLineSpacing); }

void GetListTextLineSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLineSpacing); }

void SetListTextFont(Call& call) { SetFontOf(call, &HUDElement::SetFont); }

void GetListTextFontName(Call& call) { PutFontNameOf(call); }

void SetListTextCase(Call& call) { SetByteWith(call, &HUDElement::SetListTextCase); }

void GetListTextCase(Call& call) { PutByteOf(call, &HUDElement::textCase, 0.0f); }

void SetListTextEncoding(Call& call) { SetByteWith(call, &HUDElement::SetListTextEncoding); }

void GetListTextEncoding(Call& call) { PutByteOf(call, &HUDElement::textEncoding, 0.0f); }

void SetListTextDirection(Call& call) { SetByteWith(call, &HUDElement::SetListTextDirection); }

void GetListTextDirection(Call& call) { PutByteOf(call, &HUDElement::textDirection, 0.0f); }

void SetListIconsHeight(Call& call) { SetPercentOf(call, &HUDElement::SetListIconsHeight); }

// ---------------------------------------------------------------- scrolling modes and the bar

void EnableListSmoothScrolling(Call& call) { SetListFlag(call, &HUDElement::EnableListSmoothScrolling); }

void EnableListFingerScrolling(Call& call) { SetListFlag(call, &HUDElement::EnableListFingerScrolling); }

void EnableListMouseWheelHandling(Call& call) { SetListFlag(call, &HUDElement::EnableListMouseWheelHandling); }

void SetListFingerScrollingInertia(Call& call)
{
    // Seconds from 0 to 9999, NaN 0.
    if (HUDElement* list = ComponentArgument(call)) list->SetListFingerScrollingInertia(call.GetNumber(1));
}

void GetListFingerScrollingInertia(Call& call)
{
    const HUDElement* list = ComponentArgument(call);
    call.PutNumber(list ? list->listFingerScrollingInertia : 0.0f);
}

void SetListVerticalScrollBarWidth(Call& call) { SetPercentOf(call, &HUDElement::SetListVerticalScrollBarWidth); }

void SetListVerticalScrollBarArrowHeight(Call& call) { SetPercentOf(call, &HUDElement::SetListVerticalScrollBarArrowHeight); }

void SetListScrollBarBackgroundColor(Call& call) { SetColorOf(call, &HUDElement::listScrollBarBackgroundColor); }

void SetListScrollBarForegroundColor(Call& call) { SetColorOf(call, &HUDElement::listScrollBarForegroundColor); }

void SetListScrollBarArrowColor(Call& call) { SetColorOf(call, &HUDElement::listScrollBarArrowColor); }

void SetListScrollBarBackgroundImages(Call& call)
{
    static constexpr TextureSetter setters[] = {&HUDElement::SetListScrollBarBackgroundTopTexture,
                                                &HUDElement::SetListScrollBarBackgroundMiddleTexture,
                                                &HUDElement::SetListScrollBarBackgroundBottomTexture};
    SetScrollBarPart(call, &HUDElement::listScrollBarBackgroundImages, setters);
}

void SetListScrollBarForegroundImages(Call& call)
{
    static constexpr TextureSetter setters[] = {&HUDElement::SetListScrollBarForegroundTopTexture,
                                                &HUDElement::SetListScrollBarForegroundMiddleTexture,
                                                &HUDElement::SetListScrollBarForegroundBottomTexture};
    SetScrollBarPart(call, &HUDElement::listScrollBarForegroundImages, setters);
}

void SetListScrollBarArrowImages(Call& call)
{
    static constexpr TextureSetter setters[] = {&HUDElement::SetListScrollBarArrowTopTexture,
                                                &HUDElement::SetListScrollBarArrowBottomTexture};
    SetScrollBarPart(call, &HUDElement::listScrollBarArrowImages, setters);
}
} // namespace HUDPackage
