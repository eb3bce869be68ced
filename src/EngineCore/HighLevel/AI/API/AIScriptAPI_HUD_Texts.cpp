/*
 * Lets Lua scripts set and read the text of labels, edits, checks and buttons, along with its
 * layout, fonts, icons and actions. Entries for the different kinds are thin wrappers over one
 * helper per property, which resolves the component and then calls an element setter or reads a
 * field. The cursor entries pass through a helper that also tests for an edit. Percentages become
 * fractions on the way in and percentages again on the way out. Actions are taken only from the
 * component's own tree, and are checked against it again before a script gets them back.
 */
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD_Operations.h"
#include "EngineCore/HighLevel/AI/API/ScriptTextView.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

// The hud package's texts of labels, edits, checks and buttons: the text and how it is drawn,
// fonts, icons, antialiasing and line counts; the edit's length, secure mode and cursor, the
// check's state, and the actions of buttons, checks and edits. No entry looks at the kind but
// the cursor's: every component carries these fields.
namespace HUDPackage
{
namespace
{
// ---- one implementation per property

void SetTextWith(Call& call, void (HUDElement::*setter)(const String&))
{
    // A text equal to the stored one changes nothing: the view is compared before any copy,
    // so a script that sets a score's text every frame asks for no memory.
    HUDElement* c = ComponentArgument(call);
    // Stops before the text argument is read, so a missing component costs nothing more.
    if (!c) return;
    // The view is a named local because the setter works on the String it presents; it has to live
    // until that call returns.
    const ScriptTextView text(call.GetText(1));
    (c->*setter)(text.Get());
}

void PutTextOf(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // Reads the stored text for all four kinds; a missing component looks like an empty text.
    call.PutString(c ? c->text.Chars() : "");
}

void SetAlignmentOf(Call& call)
{
    // Both alignment values are set in one call, so a script that wants to change just one must
    // pass the other again.
    if (HUDElement* c = ComponentArgument(call)) c->SetTextAlignment(ByteArgument(call, 1), ByteArgument(call, 2));
}

void PutAlignmentOf(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // Results come in the order in which the setter takes them, so they can be passed straight
    // back.
    call.PutUnsigned(c ? c->textAlignment[0] : 0);
    call.PutUnsigned(c ? c->textAlignment[1] : 0);
}

void SetDisplayRangeOf(Call& call)
{
    // Both ends are 16-bit values, which is why the getter's widest range ends at 0xFFFF.
    if (HUDElement* c = ComponentArgument(call)) c->SetTextDisplayRange(ShortArgument(call, 1), ShortArgument(call, 2));
}

void PutDisplayRangeOf(Call& call)
{
    // The whole text without a component.
    const HUDElement* c = ComponentArgument(call);
    call.PutUnsigned(c ? c->textDisplayRange[0] : 0);
    // 0xFFFF is 65535, the largest 16-bit value, and so serves as an end with no limit.
    call.PutUnsigned(c ? c->textDisplayRange[1] : 0xFFFF);
}

// An icon by the name at index: "" or none clears it. True when a texture was bound.
bool SetIcon(Call& call, int index, HUDElement* c, void (HUDElement::*setter)(GFXTexture*))
{
    const char* name = call.GetText(index);
    // The binding must come first in this chain: it is what clears the icon for an empty name.
    // Testing the name first would skip it and leave the old icon in place. The name tests then
    // turn a successful clearing into false.
    return BindNamedArgument<GFXTexture>(call, index, kResourceTypeTexture, c, setter) && name && *name;
}

// The cursor entries act on edits only.
HUDElement* EditArgument(Call& call)
{
    HUDElement* c = ComponentArgument(call);
    // Null stands for both a missing component and one of another kind, so the cursor entries
    // treat the two alike.
    return c && c->IsTextField() ? c : nullptr;
}

// An action slot keeps its action unless the argument names one of the component's tree.
void SetActionSlot(Call& call, uint32_t slot)
{
    HUDElement* c = ComponentArgument(call);
    // The tree is needed to look the action up, so a missing component has to end the call here.
    if (!c) return;
    // Nothing is written when no action is found, so this cannot empty a slot.
    // AddComponentEventHandler differs: there a failed lookup clears the handler.
    if (HUDAction* action = ActionOfTree(call, 1, c->tree)) c->actions[slot] = action;
}

void PutActionSlot(Call& call, uint32_t slot)
{
    // A slot keeps an action that was destroyed since: it is handed out only while it lives.
    const HUDElement* c      = ComponentArgument(call);
    // The pointer may be out of date, so it must not be followed before the tree has confirmed it.
    HUDAction*        action = c ? c->actions[slot] : nullptr;
    // The null test comes first and also covers a missing component, whose tree could not be read.
    // The registration test only asks the tree about the pointer, and the slot itself is left as
    // it is.
    PutAction(call, action && c->tree->IsActionRegistered(action) ? action : nullptr);
}
} // namespace

// ---------------------------------------------------------------- shared with the lists

void SetByteWith(Call& call, void (HUDElement::*setter)(uint8_t))
{
    // Takes an element method where SetByteOf takes a field, for bytes such as the text case and
    // direction that the element wants to set itself.
    if (HUDElement* c = ComponentArgument(call)) (c->*setter)(ByteArgument(call, 1));
}

// Percent of the line height or of the component's height, kept as fractions.
void SetPercentOf(Call& call, void (HUDElement::*setter)(float))
{
    // 5 is passed on as 0.05 and 150 as 1.5. No limit is applied here; any limit is up to the
    // element's setter.
    if (HUDElement* c = ComponentArgument(call)) (c->*setter)(call.GetNumber(1) * 0.01f);
}

void PutPercentOf(Call& call, float HUDElement::*field)
{
    const HUDElement* c = ComponentArgument(call);
    // The inverse of SetPercentOf: 0.05 answers 5. Both factors have to change together.
    call.PutNumber(c ? c->*field * 100.0f : 0.0f);
}

void SetFontOf(Call& call, void (HUDElement::*setter)(GFXFont*))
{
    HUDElement* c = ComponentArgument(call);
    // The setter is a parameter, so one body can bind a font to different properties of an
    // element. False without a component.
    call.PutBoolean(c && BindNamedArgument<GFXFont>(call, 1, kResourceTypeFont, c, setter));
}

void PutFontNameOf(Call& call)
{
    // The component's own font only, not the HUD's default one.
    const HUDElement* c = ComponentArgument(call);
    // An empty string can therefore mean that the component draws with the default font, not that
    // it has no text to draw.
    call.PutString(c && c->font ? c->font->GetName().Chars() : "");
}

// ---------------------------------------------------------------- texts and their settings

void SetLabelText(Call& call) { SetTextWith(call, &HUDElement::SetPlainText); }
void GetLabelText(Call& call) { PutTextOf(call); }
// Edits use SetText, the setter that applies the maximum length; labels, checks and buttons use
// SetPlainText.
void SetEditText(Call& call) { SetTextWith(call, &HUDElement::SetText); }
void GetEditText(Call& call) { PutTextOf(call); }
void SetCheckText(Call& call) { SetTextWith(call, &HUDElement::SetPlainText); }
void GetCheckText(Call& call) { PutTextOf(call); }
void SetButtonText(Call& call) { SetTextWith(call, &HUDElement::SetPlainText); }
void GetButtonText(Call& call) { PutTextOf(call); }
// The four kinds share the textHeight field and its setter, so a change to SetPercentOf or to the
// field reaches every one of them. The same holds for the two spacings below.
void SetLabelTextHeight(Call& call) { SetPercentOf(call, &HUDElement::SetTextHeight); }
void GetLabelTextHeight(Call& call) { PutPercentOf(call, &HUDElement::textHeight); }
void SetEditTextHeight(Call& call) { SetPercentOf(call, &HUDElement::SetTextHeight); }
void GetEditTextHeight(Call& call) { PutPercentOf(call, &HUDElement::textHeight); }
void SetCheckTextHeight(Call& call) { SetPercentOf(call, &HUDElement::SetTextHeight); }
void GetCheckTextHeight(Call& call) { PutPercentOf(call, &HUDElement::textHeight); }
void SetButtonTextHeight(Call& call) { SetPercentOf(call, &HUDElement::SetTextHeight); }
void GetButtonTextHeight(Call& call) { PutPercentOf(call, &HUDElement::textHeight); }
void SetLabelTextLetterSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetTextLetterSpacing); }
void GetLabelTextLetterSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLetterSpacing); }
void SetEditTextLetterSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetTextLetterSpacing); }
void GetEditTextLetterSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLetterSpacing); }
void SetCheckTextLetterSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetTextLetterSpacing); }
void GetCheckTextLetterSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLetterSpacing); }
void SetButtonTextLetterSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetTextLetterSpacing); }
void GetButtonTextLetterSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLetterSpacing); }
void SetLabelTextLineSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetTextLineSpacing); }
void GetLabelTextLineSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLineSpacing); }
void SetEditTextLineSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetTextLineSpacing); }
void GetEditTextLineSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLineSpacing); }
void SetCheckTextLineSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetTextLineSpacing); }
void GetCheckTextLineSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLineSpacing); }
void SetButtonTextLineSpacing(Call& call) { SetPercentOf(call, &HUDElement::SetTextLineSpacing); }
void GetButtonTextLineSpacing(Call& call) { PutPercentOf(call, &HUDElement::textLineSpacing); }
void SetLabelTextAlignment(Call& call) { SetAlignmentOf(call); }
void GetLabelTextAlignment(Call& call) { PutAlignmentOf(call); }
void SetEditTextAlignment(Call& call) { SetAlignmentOf(call); }
void GetEditTextAlignment(Call& call) { PutAlignmentOf(call); }
void SetCheckTextAlignment(Call& call) { SetAlignmentOf(call); }
void GetCheckTextAlignment(Call& call) { PutAlignmentOf(call); }
void SetButtonTextAlignment(Call& call) { SetAlignmentOf(call); }
void GetButtonTextAlignment(Call& call) { PutAlignmentOf(call); }
// Case, encoding and direction are written through element setters but read straight from their
// fields with PutByteOf, which answers 0 without a component.
void SetLabelTextCase(Call& call) { SetByteWith(call, &HUDElement::SetTextCase); }
void GetLabelTextCase(Call& call) { PutByteOf(call, &HUDElement::textCase, 0.0f); }
void SetEditTextCase(Call& call) { SetByteWith(call, &HUDElement::SetTextCase); }
void GetEditTextCase(Call& call) { PutByteOf(call, &HUDElement::textCase, 0.0f); }
void SetCheckTextCase(Call& call) { SetByteWith(call, &HUDElement::SetTextCase); }
void GetCheckTextCase(Call& call) { PutByteOf(call, &HUDElement::textCase, 0.0f); }
void SetButtonTextCase(Call& call) { SetByteWith(call, &HUDElement::SetTextCase); }
void GetButtonTextCase(Call& call) { PutByteOf(call, &HUDElement::textCase, 0.0f); }
void SetLabelTextEncoding(Call& call) { SetByteWith(call, &HUDElement::SetTextEncoding); }
void GetLabelTextEncoding(Call& call) { PutByteOf(call, &HUDElement::textEncoding, 0.0f); }
void SetEditTextEncoding(Call& call) { SetByteWith(call, &HUDElement::SetTextEncoding); }
void GetEditTextEncoding(Call& call) { PutByteOf(call, &HUDElement::textEncoding, 0.0f); }
void SetCheckTextEncoding(Call& call) { SetByteWith(call, &HUDElement::SetTextEncoding); }
void GetCheckTextEncoding(Call& call) { PutByteOf(call, &HUDElement::textEncoding, 0.0f); }
void SetButtonTextEncoding(Call& call) { SetByteWith(call, &HUDElement::SetTextEncoding); }
void GetButtonTextEncoding(Call& call) { PutByteOf(call, &HUDElement::textEncoding, 0.0f); }
void SetLabelTextDirection(Call& call) { SetByteWith(call, &HUDElement::SetTextDirection); }
void GetLabelTextDirection(Call& call) { PutByteOf(call, &HUDElement::textDirection, 0.0f); }
void SetEditTextDirection(Call& call) { SetByteWith(call, &HUDElement::SetTextDirection); }
void GetEditTextDirection(Call& call) { PutByteOf(call, &HUDElement::textDirection, 0.0f); }
void SetCheckTextDirection(Call& call) { SetByteWith(call, &HUDElement::SetTextDirection); }
void GetCheckTextDirection(Call& call) { PutByteOf(call, &HUDElement::textDirection, 0.0f); }
void SetButtonTextDirection(Call& call) { SetByteWith(call, &HUDElement::SetTextDirection); }
void GetButtonTextDirection(Call& call) { PutByteOf(call, &HUDElement::textDirection, 0.0f); }
void SetLabelTextDisplayRange(Call& call) { SetDisplayRangeOf(call); }
void GetLabelTextDisplayRange(Call& call) { PutDisplayRangeOf(call); }
void SetEditTextDisplayRange(Call& call) { SetDisplayRangeOf(call); }
void GetEditTextDisplayRange(Call& call) { PutDisplayRangeOf(call); }
// Setting takes a font name and answers whether the binding succeeded; reading gives the name of
// the bound font, or an empty string.
void SetLabelFont(Call& call) { SetFontOf(call, &HUDElement::SetFont); }
void GetLabelFontName(Call& call) { PutFontNameOf(call); }
void SetEditFont(Call& call) { SetFontOf(call, &HUDElement::SetFont); }
void GetEditFontName(Call& call) { PutFontNameOf(call); }
void SetCheckFont(Call& call) { SetFontOf(call, &HUDElement::SetFont); }
void GetCheckFontName(Call& call) { PutFontNameOf(call); }
void SetButtonFont(Call& call) { SetFontOf(call, &HUDElement::SetFont); }
void GetButtonFontName(Call& call) { PutFontNameOf(call); }

// ---------------------------------------------------------------- shared by every kind

void EnableTextAntialiasing(Call& call)
{
    // Uses the element's method for the change, while the query below reads the flag directly.
    if (HUDElement* c = ComponentArgument(call)) c->SetTextAntialiasing(call.GetBoolean(1));
}

void IsTextAntialiasingEnabled(Call& call) { PutFlagOf(call, HUDElement::kFlagAntialiasText); }

void GetTextTotalLineCount(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // The count comes from an element method, not from a stored field, and is 0 without a
    // component.
    call.PutUnsigned(c ? c->GetTextTotalLineCount() : 0);
}

// ---------------------------------------------------------------- icons

void SetLabelIcon(Call& call)
{
    // Clearing succeeds too.
    HUDElement* c = ComponentArgument(call);
    call.PutBoolean(c && BindNamedArgument<GFXTexture>(call, 1, kResourceTypeTexture, c, &HUDElement::SetLabelIcon));
}

void SetCheckIcons(Call& call)
{
    HUDElement* c = ComponentArgument(call);
    // Answers false at once, since SetIcon expects a component that exists.
    if (!c) return call.PutBoolean(false);
    // Both names are tried; a cleared icon counts as none found.
    const bool checked   = SetIcon(call, 1, c, &HUDElement::SetCheckCheckedIcon);
    // Kept in a separate variable on purpose: written directly into the || below, this call would
    // be skipped whenever the first icon was bound, and the second would keep its old texture.
    const bool unchecked = SetIcon(call, 2, c, &HUDElement::SetCheckUncheckedIcon);
    // A valid first name with an empty second one answers true and clears the second icon; two
    // empty names clear both and answer false.
    call.PutBoolean(checked || unchecked);
}

// ---------------------------------------------------------------- edits

void SetEditTextMaxLength(Call& call)
{
    // The text is not cut: the next SetText is.
    if (HUDElement* c = ComponentArgument(call)) c->SetTextMaxLength(ShortArgument(call, 1));
}

void GetEditTextMaxLength(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // 0 without a component; the limit is otherwise returned as stored, in the 16-bit range that
    // ShortArgument gives the setter.
    call.PutUnsigned(c ? c->textMaxLength : 0);
}

void SetEditSecure(Call& call)
{
    if (HUDElement* c = ComponentArgument(call)) c->SetEditSecure(call.GetBoolean(1));
}

void IsEditSecure(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // The same bit holds the clipping state of containers and the state of checks, so the answer
    // is about security only when the component is an edit.
    call.PutBoolean(c && (c->kindFlags & HUDElement::kKindFlagState));
}

void SetEditCursorPosition(Call& call)
{
    // In characters for a UTF-8 edit, in bytes otherwise.
    if (HUDElement* c = EditArgument(call)) c->SetEditCursorPosition(ShortArgument(call, 1), true);
}

void GetEditCursorPosition(Call& call)
{
    const HUDElement* c = EditArgument(call);
    // Passes the same true as the setter, so the position comes back in the same units and can be
    // given to SetEditCursorPosition unchanged. A component that is not an edit answers 0, like a
    // cursor at the start.
    call.PutUnsigned(c ? c->GetEditCursorPosition(true) : 0);
}

void GetEditTextBeforeCursor(Call& call)
{
    const HUDElement* c = EditArgument(call);
    if (!c) return call.PutString("");
    // The element returns a new String, kept in a local so that the characters and the length
    // below belong to the same text and stay valid during the call.
    const String before = c->GetEditTextBeforeCursor();
    // The length is passed explicitly, so the end of the text does not have to be found from its
    // characters.
    call.PutString(before.Chars(), before.GetLength());
}

void GetEditTextAfterCursor(Call& call)
{
    const HUDElement* c = EditArgument(call);
    if (!c) return call.PutString("");
    // The counterpart of the text before the cursor, split by the element at the same cursor; a
    // component that is not an edit has already answered an empty string.
    const String after = c->GetEditTextAfterCursor();
    call.PutString(after.Chars(), after.GetLength());
}

// ---------------------------------------------------------------- checks

void SetCheckState(Call& call)
{
    // Runs neither of the check's actions: a click does.
    if (HUDElement* c = ComponentArgument(call)) c->SetCheckState(call.GetBoolean(1));
}

void GetCheckState(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // Reads the shared state bit without testing the kind, just as IsEditSecure does.
    call.PutBoolean(c && (c->kindFlags & HUDElement::kKindFlagState));
}

// ---------------------------------------------------------------- actions

void SetButtonOnClickAction(Call& call) { SetActionSlot(call, 0); }

// Slots 0 and 1 are two separate actions of a button, so setting one leaves the other alone.
void SetButtonOnClickedAction(Call& call) { SetActionSlot(call, 1); }

// Checks reuse the button's two slots: 0 for becoming checked and 1 for becoming unchecked. The
// index has no meaning apart from the component's kind.
void SetCheckOnCheckedAction(Call& call) { SetActionSlot(call, 0); }

void SetCheckOnUncheckedAction(Call& call) { SetActionSlot(call, 1); }

// Edits use slot 1 for this action; slot 0 is not set by any edit entry here.
void SetEditOnChangedAction(Call& call) { SetActionSlot(call, 1); }

// Reads the slot that SetButtonOnClickAction writes; the two indexes must stay equal.
void GetButtonOnClickAction(Call& call) { PutActionSlot(call, 0); }

void GetButtonOnClickedAction(Call& call) { PutActionSlot(call, 1); }
} // namespace HUDPackage
