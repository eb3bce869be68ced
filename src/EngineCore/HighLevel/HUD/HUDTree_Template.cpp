/*
 * Builds a named copy of a HUD template inside a HUDTree and takes such a copy away again. Members
 * are registered under "prefix.name", and the passes share nothing but these tags: a later pass
 * looks a member up again instead of keeping its pointer. The order matters, since names can only
 * be resolved once their holders exist: components are made and filled, then linked to their
 * containers, then timers and actions are made, command texts compiled, handlers connected and the
 * start action called. Removal works from the prefix alone and needs no template.
 */
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

namespace
{
constexpr float kTwoPi = 6.2831855f;
// Names built for object arguments (prefix, full stop and name) fit this many characters.
constexpr uint32_t kMaxArgumentTagLength = 1023;
// Number payloads are read from at most this many characters.
constexpr uint32_t kMaxNumberLength = 16;
// Slots of HUDElement::eventHandlers (the event type less one).
constexpr uint32_t kSlotMouseEnter = 4, kSlotMouseLeave = 5, kSlotGainFocus = 6, kSlotLooseFocus = 7;

// Argument types as written in a command text, in the T place of "<T,L>". The two number types are
// handled alike. A type outside this list pushes nothing, but its payload is still stepped over,
// so the arguments after it are read correctly.
enum : uint32_t
{
    kArgNumber = 1, kArgString = 2, kArgBoolean = 3, kArgComponent = 4, kArgTimer = 5, kArgAction = 6, kArgNumber2 = 7, kArgRuntime = 8,
};

// "<prefix>.<name>" as a key of the tree's tag tables.
String MemberTag(const String& prefixDot, const String& name)
{
    String tag(prefixDot);
    tag.Append(name);
    return tag;
}

// A run of decimal digits from `at` (none gives 0); saturates instead of wrapping.
uint32_t ReadDigits(const char* s, uint32_t n, uint32_t& at)
{
    // Clamping after each digit is enough to keep the 64-bit sum from wrapping: the largest step
    // is 4294967295 * 10 + 9, far below its limit. Digits past the clamp are still consumed, so
    // `at` ends behind the whole run and the caller finds its delimiter next.
    uint64_t value = 0;
    while (at < n && s[at] >= '0' && s[at] <= '9')
    {
        value = value * 10 + uint32_t(s[at] - '0');
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
        ++at;
    }
    return uint32_t(value);
}

// The position of the next `c` at or after `at`, or n.
uint32_t FindChar(const char* s, uint32_t n, uint32_t at, char c)
{
    while (at < n && s[at] != c) ++at;
    return at;
}

// Pushes one argument of a command text; `payload` holds `length` characters.
void PushTextArgument(HUDTree& tree, HUDAction& action, uint32_t type, const char* payload, uint32_t length, const String& prefixDot)
{
    // The payload is not ended by a zero, as the next argument may follow it directly. Each case
    // therefore works from `length` or makes its own terminated copy.
    switch (type)
    {
    case kArgNumber:
    case kArgNumber2:
    {
        // Text that does not parse as a number pushes no argument at all, not a zero.
        float value = 0.0f;
        if (String::ParseFloat(payload, length < kMaxNumberLength ? length : kMaxNumberLength, false, &value)) action.PushNumberArgument(value);
        break;
    }
    case kArgString:
    {
        // The copy gives the payload its terminator. A text longer than 1023 characters is cut to
        // that length, which leaves the last byte of the buffer for the zero.
        char           text[kMaxArgumentTagLength + 1];
        const uint32_t kept = length < kMaxArgumentTagLength ? length : kMaxArgumentTagLength;
        std::memcpy(text, payload, kept);
        text[kept] = 0;
        action.PushStringArgument(text);
        break;
    }
    case kArgBoolean:
    {
        // Only leading digits count: "1" and "25" give true, while "0", an empty payload and a
        // word such as "true" give false.
        uint32_t at = 0;
        action.PushBooleanArgument(ReadDigits(payload, length, at) != 0);
        break;
    }
    case kArgComponent:
    case kArgTimer:
    case kArgAction:
    {
        // A name that does not fit the tag buffer names nothing.
        const void* member = nullptr;
        // The sum is made in 64 bits because a length near the 32-bit limit would wrap and pass
        // the test. With the prefix "menu." (5 characters) a name may have up to 1018, and the
        // terminator then lands on the last byte of the buffer.
        if (uint64_t(prefixDot.GetLength()) + length <= kMaxArgumentTagLength)
        {
            char tag[kMaxArgumentTagLength + 1];
            std::memcpy(tag, prefixDot.Chars(), prefixDot.GetLength());
            std::memcpy(tag + prefixDot.GetLength(), payload, length);
            tag[prefixDot.GetLength() + length] = 0;
            if (type == kArgComponent) member = tree.FindComponent(tag);
            else if (type == kArgTimer) member = tree.FindTimer(tag);
            else member = tree.FindAction(tag);
        }
        // Pushed even when the lookup found nothing; the argument is then null.
        action.PushObjectArgument(member);
        break;
    }
    case kArgRuntime:
    {
        uint32_t       at    = 0;
        const uint32_t index = ReadDigits(payload, length, at);
        // Clamped before the cast, which would otherwise turn 256 into 0 and so name a different
        // index.
        action.PushRuntimeArgument(uint8_t(index < 0xFF ? index : 0xFF));
        break;
    }
    default: break;
    }
}

// Compiles one command text ("<N>" then "<T,L>payload" arguments) onto the action. A malformed
// argument (no "<" where one must begin, no "," or ">", a payload past the end) ends the
// command there; nothing is read past the text.
void CompileCommandText(HUDTree& tree, HUDAction& action, const String& command, const String& prefixDot)
{
    // Traced on "<3><2,5>Hello<3,1>1", 19 characters: the command type is 3 and `at` moves to 3.
    // The first argument has type 2 and length 5, its payload starts at 8, and `at` moves to 13.
    // The second is a boolean with the payload "1" at 18, after which `at` equals n and the loop
    // ends.
    const char*    s  = command.Chars();
    const uint32_t n  = command.GetLength();
    uint32_t       at = 0;
    uint32_t       type = 0;
    bool           open = true;
    // A text that does not start with "<" keeps type 0 and gets no arguments, since the loop stops
    // at its first character. A missing ">" clears `open`: the command is still begun and ended,
    // but without arguments.
    if (n && s[0] == '<')
    {
        at   = 1;
        type = ReadDigits(s, n, at);
        at   = FindChar(s, n, at, '>');
        open = at < n;
        ++at;
    }
    // A type that no command byte can hold is no command.
    if (type > 0xFF || !action.BeginCommand(uint8_t(type))) return;
    // Whatever stops this loop, control reaches EndCommand, so a command that was begun is also
    // ended and keeps the arguments pushed so far.
    while (open && at < n)
    {
        if (s[at] != '<') break;
        ++at;
        const uint32_t argType = ReadDigits(s, n, at);
        at = FindChar(s, n, at, ',');
        if (at >= n) break;
        ++at;
        const uint32_t length = ReadDigits(s, n, at);
        at = FindChar(s, n, at, '>');
        if (at >= n) break;
        ++at;
        // Here `at` is at most n, so the subtraction cannot go below zero. Testing at + length
        // against n could wrap, because ReadDigits may return a length of 0xFFFFFFFF.
        if (length > n - at) break;
        PushTextArgument(tree, action, argType, s + at, length, prefixDot);
        // The step uses the stated length and does not search for the next "<", so a string
        // payload may itself contain "<", "," or ">".
        at += length;
    }
    action.EndCommand();
}

// Shared by the four kinds that show a single text. Lists have setters of their own and do not
// come through here.
void CopyTextSettings(HUDElement& c, const HUDTemplateComponent& r)
{
    c.SetTextHeight(r.textHeight);
    c.SetTextLetterSpacing(r.textLetterSpacing);
    c.SetTextLineSpacing(r.textLineSpacing);
    c.SetTextAlignment(r.textAlignment[0], r.textAlignment[1]);
    c.SetTextCase(r.textCase);
    c.SetTextEncoding(r.textEncoding);
    c.SetTextDirection(r.textDirection);
}

void CopyRecord(HUDElement& c, const HUDTemplateComponent& r)
{
    c.origin    = r.origin;
    c.position  = r.position;
    c.fillMode  = r.fillMode;
    c.blendMode = r.blendMode;
    c.shapeType = r.shapeType;
    c.shapeRoundRectangleCornerRadius = r.shapeRoundRectangleCornerRadius;
    c.backgroundColor = r.backgroundColor;
    c.foregroundColor = r.foregroundColor;
    c.borderColor     = r.borderColor;
    c.backgroundImageUVOffset = r.backgroundImageUVOffset;
    c.backgroundImageUVScale  = r.backgroundImageUVScale;
    c.backgroundImageAddressingMode[0] = r.backgroundImageAddressingMode[0];
    c.backgroundImageAddressingMode[1] = r.backgroundImageAddressingMode[1];
    // Angles of a turn or more keep their sign.
    c.rotation = std::fabs(r.rotation) < kTwoPi ? r.rotation : std::fmod(r.rotation, kTwoPi);
    c.SetSize(r.size.x, r.size.y);
    c.SetVisible((r.flags & HUDElement::kFlagVisible) != 0);
    c.SetActive((r.flags & HUDElement::kFlagActive) != 0);
    // Focusable stays as the kind set it.
    const uint32_t direct = HUDElement::kFlagAspectInvariant | HUDElement::kFlagAntialiasText | HUDElement::kFlagIgnoredByMouse | HUDElement::kFlagPixelSnapped;
    // Only the four bits in `direct` come from the record; the rest keep what the kind and the
    // setters above gave them. If `direct` were 0xF0, element flags 0x93 and record flags 0x6C
    // would give 0x63.
    c.flags = (c.flags & ~direct) | (r.flags & direct);
    c.SetOpacity(r.opacity);
    c.SetBackgroundImage(r.backgroundImage);
    c.SetZOrder(r.zOrder);

    switch (r.type)
    {
    case HUDElement::kKindButton:
        c.SetPlainText(r.text);
        CopyTextSettings(c, r);
        c.SetFont(r.font);
        break;
    case HUDElement::kKindLabel:
        c.SetPlainText(r.text);
        CopyTextSettings(c, r);
        c.SetFont(r.font);
        break;
    case HUDElement::kKindEdit:
        c.SetText(r.text);
        CopyTextSettings(c, r);
        c.SetFont(r.font);
        // Only the lowest bit of the stored value decides; other bits have no effect.
        c.SetEditSecure((r.editSecure & 1) != 0);
        break;
    case HUDElement::kKindCheck:
        // The stored state is not applied: a new Check starts unchecked.
        c.SetPlainText(r.text);
        CopyTextSettings(c, r);
        c.SetFont(r.font);
        c.SetCheckCheckedIcon(r.checkedIcon);
        c.SetCheckUncheckedIcon(r.uncheckedIcon);
        break;
    case HUDElement::kKindList:
        // A list takes the text settings through list setters, and its record's text and alignment
        // are not copied.
        c.SetListTextHeight(r.textHeight);
        c.SetListTextLetterSpacing(r.textLetterSpacing);
        c.SetListTextLineSpacing(r.textLineSpacing);
        c.SetListTextCase(r.textCase);
        c.SetListTextEncoding(r.textEncoding);
        c.SetListTextDirection(r.textDirection);
        c.SetFont(r.font);
        c.SetListTextLeftMargin(r.listTextLeftMargin);
        c.SetListTextRightMargin(r.listTextRightMargin);
        c.SetListItemsHeight(r.listItemsHeight);
        c.SetListVerticalScrollBarWidth(r.listVerticalScrollBarWidth);
        c.SetListVerticalScrollBarArrowHeight(r.listVerticalScrollBarArrowHeight);
        c.SetListItemsBackgroundColorOdd(r.listItemsBackgroundColorOdd);
        c.SetListItemsBackgroundColorEven(r.listItemsBackgroundColorEven);
        c.SetListItemsBackgroundColorSelected(r.listItemsBackgroundColorSelected);
        c.SetListItemsForegroundColorSelected(r.listItemsForegroundColorSelected);
        c.SetListScrollBarBackgroundColor(r.listScrollBarBackgroundColor);
        c.SetListScrollBarForegroundColor(r.listScrollBarForegroundColor);
        c.SetListScrollBarArrowColor(r.listScrollBarArrowColor);
        c.SetListItemsBackgroundImage(r.listItemsBackgroundImage);
        c.SetListItemsBackgroundImageSelected(r.listItemsBackgroundImageSelected);
        c.SetListScrollBarArrowImages(r.listScrollBarImages[HUDTemplateComponent::kScrollArrowTop],
                                      r.listScrollBarImages[HUDTemplateComponent::kScrollArrowBottom]);
        c.SetListScrollBarBackgroundImages(r.listScrollBarImages[HUDTemplateComponent::kScrollBackgroundTop],
                                           r.listScrollBarImages[HUDTemplateComponent::kScrollBackgroundMiddle],
                                           r.listScrollBarImages[HUDTemplateComponent::kScrollBackgroundBottom]);
        c.SetListScrollBarForegroundImages(r.listScrollBarImages[HUDTemplateComponent::kScrollForegroundTop],
                                           r.listScrollBarImages[HUDTemplateComponent::kScrollForegroundMiddle],
                                           r.listScrollBarImages[HUDTemplateComponent::kScrollForegroundBottom]);
        // The template stores "disabled" bits; the element's setters enable.
        c.EnableListSingleSelection((r.listFlags & HUDTemplateComponent::kListSingleSelection) != 0);
        c.EnableListSmoothScrolling((r.listFlags & HUDTemplateComponent::kListSmoothScrolling) != 0);
        // Compared with zero the other way round from its neighbours: a listFlags of 0 gives a
        // list with selection and toggling on, and single selection, smooth scrolling, wheel and
        // finger scrolling off.
        c.EnableListSelection((r.listFlags & HUDTemplateComponent::kListSelectionDisabled) == 0);
        c.EnableListMouseWheelHandling((r.listFlags & HUDTemplateComponent::kListMouseWheel) != 0);
        c.EnableListSingleSelectionToggling((r.listFlags & HUDTemplateComponent::kListTogglingDisabled) == 0);
        c.EnableListFingerScrolling((r.listFlags & HUDTemplateComponent::kListFingerScrolling) != 0);
        break;
    case HUDElement::kKindProgress:
        c.progressValue = r.progressValue;
        c.progressType  = r.progressType;
        break;
    case HUDElement::kKindSlider:
    {
        // Sliders keep their type in the field that progress bars use for theirs.
        c.progressType   = r.sliderType;
        c.sliderRange[0] = r.sliderRangeMin;
        c.sliderRange[1] = r.sliderRangeMax;
        // The upper bound is applied first and the lower one last. With a range of 0 to 100, a
        // stored 150 becomes 100. With a reversed range of 10 to 5, a stored 7 becomes 5 and then
        // 10, so the minimum wins.
        int16_t value    = r.sliderValue < r.sliderRangeMax ? r.sliderValue : r.sliderRangeMax;
        c.sliderValue    = value > r.sliderRangeMin ? value : r.sliderRangeMin;
        c.SetSliderThumbImage(r.thumbImage);
        break;
    }
    case HUDElement::kKindMovie: c.SetMovieClip(r.movie); break;
    case HUDElement::kKindRenderMap: c.SetRenderMap(r.renderMap); break;
    case HUDElement::kKindPixelMap: c.SetPixelMap(r.pixelMap); break;
    default: break;
    }
}
} // namespace

// Returns false only for a null template or prefix. A member that cannot be made or found is
// passed over, and the result is still true. The full stop is added here, so callers give the bare
// prefix.
bool HUDTree::NewTemplateInstance(const HUDTemplate* hudTemplate, const char* prefix)
{
    if (!hudTemplate || !prefix) return false;
    String prefixDot(prefix);
    prefixDot.AppendChar('.');
    const HUDTemplate::ComponentTable& components = hudTemplate->GetComponents();
    const HUDTemplate::ActionTable&    actions    = hudTemplate->GetActions();
    const HUDTemplate::TimerTable&     timers     = hudTemplate->GetTimers();

    // Components, unsorted until the one sort after they are linked; the registry sorted once
    // they are all made.
    m_sortingSuspended = true;
    // Both flags hold for the creation loop, but they end at different points: appending stops
    // before the registry is settled, while sorting stays suspended until the links are complete.
    m_appendComponents = true;
    for (uint32_t i = 0; i < components.GetCount(); ++i)
    {
        const String tag = MemberTag(prefixDot, components.GetKeyAt(i));
        // A null result means nothing is copied. The later passes go by tag, so they still reach
        // any element that holds this tag.
        if (HUDElement* c = NewComponent(components.GetValueAt(i)->type, tag.Chars())) CopyRecord(*c, *components.GetValueAt(i));
    }
    m_appendComponents = false;
    m_components.Settle();
    // The children leave the top-level list in one sweep once all are linked (one at a time,
    // each would search the list and move its tail).
    m_rootSweepDeferred = true;
    for (uint32_t i = 0; i < components.GetCount(); ++i)
    {
        const HUDTemplateComponent& r = *components.GetValueAt(i);
        // An element without a container name stays at the top level, and so does one whose
        // container cannot be found. The container's name gets the same prefix, so the lookup
        // stays among tags of this prefix.
        if (r.containerName.IsEmpty()) continue;
        HUDElement* container = FindComponent(MemberTag(prefixDot, r.containerName).Chars());
        HUDElement* child     = FindComponent(MemberTag(prefixDot, components.GetKeyAt(i)).Chars());
        if (container && child) container->AddChild(child);
    }
    m_rootSweepDeferred = false;
    // While the sweep was deferred, linked children stayed in the top-level list too. A set
    // container is what tells them from the true top-level elements.
    RemoveMembers(m_rootComponents, [](const HUDElement* c) { return c->container != nullptr; });
    m_sortingSuspended = false;
    // Runs after the links and the sweep, so the single sort works on the final parents and the
    // final top-level list.
    SortAll(true);

    // The stored period is scaled by 0.001, so 250 becomes 0.25.
    for (uint32_t i = 0; i < timers.GetCount(); ++i)
        if (HUDTimer* t = NewTimer(MemberTag(prefixDot, timers.GetKeyAt(i)).Chars())) t->period = float(timers.GetValueAt(i)->period) * 0.001f;
    // Actions are made empty first, because a command may name an action that comes later in the
    // table, or its own.
    for (uint32_t i = 0; i < actions.GetCount(); ++i) NewAction(MemberTag(prefixDot, actions.GetKeyAt(i)).Chars());

    // Commands once every member exists, so arguments naming members resolve. A tag that was
    // already in use resolves to its holder, whose commands are then appended to.
    for (uint32_t i = 0; i < actions.GetCount(); ++i)
    {
        HUDAction* a = FindAction(MemberTag(prefixDot, actions.GetKeyAt(i)));
        if (!a) continue;
        const Array<String, kMemoryTagHUD>& commands = actions.GetValueAt(i)->commands;
        for (uint32_t c = 0; c < commands.GetCount(); ++c) CompileCommandText(*this, *a, commands[c], prefixDot);
    }

    // Gives null when no action has the name. Below, an empty name leaves a slot as it is, whereas
    // a name that is not found sets the slot to null.
    auto find = [&](const String& name) { return FindAction(MemberTag(prefixDot, name)); };
    for (uint32_t i = 0; i < components.GetCount(); ++i)
    {
        HUDElement* c = FindComponent(MemberTag(prefixDot, components.GetKeyAt(i)).Chars());
        if (!c) continue;
        const HUDTemplateComponent& r = *components.GetValueAt(i);
        if (!r.gainFocusActionName.IsEmpty()) c->eventHandlers[kSlotGainFocus] = find(r.gainFocusActionName);
        if (!r.looseFocusActionName.IsEmpty()) c->eventHandlers[kSlotLooseFocus] = find(r.looseFocusActionName);
        if (!r.mouseEnterActionName.IsEmpty()) c->eventHandlers[kSlotMouseEnter] = find(r.mouseEnterActionName);
        if (!r.mouseLeaveActionName.IsEmpty()) c->eventHandlers[kSlotMouseLeave] = find(r.mouseLeaveActionName);
        // What actions[0] and actions[1] stand for depends on the kind. Edits and sliders use only
        // slot 1 here and lists only slot 0, while buttons and checks use both.
        switch (r.type)
        {
        case HUDElement::kKindButton:
            if (!r.onClickActionName.IsEmpty()) c->actions[0] = find(r.onClickActionName);
            if (!r.onClickedActionName.IsEmpty()) c->actions[1] = find(r.onClickedActionName);
            break;
        case HUDElement::kKindList:
            if (!r.onSelectionChangedActionName.IsEmpty()) c->actions[0] = find(r.onSelectionChangedActionName);
            break;
        case HUDElement::kKindEdit:
        case HUDElement::kKindSlider:
            if (!r.onChangedActionName.IsEmpty()) c->actions[1] = find(r.onChangedActionName);
            break;
        case HUDElement::kKindCheck:
            if (!r.onCheckedActionName.IsEmpty()) c->actions[0] = find(r.onCheckedActionName);
            if (!r.onUncheckedActionName.IsEmpty()) c->actions[1] = find(r.onUncheckedActionName);
            break;
        default: break;
        }
    }
    // There is no test for an empty name here: the lookup is then made for the prefix and its full
    // stop alone, and its result is stored.
    for (uint32_t i = 0; i < timers.GetCount(); ++i)
        if (HUDTimer* t = FindTimer(MemberTag(prefixDot, timers.GetKeyAt(i)).Chars())) t->tickAction = find(timers.GetValueAt(i)->tickActionName);

    // Last, so that the start action sees the whole instance.
    if (!hudTemplate->GetStartActionName().IsEmpty()) CallActionByTag(MemberTag(prefixDot, hudTemplate->GetStartActionName()).Chars());
    return true;
}

// The match includes the full stop: "menu" takes "menu.ok" and the nested "menu.sub.ok" but leaves
// "menu2.ok". Any member with such a tag goes, whether a template made it or not. `batch` is
// declared first and so outlives the arrays and all three destroy calls.
void HUDTree::DestroyTemplateInstance(const char* prefix)
{
    if (!prefix) return;
    // The instance's members go together, at the cost of one pass over each of the tree's
    // lists however many they are; their script handles in one walk.
    AIScriptHost::ReleaseBatch batch;
    String prefixDot(prefix);
    prefixDot.AppendChar('.');
    Array<HUDElement*, kMemoryTagHUD> components;
    Array<HUDAction*, kMemoryTagHUD>  actions;
    Array<HUDTimer*, kMemoryTagHUD>   timers;
    // The members are gathered before anything is destroyed, so these loops never walk a table
    // that is changing under them.
    for (uint32_t i = 0; i < m_componentTags.GetCount(); ++i)
        if (m_componentTags.GetKeyAt(i).StartsWith(prefixDot)) components.Add(m_componentTags.GetValueAt(i));
    // For actions and timers the tag entry alone is not enough: the pointer it holds must also be
    // registered, or it is left out.
    for (uint32_t i = 0; i < m_actionTags.GetCount(); ++i)
        if (m_actionTags.GetKeyAt(i).StartsWith(prefixDot) && IsActionRegistered(m_actionTags.GetValueAt(i)))
            actions.Add(m_actionTags.GetValueAt(i));
    for (uint32_t i = 0; i < m_timerTags.GetCount(); ++i)
        if (m_timerTags.GetKeyAt(i).StartsWith(prefixDot) && IsTimerRegistered(m_timerTags.GetValueAt(i)))
            timers.Add(m_timerTags.GetValueAt(i));

    // Components go before the actions because their handler slots point at them.
    DestroyComponents(components);
    // These two lists are put in address order before they are handed over; the component list is
    // passed in the order of the tag table.
    SortByAddress(actions);
    SortByAddress(timers);
    DestroyActions(actions.GetItems(), actions.GetCount());
    DestroyTimers(timers.GetItems(), timers.GetCount());
}
