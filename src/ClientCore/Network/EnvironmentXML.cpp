/*
 * Converts players' environment variables to and from XML. Loading takes one element, finds the
 * player by its user id, and puts each readable child into that player with ready status. Writing
 * appends to the caller's buffer, with names and string values escaped and table items nested
 * inside their table's element. The reader accepts short and long attribute names, while the
 * writer produces only the short ones.
 */
#include "ClientCore/Network/EnvironmentXML.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLTextBuilder.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

namespace
{
// Appends as is, without escaping, so it is meant for fixed markup and formatted numbers; names
// and string values go through AppendEscaped.
void AppendText(Buffer& out, const char* text)
{
    if (text && *text) out.Append(uint32_t(std::strlen(text)), text);
}

// The characters that would end a value or an attribute early or start markup. The reader
// turns the entities back, so a saved "<" no longer loses the whole environment.
const XMLEscapeEntry kEntries[] = {
    {'&', "&amp;", 5},
    {'<', "&lt;", 4},
    {'>', "&gt;", 4},
    {'"', "&quot;", 6},
};
const XMLEscapeTable kEscapes(kEntries, sizeof(kEntries) / sizeof(kEntries[0]));

// Appends text escaped; a closing '<' or quote follows it.
void AppendEscaped(Buffer& out, const char* text, uint32_t length)
{
    if (!text || !length) return;
    XMLTextBuilder escaped;
    kEscapes.EscapeTo(text, length, escaped, true);
    out.Append(escaped.GetSize(), escaped.GetData());
}

// A star anywhere in the filter switches to wildcard matching; otherwise the whole name must be
// equal. A null filter here matches only an empty name.
bool Matches(const String& name, const char* filter)
{
    if (!filter) filter = "";
    if (std::strchr(filter, '*')) return name.MatchesWildcard(filter, 0, true);
    return name == filter;
}
} // namespace

// An empty attribute counts as missing, so an empty "t" beside a "type" of 2 gives 2. When both
// are filled, the first name wins.
const char* EnvironmentXML::GetAttribute(const XMLNode* element, const char* name, const char* otherName)
{
    if (!element) return nullptr;
    const char* value = element->GetAttributeValue(name);
    if (value && *value) return value;
    value = otherName ? element->GetAttributeValue(otherName) : nullptr;
    return value && *value ? value : nullptr;
}

// Returns the name and fills value only when the element and its type are recognised; otherwise
// value keeps what the caller passed in. Callers therefore start with a nil variable and test for
// nil afterwards. A boolean is true only for exactly "true" or "1".
String EnvironmentXML::ReadVariable(AIVariable& value, const XMLNode* element)
{
    if (!element || (element->GetName() != "V" && element->GetName() != "Var")) return String();
    const char* type = GetAttribute(element, "t", "type");
    const String& text = element->GetValue();
    // Empty text gives 0, and strtof stops at the first character that does not fit, so "12abc"
    // gives 12.
    if (type && (!std::strcmp(type, "1") || !std::strcmp(type, "NUMBER")))
        value.SetNumber(text.IsEmpty() ? 0.0f : std::strtof(text.Chars(), nullptr));
    else if (type && (!std::strcmp(type, "2") || !std::strcmp(type, "STRING")))
        value.SetString(text);
    else if (type && (!std::strcmp(type, "3") || !std::strcmp(type, "BOOLEAN")))
        value.SetBoolean(text == "true" || text == "1");
    const char* name = GetAttribute(element, "n", "name");
    return String(name ? name : "");
}

bool EnvironmentXML::ReadUserId(const XMLNode* element, uint32_t& userId)
{
    const char* text = GetAttribute(element, "i", "userId");
    // The null test must come first, as it keeps a missing attribute from reaching the String
    // constructor.
    return text && String(text).ToUnsigned(&userId);
}

// Returns false before touching anything when the id is missing or unreadable or the player is not
// in the game. After that it returns true even if some children were skipped.
bool EnvironmentXML::LoadPlayerEnvironment(const XMLNode* element, Game* game)
{
    if (!element || !game) return false;
    uint32_t userId = 0;
    if (!ReadUserId(element, userId)) return false;
    GamePlayer* player = game->GetPlayer(userId);
    if (!player) return false;
    const char* name = GetAttribute(element, "n", "name");
    player->SetEnvironmentName(String(name ? name : ""));
    if (element->GetChildCount() == 0)
    {
        // With no children the loop below would put nothing, so a nil placeholder carries the
        // ready status instead.
        AIVariable nil;
        player->PutEnvironmentVariable(String("__Dummy__"), nil, GamePlayer::kEnvironmentStatusReady);
        return true;
    }
    for (uint32_t i = 0; i < element->GetChildCount(); ++i)
    {
        AIVariable value;
        const String variableName = ReadVariable(value, element->GetChildAt(i));
        // Nil here means that ReadVariable did not recognise the child, which is then skipped
        // without stopping the load.
        if (!value.IsNil()) player->PutEnvironmentVariable(variableName, value, GamePlayer::kEnvironmentStatusReady);
        AIVariable::SetType(value, AIVariable::kTypeNil);
    }
    return true;
}

// Calls itself for table items, passing an empty name so that they carry no name attribute. A type
// without a case below still yields an element, just with no content.
void EnvironmentXML::WriteVariable(const AIVariable& value, const String& name, Buffer& out)
{
    out.Reserve(out.GetSize() + 100);
    char number[64];
    std::snprintf(number, sizeof(number), "<V t=\"%i\" ", int(value.GetType()));
    AppendText(out, number);
    if (!name.IsEmpty())
    {
        AppendText(out, "n=\"");
        AppendEscaped(out, name.Chars(), name.GetLength());
        AppendText(out, "\" ");
    }
    AppendText(out, ">");
    switch (value.GetType())
    {
    case AIVariable::kTypeNumber:
        // The longest float needs a sign, 39 digits, a point and six decimals, 47 characters, so
        // 64 is enough. Six decimals also limit precision: 0.0000001 is written as 0.000000.
        std::snprintf(number, sizeof(number), "%f", double(value.GetNumber()));
        AppendText(out, number);
        break;
    // The string size includes the terminator: "abc" has size 4 and 3 characters are written. The
    // zero test keeps the subtraction from wrapping.
    case AIVariable::kTypeString: AppendEscaped(out, value.GetStringText(), value.GetStringSize() ? value.GetStringSize() - 1 : 0); break;
    case AIVariable::kTypeBoolean: AppendText(out, value.GetBoolean() ? "true" : "false"); break;
    case AIVariable::kTypeTable:
        if (const AIVariable::Table* table = value.GetTable())
            for (uint32_t i = 0; i < table->GetCount(); ++i) WriteVariable((*table)[i], String(), out);
        break;
    default: break;
    }
    AppendText(out, "</V>");
}

// A null filter writes every variable and is caught before Matches, where it would mean an empty
// name. The reserve of 100 bytes per variable is only an estimate.
bool EnvironmentXML::WriteEnvironmentFiltered(int32_t userId, const Variables& variables, const String& name, const char* filter, Buffer& out)
{
    out.Reserve(out.GetSize() + 100 * variables.GetCount());
    char head[32];
    // The fixed text takes 12 characters and the id at most 11, so 32 bytes hold it with the
    // terminator.
    std::snprintf(head, sizeof(head), "<VE i=\"%i\" n=\"", int(userId));
    AppendText(out, head);
    AppendEscaped(out, name.Chars(), name.GetLength());
    AppendText(out, "\">");
    for (uint32_t i = 0; i < variables.GetCount(); ++i)
        if (!filter || Matches(variables.GetKeyAt(i), filter)) WriteVariable(variables.GetValueAt(i), variables.GetKeyAt(i), out);
    AppendText(out, "</VE>");
    return true;
}

bool EnvironmentXML::WriteEnvironment(int32_t userId, const Variables& variables, const String& name, Buffer& out)
{
    return WriteEnvironmentFiltered(userId, variables, name, nullptr, out);
}
