/*
 * Creates, edits, frees and writes out one name/value pair. Attributes made here come from the
 * heap, while parsed ones sit in an arena they hold a reference to, and Delete tells the two apart
 * by the arena pointer. Each setter first reports the change to that arena, then ends the text's
 * view before storing the new text.
 */
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include <new>
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLTextBuilder.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/LowLevel/Core/Memory.h"

XMLAttribute* XMLAttribute::Create(const char* name, const char* value)
{
    XMLAttribute* attribute = VEK_NEW(XMLAttribute, kMemoryTagXML);
    if (!attribute) return nullptr;
    attribute->m_name  = name;
    attribute->m_value = value;
    return attribute;
}

XMLAttribute* XMLAttribute::CreateOnHeap() { return VEK_NEW(XMLAttribute, kMemoryTagXML); }

void XMLAttribute::Delete(XMLAttribute*& attribute)
{
    if (!attribute) return;
    // The arena pointer is read out first because it is stored in the attribute itself. Release
    // comes last, giving back the reference taken when the parser made the attribute.
    if (XMLArena* arena = attribute->GetArena())
    {
        // The memory goes back with the arena's pages.
        attribute->~XMLAttribute();
        arena->Release();
    }
    else
        VEK_DELETE(attribute);
    attribute = nullptr;
}

void XMLAttribute::NoteChange()
{
    if (XMLArena* arena = GetArena()) arena->MarkChanged();
}

void XMLAttribute::Clear()
{
    NoteChange();
    DropViews();
    m_name.Empty();
    m_value.Empty();
}

void XMLAttribute::SetName(const String& name)
{
    NoteChange();
    // Setting a name to itself must stop here: DropView would empty a viewed m_name, and with it
    // the source of the assignment.
    if (&name == &m_name) return;
    DropView(m_name, kNameView);
    m_name = name;
}

void XMLAttribute::SetName(const char* name)
{
    NoteChange();
    // A text inside the viewed one stays readable: the arena keeps it.
    DropView(m_name, kNameView);
    m_name = name;
}

void XMLAttribute::SetValue(const String& value)
{
    NoteChange();
    if (&value == &m_value) return;
    DropView(m_value, kValueView);
    m_value = value;
}

void XMLAttribute::SetValue(const char* value)
{
    NoteChange();
    DropView(m_value, kValueView);
    m_value = value;
}

void XMLAttribute::Write(XMLWriteOptions& options, XMLTextBuilder& output) const
{
    if (IsEmpty() || !XMLNode::IsWritableName(m_name)) return;
    output.Add(m_name);
    if (m_value.IsEmpty())
    {
        output.Add("=\"\" ", 4);
        return;
    }
    output.Add('=');
    output.Add(options.quote);
    // The final true says the closing quote follows at once, so a value ending in a backslash,
    // such as C:\, is written as C:&#92; and cannot hide that quote from the parser.
    if (options.escape && options.escapeTable)
        options.escapeTable->EscapeTo(m_value.Chars(), m_value.GetLength(), output, true);
    else
        output.Add(m_value);
    output.Add(options.quote);
    output.Add(' ');
}

String XMLAttribute::ToString(XMLWriteOptions& options) const
{
    XMLTextBuilder text;
    Write(options, text);
    String result;
    text.CopyTo(result);
    return result;
}
