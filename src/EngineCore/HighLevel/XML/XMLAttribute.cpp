#include "EngineCore/HighLevel/XML/XMLAttribute.h"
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

void XMLAttribute::Delete(XMLAttribute*& attribute)
{
    if (!attribute) return;
    VEK_DELETE(attribute);
    attribute = nullptr;
}

void XMLAttribute::Clear()
{
    m_name.Empty();
    m_value.Empty();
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
    if (options.escape && options.escapeTable)
        options.escapeTable->EscapeTo(m_value.GetText(), m_value.GetLength(), output);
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
