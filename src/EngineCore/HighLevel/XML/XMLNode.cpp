#include "EngineCore/HighLevel/XML/XMLNode.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include "EngineCore/HighLevel/XML/XMLTextBuilder.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
inline bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlankText(const String& text)
{
    const char* s = text.GetText();
    for (uint32_t i = 0, n = text.GetLength(); i < n; ++i)
        if (!IsLineBlank(s[i])) return false;
    return true;
}
}

// ---------------------------------------------------------------- construction

XMLNode::XMLNode() : m_flags(uint32_t(kXMLNodeElement) << kKindShift), m_parent(nullptr) {}

XMLNode::XMLNode(const char* name) : m_name(name), m_flags(uint32_t(kXMLNodeElement) << kKindShift), m_parent(nullptr) {}

XMLNode::~XMLNode() { Clear(); }

XMLNode* XMLNode::Create(const char* name, const char* value)
{
    XMLNode* node = VEK_NEW(XMLNode, kMemoryTagXML, name);
    if (node && value) node->m_value = value;
    return node;
}

void XMLNode::Delete(XMLNode*& node)
{
    if (!node) return;
    VEK_DELETE(node);
    node = nullptr;
}

void XMLNode::Clear()
{
    // Items are destroyed in order and the arrays emptied once, rather than removing the
    // first item again and again, which would move the rest of a large array every time.
    for (uint32_t i = 0; i < m_attributes.GetCount(); ++i) XMLAttribute::Delete(m_attributes[i]);
    m_attributes.RemoveAll(true);
    for (uint32_t i = 0; i < m_children.GetCount(); ++i) Delete(m_children[i]);
    m_children.RemoveAll(true);
}

void XMLNode::SetTextIfNotBlank(const String& text)
{
    if (IsBlankText(text)) m_value.Empty();
    else m_value.Assign(text);
}

// ---------------------------------------------------------------- queries

bool XMLNode::NameMatches(const String& own, const char* wanted)
{
    if (own.IsEmpty()) return !wanted || !*wanted;
    return wanted && own.EqualsCString(wanted);
}

XMLNode* XMLNode::GetChildAt(uint32_t index) const
{
    return index < m_children.GetCount() ? m_children[index] : nullptr;
}

XMLAttribute* XMLNode::GetAttributeAt(uint32_t index) const
{
    return index < m_attributes.GetCount() ? m_attributes[index] : nullptr;
}

XMLNode* XMLNode::GetLastChild() const
{
    uint32_t n = m_children.GetCount();
    return n ? m_children[n - 1] : nullptr;
}

int32_t XMLNode::IndexOfChild(const XMLNode* node) const
{
    if (!node) return -1;
    for (uint32_t i = 0; i < m_children.GetCount(); ++i)
        if (m_children[i] == node) return int32_t(i);
    return -1;
}

uint32_t XMLNode::CountDescendants() const
{
    uint32_t n = m_children.GetCount();
    for (uint32_t i = 0; i < m_children.GetCount(); ++i) n += m_children[i]->CountDescendants();
    return n;
}

XMLNode* XMLNode::FindChild(const char* name) const
{
    for (uint32_t i = 0; i < m_children.GetCount(); ++i)
        if (NameMatches(m_children[i]->m_name, name)) return m_children[i];
    return nullptr;
}

XMLNode* XMLNode::GetFirstChild(const char* name) const
{
    return name ? FindChild(name) : GetFirstChildNode();
}

XMLNode* XMLNode::GetNextSibling(const char* name) const
{
    if (!m_parent) return nullptr;
    int32_t index = m_parent->IndexOfChild(this);
    if (index < 0) return nullptr;
    for (uint32_t i = uint32_t(index) + 1; i < m_parent->m_children.GetCount(); ++i)
    {
        XMLNode* sibling = m_parent->m_children[i];
        if (!name || NameMatches(sibling->m_name, name)) return sibling;
    }
    return nullptr;
}

XMLNode* XMLNode::FindDescendant(const char* name) const
{
    for (uint32_t i = 0; i < m_children.GetCount(); ++i)
    {
        XMLNode* child = m_children[i];
        if (NameMatches(child->m_name, name)) return child;
        if (XMLNode* found = child->FindDescendant(name)) return found;
    }
    return nullptr;
}

uint32_t XMLNode::CountChildrenWithName(const char* name) const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_children.GetCount(); ++i)
        if (NameMatches(m_children[i]->m_name, name)) ++n;
    return n;
}

XMLNode::NodeArray* XMLNode::GetChildrenWithName(const char* name) const
{
    NodeArray* result = VEK_NEW(NodeArray, kMemoryTagXML);
    if (!result) return nullptr;
    for (uint32_t i = 0; i < m_children.GetCount(); ++i)
        if (NameMatches(m_children[i]->m_name, name)) result->Add(m_children[i]);
    return result;
}

XMLNode::AttributeArray* XMLNode::GetAttributesWithName(const char* name) const
{
    AttributeArray* result = VEK_NEW(AttributeArray, kMemoryTagXML);
    if (!result) return nullptr;
    for (uint32_t i = 0; i < m_attributes.GetCount(); ++i)
        if (NameMatches(m_attributes[i]->m_name, name)) result->Add(m_attributes[i]);
    return result;
}

XMLAttribute* XMLNode::FindAttribute(const char* name) const
{
    for (uint32_t i = 0; i < m_attributes.GetCount(); ++i)
        if (NameMatches(m_attributes[i]->m_name, name)) return m_attributes[i];
    return nullptr;
}

const char* XMLNode::GetAttributeValue(const char* name) const
{
    if (!name) return m_value.GetText();
    XMLAttribute* attribute = FindAttribute(name);
    return attribute ? attribute->m_value.GetText() : nullptr;
}

const char* XMLNode::GetAttributeValueAsFloat(const char* name, float* value) const
{
    const char* text = GetAttributeValue(name);
    if (value)
    {
        *value = 0.0f;
        if (text)
        {
            size_t length = std::strlen(text);
            String::ParseFloat(text, uint32_t(length < 16 ? length : 16), false, value);
        }
    }
    return text;
}

const char* XMLNode::GetAttributeValueAsInt(const char* name, int32_t* value) const
{
    const char* text = GetAttributeValue(name);
    if (value) *value = text ? std::atoi(text) : 0;
    return text;
}

const char* XMLNode::GetChildValue(const char* name) const
{
    XMLNode* child = FindChild(name);
    return child ? child->m_value.GetText() : nullptr;
}

XMLAttribute* XMLNode::FindChildAttribute(const char* childName, const char* attributeName) const
{
    XMLNode* child = FindChild(childName);
    return child ? child->FindAttribute(attributeName) : nullptr;
}

const char* XMLNode::GetChildAttributeValue(const char* childName, const char* attributeName) const
{
    XMLAttribute* attribute = FindChildAttribute(childName, attributeName);
    return attribute ? attribute->m_value.GetText() : nullptr;
}

// ---------------------------------------------------------------- changing the tree

void XMLNode::Adopt(XMLNode* node, uint32_t position)
{
    node->m_parent = this;
    node->m_flags  = (node->m_flags & ~kPositionMask) | (position & kPositionMask);
}

XMLNode* XMLNode::AppendChildNode(XMLNode* node)
{
    if (!node || !m_value.IsEmpty()) return nullptr;
    // A child that cannot be stored is refused whole: it keeps no parent it is not part of.
    if (m_children.Add(node) == NodeArray::kInvalidIndex) return nullptr;
    Adopt(node, m_children.GetCount() - 1);
    return node;
}

XMLNode* XMLNode::AppendChild(const char* name, const char* value)
{
    if (!m_value.IsEmpty()) return nullptr;
    XMLNode* node = Create(name, value);
    if (node && !AppendChildNode(node))
    {
        Delete(node);
        return nullptr;
    }
    return node;
}

XMLNode* XMLNode::InsertChildBefore(XMLNode* reference, XMLNode* node)
{
    if (!m_value.IsEmpty()) return nullptr;
    int32_t index = IndexOfChild(reference);
    if (index < 0) return AppendChildNode(node);
    if (!node || !m_children.InsertAt(uint32_t(index), node)) return nullptr;
    Adopt(node, reference->GetPosition());
    return node;
}

XMLNode* XMLNode::InsertChildAfter(XMLNode* reference, XMLNode* node)
{
    if (!m_value.IsEmpty()) return nullptr;
    int32_t index = IndexOfChild(reference);
    if (index < 0) return AppendChildNode(node);
    if (!node || !m_children.InsertAt(uint32_t(index) + 1, node)) return nullptr;
    Adopt(node, reference->GetPosition() + 1);
    return node;
}

XMLNode* XMLNode::ReplaceChild(XMLNode* oldNode, XMLNode* node)
{
    int32_t index = IndexOfChild(oldNode);
    if (index < 0) return AppendChildNode(node);
    if (!node)
    {
        m_children.RemoveAt(uint32_t(index));
        Delete(oldNode);
        return nullptr;
    }
    m_children[uint32_t(index)] = node;
    Adopt(node, uint32_t(index));
    Delete(oldNode);
    return node;
}

bool XMLNode::RemoveChild(XMLNode* node)
{
    int32_t index = IndexOfChild(node);
    if (index < 0) return false;
    m_children.RemoveAt(uint32_t(index));
    Delete(node);
    return true;
}

void XMLNode::RemoveChildAt(uint32_t index)
{
    if (index >= m_children.GetCount()) return;
    XMLNode* node = m_children[index];
    m_children.RemoveAt(index);
    Delete(node);
}

XMLNode* XMLNode::DetachChild(XMLNode* node)
{
    int32_t index = IndexOfChild(node);
    if (index < 0) return nullptr;
    m_children.RemoveAt(uint32_t(index));
    return node;
}

XMLAttribute* XMLNode::DetachAttribute(XMLAttribute* attribute)
{
    if (!attribute) return nullptr;
    uint32_t index = m_attributes.Find(attribute);
    if (index == AttributeArray::kInvalidIndex) return nullptr;
    m_attributes.RemoveAt(index);
    return attribute;
}

XMLAttribute* XMLNode::AppendAttribute(const char* name, const char* value)
{
    XMLAttribute* attribute = XMLAttribute::Create(name, value);
    if (attribute && m_attributes.Add(attribute) == AttributeArray::kInvalidIndex) XMLAttribute::Delete(attribute);
    return attribute;
}

XMLAttribute* XMLNode::SetAttribute(const char* name, const char* value)
{
    XMLAttribute* attribute = FindAttribute(name);
    if (!attribute) return AppendAttribute(name, value);
    attribute->m_value = value;
    return attribute;
}

XMLAttribute* XMLNode::SetAttributeFloat(const char* name, float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", double(value));
    return SetAttribute(name, text);
}

XMLAttribute* XMLNode::SetAttributeInt(const char* name, int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    return SetAttribute(name, text);
}

bool XMLNode::RemoveAttribute(XMLAttribute* attribute)
{
    if (!DetachAttribute(attribute)) return false;
    XMLAttribute::Delete(attribute);
    return true;
}

bool XMLNode::RemoveAttributeAt(uint32_t index)
{
    if (index >= m_attributes.GetCount()) return false;
    XMLAttribute* attribute = m_attributes[index];
    m_attributes.RemoveAt(index);
    XMLAttribute::Delete(attribute);
    return true;
}

// ---------------------------------------------------------------- copies

XMLNode* XMLNode::MakeCopy(const XMLNode& source) const
{
    XMLNode* copy = Create(nullptr);
    if (copy) copy->CopyFrom(source);
    return copy;
}

void XMLNode::CopyFrom(const XMLNode& source)
{
    if (&source == this) return;
    // Clearing this node would destroy a source that lies inside it: such a source is
    // copied aside first.
    for (const XMLNode* p = source.m_parent; p; p = p->m_parent)
    {
        if (p != this) continue;
        XMLNode* aside = MakeCopy(source);
        if (aside)
        {
            CopyFrom(*aside);
            Delete(aside);
        }
        return;
    }

    Clear();
    m_name.Assign(source.m_name);
    SetTextIfNotBlank(source.m_value);
    SetKind(source.GetKind());
    for (uint32_t i = 0; i < source.m_attributes.GetCount(); ++i)
        AppendAttribute(source.m_attributes[i]->m_name.GetText(), source.m_attributes[i]->m_value.GetText());
    for (uint32_t i = 0; i < source.m_children.GetCount(); ++i)
    {
        XMLNode* copy = MakeCopy(*source.m_children[i]);
        if (copy && !AppendChildNode(copy)) Delete(copy);
    }
}

XMLNode* XMLNode::AppendChildCopy(const XMLNode& source)
{
    if (!m_value.IsEmpty()) return nullptr;
    XMLNode* copy = MakeCopy(source);
    if (copy && !AppendChildNode(copy)) Delete(copy);
    return copy;
}

XMLNode* XMLNode::InsertChildCopyBefore(XMLNode* reference, const XMLNode& source)
{
    XMLNode* copy = MakeCopy(source);
    if (copy && !InsertChildBefore(reference, copy)) Delete(copy);
    return copy;
}

XMLNode* XMLNode::InsertChildCopyAfter(XMLNode* reference, const XMLNode& source)
{
    XMLNode* copy = MakeCopy(source);
    if (copy && !InsertChildAfter(reference, copy)) Delete(copy);
    return copy;
}

XMLNode* XMLNode::ReplaceChildWithCopy(XMLNode* oldNode, const XMLNode& source)
{
    XMLNode* copy = MakeCopy(source);
    if (copy && !ReplaceChild(oldNode, copy)) Delete(copy);
    return copy;
}

// ---------------------------------------------------------------- text

bool XMLNode::IsWritableName(const String& name)
{
    const char* s = name.GetText();
    for (uint32_t i = 0, n = name.GetLength(); i < n; ++i)
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c <= 32 || c == 127) return false;
        switch (c)
        {
        case '<': case '>': case '&': case '"': case '\'': case '=': case '/': case '?': case '!':
            return false;
        default:
            break;
        }
    }
    return true;
}

void XMLNode::Write(XMLWriteOptions& options, XMLTextBuilder& output) const
{
    XMLNodeKind kind = GetKind();
    bool named = kind != kXMLNodeDocument && kind != kXMLNodeComment && kind != kXMLNodeCData && kind != kXMLNodeDoctype;
    if (named && !IsWritableName(m_name)) return;

    if (options.indent) output.AddRepeated('\t', options.depth);
    switch (kind)
    {
    case kXMLNodeDocument:
        for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_children[i]->Write(options, output);
        return;
    case kXMLNodeProcessingInstruction:
        output.Add("<?", 2);
        output.Add(m_name);
        if (m_attributes.GetCount())
        {
            output.Add(' ');
            for (uint32_t i = 0; i < m_attributes.GetCount(); ++i) m_attributes[i]->Write(options, output);
        }
        output.Add("?>", 2);
        return;
    case kXMLNodeComment:
        output.Add("<!--", 4);
        output.Add(m_value);
        output.Add("-->", 3);
        return;
    case kXMLNodeCData:
        output.Add("<![CDATA[", 9);
        output.Add(m_value);
        output.Add("]]>", 3);
        return;
    case kXMLNodeDoctype:
        output.Add("<!DOCTYPE", 9);
        output.Add(m_value);
        output.Add('>');
        return;
    default:
        break;
    }

    output.Add('<');
    output.Add(m_name);
    if (m_attributes.GetCount())
    {
        output.Add(' ');
        for (uint32_t i = 0; i < m_attributes.GetCount(); ++i) m_attributes[i]->Write(options, output);
    }
    bool hasChildren = m_children.GetCount() != 0;
    if (m_value.IsEmpty() && !hasChildren)
    {
        output.Add("/>", 2);
        return;
    }
    output.Add('>');
    bool indented = options.indent && hasChildren;
    if (indented) options.depth++;
    for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_children[i]->Write(options, output);
    if (options.escape && options.escapeTable) options.escapeTable->EscapeTo(m_value.GetText(), m_value.GetLength(), output);
    else output.Add(m_value);
    if (indented)
    {
        output.Add("\r\n", 2);
        output.AddRepeated('\t', options.depth - 1);
    }
    output.Add("</", 2);
    output.Add(m_name);
    output.Add('>');
    if (indented) options.depth--;
}

String XMLNode::ToString(XMLWriteOptions& options) const
{
    XMLTextBuilder text;
    Write(options, text);
    String result;
    text.CopyTo(result);
    return result;
}

void XMLNode::WriteInner(XMLWriteOptions& options, XMLTextBuilder& output) const
{
    switch (GetKind())
    {
    case kXMLNodeDocument:
        for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_children[i]->WriteInner(options, output);
        return;
    case kXMLNodeCData:
        output.Add(m_value);
        return;
    case kXMLNodeElement:
        if (m_children.GetCount())
        {
            for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_children[i]->WriteInner(XMLWriteOptions::GetDefault(), output);
        }
        else if (options.escape && options.escapeTable)
            options.escapeTable->EscapeTo(m_value.GetText(), m_value.GetLength(), output);
        else
            output.Add(m_value);
        return;
    default:
        return;
    }
}

String XMLNode::GetInnerText(XMLWriteOptions& options) const
{
    XMLTextBuilder text;
    WriteInner(options, text);
    String result;
    text.CopyTo(result);
    return result;
}

String XMLNode::GetChildInnerText(const char* name, XMLWriteOptions& options) const
{
    XMLNode* child = FindChild(name);
    return child ? child->GetInnerText(options) : String();
}
