#include "EngineCore/HighLevel/XML/XMLNode.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLParseOptions.h"
#include "EngineCore/HighLevel/XML/XMLParser.h"
#include "EngineCore/LowLevel/Core/ByteBlock.h"
#include "EngineCore/HighLevel/XML/XMLTextBuilder.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ShortBytes.h"

namespace
{
inline bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// IsLineBlank as a table, for the runs between tags: one load and one test per character.
struct BlankTable
{
    bool blank[256];
    constexpr BlankTable() : blank()
    {
        blank[static_cast<unsigned char>(' ')] = blank[static_cast<unsigned char>('\t')] = true;
        blank[static_cast<unsigned char>('\r')] = blank[static_cast<unsigned char>('\n')] = true;
    }
};
constexpr BlankTable kBlank;

inline const char* SkipLineBlanks(const char* p)
{
    while (kBlank.blank[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

bool IsBlankRange(const char* s, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (!IsLineBlank(s[i])) return false;
    return true;
}

bool IsBlankText(const String& text) { return IsBlankRange(text.Chars(), text.GetLength()); }
}

// ---------------------------------------------------------------- construction

XMLNode::XMLNode(const char* name)
    : m_name(name), m_flags(uint32_t(kXMLNodeElement) << kKindShift), m_views(0), m_parent(nullptr), m_arena(nullptr)
{
}

XMLNode::~XMLNode()
{
    DestroyItems();
    DropView(m_name, kNameView);
    DropView(m_value, kValueView);
}

XMLNode* XMLNode::Create(const char* name, const char* value)
{
    XMLNode* node = VEK_NEW(XMLNode, kMemoryTagXML, name);
    if (node && value) node->m_value = value;
    return node;
}

void XMLNode::Delete(XMLNode*& node)
{
    if (!node) return;
    if (XMLArena* arena = node->m_arena)
    {
        // The memory goes back with the arena's pages.
        node->~XMLNode();
        arena->Release();
    }
    else
        VEK_DELETE(node);
    node = nullptr;
}

void XMLNode::SetName(const char* name)
{
    NoteChange();
    // A text inside the viewed one stays readable: the arena keeps it.
    DropView(m_name, kNameView);
    m_name = name;
}

void XMLNode::SetName(const String& name)
{
    NoteChange();
    if (&name == &m_name) return;
    DropView(m_name, kNameView);
    m_name = name;
}

void XMLNode::SetValue(const char* value)
{
    NoteChange();
    DropView(m_value, kValueView);
    m_value = value;
}

void XMLNode::SetValue(const String& value)
{
    NoteChange();
    if (&value == &m_value) return;
    DropView(m_value, kValueView);
    m_value = value;
}

void XMLNode::MarkArenaChanged(XMLArena* arena) { arena->MarkChanged(); }

void XMLNode::Clear()
{
    NoteChange();
    DestroyItems();
}

void XMLNode::DestroyItems()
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
    NoteChange();
    if (&text == &m_value)
    {
        if (IsBlankText(m_value)) SetValue(static_cast<const char*>(nullptr));
        return;
    }
    DropView(m_value, kValueView);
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

uint32_t XMLNode::GetDepth() const
{
    uint32_t depth = 0;
    for (const XMLNode* p = this; p->m_parent; p = p->m_parent) ++depth;
    return depth;
}

uint32_t XMLNode::GetHeight() const
{
    uint32_t below = 0;
    for (uint32_t i = 0; i < m_children.GetCount(); ++i)
    {
        const uint32_t h = m_children[i]->GetHeight();
        if (h > below) below = h;
    }
    return below + 1;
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
    if (!name) return m_value.Chars();
    XMLAttribute* attribute = FindAttribute(name);
    return attribute ? attribute->m_value.Chars() : nullptr;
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
    return child ? child->m_value.Chars() : nullptr;
}

XMLAttribute* XMLNode::FindChildAttribute(const char* childName, const char* attributeName) const
{
    XMLNode* child = FindChild(childName);
    return child ? child->FindAttribute(attributeName) : nullptr;
}

const char* XMLNode::GetChildAttributeValue(const char* childName, const char* attributeName) const
{
    XMLAttribute* attribute = FindChildAttribute(childName, attributeName);
    return attribute ? attribute->m_value.Chars() : nullptr;
}

// ---------------------------------------------------------------- changing the tree

void XMLNode::Adopt(XMLNode* node, uint32_t position)
{
    node->m_parent = this;
    node->m_flags  = (node->m_flags & ~kPositionMask) | (position & kPositionMask);
}

XMLNode* XMLNode::AppendChildNode(XMLNode* node)
{
    NoteChange();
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
    NoteChange();
    if (!m_value.IsEmpty()) return nullptr;
    int32_t index = IndexOfChild(reference);
    if (index < 0) return AppendChildNode(node);
    if (!node || !m_children.InsertAt(uint32_t(index), node)) return nullptr;
    Adopt(node, reference->GetPosition());
    return node;
}

XMLNode* XMLNode::InsertChildAfter(XMLNode* reference, XMLNode* node)
{
    NoteChange();
    if (!m_value.IsEmpty()) return nullptr;
    int32_t index = IndexOfChild(reference);
    if (index < 0) return AppendChildNode(node);
    if (!node || !m_children.InsertAt(uint32_t(index) + 1, node)) return nullptr;
    Adopt(node, reference->GetPosition() + 1);
    return node;
}

XMLNode* XMLNode::InsertChildAt(uint32_t index, XMLNode* node)
{
    if (index == 0 && m_children.GetCount()) return InsertChildBefore(m_children[0], node);
    if (index < m_children.GetCount()) return InsertChildAfter(m_children[index], node);
    return AppendChildNode(node);
}

XMLNode* XMLNode::ReplaceChild(XMLNode* oldNode, XMLNode* node)
{
    NoteChange();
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
    NoteChange();
    int32_t index = IndexOfChild(node);
    if (index < 0) return false;
    m_children.RemoveAt(uint32_t(index));
    Delete(node);
    return true;
}

void XMLNode::RemoveChildAt(uint32_t index)
{
    NoteChange();
    if (index >= m_children.GetCount()) return;
    XMLNode* node = m_children[index];
    m_children.RemoveAt(index);
    Delete(node);
}

XMLNode* XMLNode::DetachChild(XMLNode* node)
{
    int32_t index = IndexOfChild(node);
    if (index < 0) return nullptr;
    NoteChange();
    m_children.RemoveAt(uint32_t(index));
    // The node leaves its tree holding the arena: that tree can no longer go with the pages.
    if (node->m_arena) MarkArenaChanged(node->m_arena);
    return node;
}

XMLAttribute* XMLNode::DetachAttribute(XMLAttribute* attribute)
{
    if (!attribute) return nullptr;
    uint32_t index = m_attributes.Find(attribute);
    if (index == AttributeArray::kInvalidIndex) return nullptr;
    NoteChange();
    m_attributes.RemoveAt(index);
    if (XMLArena* arena = attribute->GetArena()) MarkArenaChanged(arena);
    return attribute;
}

XMLAttribute* XMLNode::AppendAttribute(const char* name, const char* value)
{
    NoteChange();
    XMLAttribute* attribute = XMLAttribute::Create(name, value);
    if (attribute && m_attributes.Add(attribute) == AttributeArray::kInvalidIndex) XMLAttribute::Delete(attribute);
    return attribute;
}

XMLAttribute* XMLNode::SetAttribute(const char* name, const char* value)
{
    XMLAttribute* attribute = FindAttribute(name);
    if (!attribute) return AppendAttribute(name, value);
    attribute->SetValue(value);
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
    NoteChange();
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
    SetName(source.m_name);
    SetTextIfNotBlank(source.m_value);
    SetKind(source.GetKind());
    for (uint32_t i = 0; i < source.m_attributes.GetCount(); ++i)
        AppendAttribute(source.m_attributes[i]->m_name.Chars(), source.m_attributes[i]->m_value.Chars());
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

XMLNode* XMLNode::InsertChildCopyAt(uint32_t index, const XMLNode& source)
{
    if (!m_value.IsEmpty()) return nullptr;
    XMLNode* copy = MakeCopy(source);
    if (copy && !InsertChildAt(index, copy))
    {
        Delete(copy);
        return nullptr;
    }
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
    const char* s = name.Chars();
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
    // An element or instruction without a name ("</>") could not be read back either.
    if (named && (m_name.IsEmpty() || !IsWritableName(m_name))) return;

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
    // Unless a line break and an indent come first, the closing '<' follows the value at once.
    if (options.escape && options.escapeTable) options.escapeTable->EscapeTo(m_value.Chars(), m_value.GetLength(), output, !indented);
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
            options.escapeTable->EscapeTo(m_value.Chars(), m_value.GetLength(), output);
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

// ---------------------------------------------------------------- parse steps
//
// A tolerant reader, not a validating one: openers compare without regard to case, a
// backslash escapes quotes in attribute values and '<' in character data, and only the
// first error met is kept (XMLParseOptions::RecordError).

namespace
{
const char kBackslash = '\\';

// XMLParser::CompareN(p, opener, length, 0) == 0 inline: every comment and instruction tries
// a few openers, ignoring case.
inline bool StartsWithOpener(const char* p, const char* opener, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
    {
        unsigned char a = static_cast<unsigned char>(p[i]), b = static_cast<unsigned char>(opener[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
        if (!a) return true;
    }
    return true;
}

// The parser's stop sets as one table: bit k of a character's entry says that the character
// ends a span of kind k. The terminator ends every span. Scanning a span is then one load and
// one test per character, with no set to prepare per call.
enum ScanStop : uint8_t
{
    kStopTagName   = 1,  // " />\t\r\n": the end of a start tag's name
    kStopAttrName  = 2,  // " =": the end of an attribute's name
    kStopBareValue = 4,  // " >": the end of an unquoted value, or of an end tag's name
    kStopText      = 8,  // "<" and the backslash: character data
    kStopDouble    = 16, // '"' and the backslash: a value in double quotes
    kStopSingle    = 32, // "'" and the backslash: a value in single quotes
    kStopEntity    = 64, // '&': noted on the way through texts that are unescaped
};

struct ScanTable
{
    uint8_t stops[256];
    constexpr ScanTable() : stops()
    {
        const struct
        {
            const char* set;
            uint8_t     kind;
        } sets[] = {{" />\t\r\n", kStopTagName}, {" =", kStopAttrName}, {" >", kStopBareValue}, {"<\\", kStopText}, {"\"\\", kStopDouble}, {"'\\", kStopSingle}, {"&", kStopEntity}};
        for (const auto& s : sets)
            for (const char* c = s.set; *c; ++c) stops[static_cast<unsigned char>(*c)] |= s.kind;
        stops[0] = 0xFF;
    }
};
constexpr ScanTable kScan;

// The first character of text that ends a span of the given kind (or the terminator).
inline const char* ScanTo(const char* text, uint8_t kind)
{
    // Four characters a round; the terminator stops every kind, so nothing past it is read.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (;; p += 4)
    {
        if (kScan.stops[p[0]] & kind) return reinterpret_cast<const char*>(p);
        if (kScan.stops[p[1]] & kind) return reinterpret_cast<const char*>(p + 1);
        if (kScan.stops[p[2]] & kind) return reinterpret_cast<const char*>(p + 2);
        if (kScan.stops[p[3]] & kind) return reinterpret_cast<const char*>(p + 3);
    }
}

// The end of an escaped span from text: next(p) gives the first character at or after p that
// is the span's stop, '&', the backslash or the terminator. *entity is set when an '&' was
// passed, so that the span is not searched for one again.
template <typename Next>
inline const char* FindUnescapedBy(const char* text, bool* entity, Next next)
{
    const char* p = text;
    for (;;)
    {
        p = next(p);
        if (*p == '&')
        {
            *entity = true;
            ++p;
            continue;
        }
        if (*p != kBackslash) return p;
        if (!p[1]) return p + 1; // an escape character just before the end
        if (p[1] == '&') *entity = true; // escaped, yet still part of the copied text
        p += 2;
    }
}

// XMLParser::FindChar(text, c, escape) with the backslash as escape character, by table, for
// the characters of one of the escaped kinds.
inline const char* FindUnescaped(const char* text, uint8_t kind, bool* entity)
{
    const uint8_t stops = uint8_t(kind | kStopEntity);
    return FindUnescapedBy(text, entity, [stops](const char* p) { return ScanTo(p, stops); });
}

// FindUnescaped for a text in the copy a parse works in (XMLArena::BeginInPlace), whose
// padding lets it test sixteen characters at a time: stop is the kind's quote or '<'. Most
// values and texts end within one or two such blocks, where the table would take a round per
// character. Reads at most kInPlacePadding - 1 bytes past the copy's terminator.
inline const char* FindUnescapedInPlace(const char* text, char stop, bool* entity)
{
    static_assert(XMLArena::kInPlacePadding >= ByteBlock::kSize, "a block read from the terminator stays in the padding");
    return FindUnescapedBy(text, entity, [stop](const char* p) {
        for (;; p += ByteBlock::kSize)
            if (const unsigned mask = ByteBlock::Find(p, stop, kBackslash, '&')) return p + ByteBlock::First(mask);
    });
}

// The first a, b or terminator at or after text, in the copy a parse works in (see
// FindUnescapedInPlace): ScanTo for the kinds that stop at two characters.
inline const char* FindInPlace(const char* text, char a, char b)
{
    for (const char* p = text;; p += ByteBlock::kSize)
        if (const unsigned mask = ByteBlock::Find(p, a, b, b)) return p + ByteBlock::First(mask);
}

// The first plain occurrence of a three-character terminator that holds no letters ("-->",
// "]]>") at or after text, in the copy a parse works in, with *after set past it. Null where
// an escape character or the end of the text comes first: an escape character can both hide
// an occurrence and join one across itself, so XMLParser::FindText decides from there.
inline const char* FindSectionEndInPlace(const char* text, const char* terminator, char escape, const char** after)
{
    for (const char* q = text;; ++q)
    {
        q = FindInPlace(q, terminator[0], escape);
        if (!*q || (escape && *q == escape)) return nullptr;
        if (q[1] == terminator[1] && q[2] == terminator[2])
        {
            if (escape && (q[1] == escape || q[2] == escape)) return nullptr;
            *after = q + 3;
            return q;
        }
    }
}

// FindUnescapedInPlace for character data up to its '<' that also decodes the default table's
// entities and numeric references as it passes them, instead of a second pass over the text:
// the characters after the first entity are moved down over the room it leaves. *textEnd
// receives the end of the decoded text, which is the '<' itself (or the terminator) when no
// entity was met. As the table's own unescape does, only whole entities count, and an escape
// character keeps the next character from ending the text, not from starting an entity.
inline const char* DecodeTextInPlace(char* text, char** textEnd)
{
    char* p   = text; // read
    char* out = text; // written; behind p once an entity has been decoded
    for (;;)
    {
        const unsigned mask = ByteBlock::Find(p, '<', kBackslash, '&');
        if (!mask)
        {
            // The whole block is text: moved down as it is (the ranges may overlap).
            if (out != p) std::memmove(out, p, ByteBlock::kSize);
            p += ByteBlock::kSize;
            out += ByteBlock::kSize;
            continue;
        }
        const unsigned run = ByteBlock::First(mask);
        if (out != p) ShortBytes::Move(out, p, run);
        p += run;
        out += run;
        if (*p == '&')
        {
            // An entity's characters end no text, so a match never passes the '<'; the
            // padding after the copy covers its reads at the very end. A numeric reference
            // may run long (leading zeros): it is read up to its first character that cannot
            // continue it, which a '<' or the terminator is.
            char           c;
            const uint32_t n = p[1] == '#' ? XMLEscapeTable::MatchCharacterReference(p, UINT32_MAX, &c)
                                           : XMLEscapeTable::MatchDefaultEntity(p, 6, &c);
            *out++ = n ? c : '&';
            p += n ? n : 1;
            continue;
        }
        if (*p != kBackslash)
        {
            *textEnd = out;
            return p;
        }
        *out++ = *p++;
        if (!*p)
        {
            *textEnd = out; // an escape character just before the end
            return p;
        }
        if (*p != '&') *out++ = *p++;
    }
}

// True when [start, end) holds exactly the characters of name.
inline bool SameName(const char* start, const char* end, const String& name)
{
    const size_t n = size_t(end - start);
    return n == name.GetLength() && ShortBytes::Equal(start, name.Chars(), n);
}

// The parsed span [start, start + *count) as a zero-terminated text of the arena, unescaped
// when asked (entity: an '&' may be in it); *count receives its length. The span itself when
// it lies in the text the parse copied, a copy of it otherwise; null when out of memory.
inline char* KeepText(XMLArena* arena, const char* start, uint32_t* count, const XMLEscapeTable* unescape, bool entity)
{
    uint32_t n = *count;
    if (arena->IsInPlace(start))
    {
        char* text = const_cast<char*>(start);
        if (unescape && entity)
        {
            // An entity always gets shorter, so the terminator then lands inside the span,
            // where the parser reads nothing again: it is written at once.
            const uint32_t unescaped = unescape->UnescapeInPlace(text, n);
            if (unescaped < n)
            {
                text[unescaped] = 0;
                *count          = unescaped;
                return text;
            }
        }
        arena->TerminateLater(text + n);
        return text;
    }
    char* text = arena->CopyText(start, n);
    if (!text) return nullptr;
    // UnescapeInPlace looks for the first '&' itself.
    if (unescape && entity)
    {
        n       = unescape->UnescapeInPlace(text, n);
        text[n] = 0;
        *count  = n;
    }
    return text;
}

// SetParsedText's common case, inline at the parse steps: a text not set before, in an arena,
// whose first and last characters are visible, so that nothing is trimmed and it is not blank.
// False when the text is not of that kind (nothing done then).
inline bool SetPlainParsedText(String& target, uint8_t& views, uint8_t bit, XMLArena* arena, const char* start,
                               const char* end, const XMLEscapeTable* unescape, bool entity = true)
{
    if (!arena || (views & bit) || target.GetSize() || end <= start) return false;
    if (static_cast<unsigned char>(*start) <= ' ' || static_cast<unsigned char>(end[-1]) <= ' ') return false;
    uint32_t count = uint32_t(end - start);
    char*    text  = KeepText(arena, start, &count, unescape, entity);
    if (!text) return true; // out of memory: empty, as a copy that cannot grow is
    target.AttachCString(text, count);
    views |= bit;
    return true;
}
}

void XMLNode::SetParsedText(String& target, uint8_t& views, uint8_t bit, XMLArena* arena, const char* start,
                            const char* end, bool trimSpaces, bool blankIsEmpty, const XMLEscapeTable* unescape)
{
    if (views & bit) target.Empty();
    views &= uint8_t(~bit);
    if (!arena)
    {
        XMLParser::ExtractText(start, end, target, trimSpaces);
        if (blankIsEmpty && IsBlankText(target)) target.Empty();
        if (unescape && !target.IsEmpty()) unescape->Unescape(target, target);
        return;
    }
    if (target.GetSize()) target.Empty(); // a parsed item's texts start empty: no call then
    const char* first;
    const char* last;
    if (!XMLParser::GetTextRange(start, end, trimSpaces, &first, &last)) return;
    uint32_t count = uint32_t(last - first);
    if (blankIsEmpty && IsBlankRange(first, count)) return;
    char* text = KeepText(arena, first, &count, unescape, true);
    if (!text) return; // out of memory: empty, as a copy that cannot grow is
    target.AttachCString(text, count);
    views |= bit;
}

inline bool XMLNode::GatherChild(XMLObject* object, XMLNode* child)
{
    if (!object || !object->m_parseChildren || object->m_parseOpen != this) return AppendChildNode(child) != nullptr;
    // The rule of AppendChildNode: a node with a value takes no children.
    if (!m_value.IsEmpty()) return false;
    // The child is never an item of the list already: added as an empty slot, without Add's
    // check for one.
    NodeArray&     list  = *object->m_parseChildren;
    const uint32_t index = list.AddEmpty(false);
    if (index == NodeArray::kInvalidIndex) return false;
    list[index] = child;
    child->m_parent = this; // its place is numbered when the children are handed over
    return true;
}

XMLNode* XMLNode::OpenForChildren(XMLObject* object, uint32_t* first)
{
    XMLNode* outer      = object->m_parseOpen;
    *first              = object->m_parseChildren->GetCount();
    object->m_parseOpen = this;
    return outer;
}

void XMLNode::HandOverChildren(XMLObject* object, uint32_t first, XMLNode* outer)
{
    NodeArray& list  = *object->m_parseChildren;
    uint32_t   count = list.GetCount() - first;
    if (count)
    {
        XMLNode** items  = list.GetItems() + first;
        XMLArena* arena  = object->GetArena();
        void*     block  = arena && m_children.IsEmpty() ? arena->AllocObject(NodeArray::GetBorrowedBlockSize(count)) : nullptr;
        if (block && m_children.UseBorrowedBlock(block, items, count))
            for (uint32_t i = 0; i < count; ++i) Adopt(items[i], i);
        else
        {
            // A list of its own on the heap must be given back when the node goes.
            NoteChange();
            for (uint32_t i = 0; i < count; ++i)
            {
                // Out of memory: the children that cannot be stored go, as AppendChildNode refuses them.
                if (m_children.Add(items[i]) == NodeArray::kInvalidIndex) Delete(items[i]);
                else Adopt(items[i], m_children.GetCount() - 1);
            }
        }
        while (list.GetCount() > first) list.RemoveAt(list.GetCount() - 1);
    }
    object->m_parseOpen = outer;
}

void XMLNode::HandOverAttributes(XMLArena* arena, XMLAttribute* const* items, uint32_t count)
{
    if (!count) return;
    void* block = arena && m_attributes.IsEmpty() ? arena->AllocObject(AttributeArray::GetBorrowedBlockSize(count)) : nullptr;
    if (block && m_attributes.UseBorrowedBlock(block, items, count)) return;
    NoteChange(); // a list of its own on the heap must be given back when the node goes
    for (uint32_t i = 0; i < count; ++i)
        if (m_attributes.Add(items[i]) == AttributeArray::kInvalidIndex)
        {
            XMLAttribute* attribute = items[i];
            XMLAttribute::Delete(attribute);
        }
}

// Reads character data up to the next '<' into the value; the position of that '<', or
// null (with the error recorded) when none follows. Blank runs before a tag are passed by
// ReadContentText before it calls here.
const char* XMLNode::ParseCharacterData(XMLParseOptions& options, XMLArena* arena, const char* position)
{
    const XMLEscapeTable* unescape = options.unescape ? options.escapeTable : nullptr;
    bool                  entity   = false;
    const char*           lt;
    // The text is [position, textEnd): short of the '<' once its entities are decoded in place.
    // Entities and the characters they stand for are never blank, so trimming and the blank
    // test give the same answers on the decoded text as on the text as written.
    const char* textEnd;
    if (arena && arena->IsInPlace(position))
    {
        if (unescape == &XMLEscapeTable::GetDefault())
        {
            char* decodedEnd;
            lt       = DecodeTextInPlace(const_cast<char*>(position), &decodedEnd);
            textEnd  = decodedEnd;
            unescape = nullptr;
        }
        else
            textEnd = lt = FindUnescapedInPlace(position, '<', &entity);
    }
    else
        textEnd = lt = FindUnescaped(position, kStopText, &entity);
    if (!*lt)
    {
        options.RecordError(position, kXMLParseErrorNotClosed, "%.*s is not closed.", int(m_name.GetLength()), m_name.Chars());
        return nullptr;
    }
    // The blank text between two tags leaves an empty value empty: nothing to set then.
    if (textEnd > position && (!m_value.IsEmpty() || !IsBlankRange(position, uint32_t(textEnd - position))))
    {
        if (!SetPlainParsedText(m_value, m_views, kValueView, arena, position, textEnd, unescape, entity))
            SetParsedText(m_value, m_views, kValueView, arena, position, textEnd, options.trimSpaces != 0, true, unescape);
    }
    return lt;
}

inline const char* XMLNode::ReadContentText(XMLParseOptions& options, XMLArena* arena, const char* position)
{
    // Most texts are the line breaks and indents between two tags, which leave an empty value
    // empty: they are passed here, so that only a real text costs a call.
    if (m_value.IsEmpty())
    {
        const char* q = SkipLineBlanks(position);
        if (*q == '<') return q;
    }
    return ParseCharacterData(options, arena, position);
}

const char* XMLNode::ParseElement(XMLObject* object, XMLParseOptions& options, const char* position, uint32_t depth)
{
    if (!position) return nullptr;
    if (!m_attributes.IsEmpty() || !m_children.IsEmpty()) Clear();
    return ParseElementAt(object, options, object ? object->GetArena() : nullptr, position, depth);
}

const char* XMLNode::ParseElementAt(XMLObject* object, XMLParseOptions& options, XMLArena* arena, const char* position,
                                    uint32_t depth)
{
    if (object) object->ReportParseProgress(position);

    // Inside an element the position stands on the '<' already.
    const char* lt = *position == '<' ? position : XMLParser::FindChar(position, '<', 0);
    if (!*lt)
    {
        options.RecordError(lt, kXMLParseErrorNotFound, "'%c' not found.", '<');
        return nullptr;
    }
    // An end tag: the caller closes its own element here.
    if (lt[1] == '/') return lt;

    // Items before the element ("<?", "<!") only where the tag does not start it at once.
    bool        stopped = false;
    const char* p       = lt[1] != '?' && lt[1] != '!' ? lt : ParseMisc(object, options, lt, &stopped);
    if (!p) return nullptr;
    if (stopped) return p;
    if (!*p) p = lt;
    if (!*p) return nullptr;

    if (depth >= kMaxParseDepth)
    {
        options.RecordError(p, kXMLParseErrorTooDeep, "Elements are nested deeper than %u levels.", kMaxParseDepth);
        return nullptr;
    }

    // The start tag: name, attributes, and "/>" or '>'.
    ++p;
    const char* nameEnd = ScanTo(p, kStopTagName);
    if (!*nameEnd)
    {
        options.RecordError(p, kXMLParseErrorNotFound, "'%c' not found.", '>');
        return nullptr;
    }
    if (!SetPlainParsedText(m_name, m_views, kNameView, arena, p, nameEnd, nullptr))
        SetParsedText(m_name, m_views, kNameView, arena, p, nameEnd, false, false, nullptr);
    // Most start tags end right after their name: no attribute list to read then.
    p = *nameEnd == '>' || *nameEnd == '/' ? nameEnd : ParseAttributeList(options, arena, nameEnd, nullptr);
    if (!p || !*p) return nullptr;
    if (*p == '/')
    {
        if (p[1] == '>') return p + 2;
        options.RecordError(p + 1, kXMLParseErrorNotClosed, "%.*s is not closed.", int(m_name.GetLength()), m_name.Chars());
        return nullptr;
    }

    // Content. Whichever way it ends, the children gathered meanwhile become this element's.
    struct OpenElement
    {
        XMLNode*   node;
        XMLObject* object;
        XMLNode*   outer = nullptr;
        uint32_t   first = 0;
        OpenElement(XMLNode* n, XMLObject* o) : node(n), object(o && o->m_parseChildren ? o : nullptr)
        {
            if (object) outer = node->OpenForChildren(object, &first);
        }
        ~OpenElement()
        {
            if (!object) return;
            // Most elements with content hold only text: nothing to hand over then.
            if (object->m_parseChildren->GetCount() == first) object->m_parseOpen = outer;
            else node->HandOverChildren(object, first, outer);
        }
    } open(this, object);
    p = ReadContentText(options, arena, p + 1);
    if (!p) return nullptr;
    for (;;)
    {
        // A child slot that meets an end tag would stop there and be discarded: the end
        // tag is taken at once instead of building a node for nothing.
        if (!(p[0] == '<' && p[1] == '/'))
        {
            if (p[1] == '!' && p[2] == '-' && p[3] == '-' && p[0] == '<' && GetKind() != kXMLNodeDocument)
            {
                // A comment among an element's children, read as a child slot would read it
                // (which ends there and is discarded), without making the slot.
                p = ParseChildComment(object, options, p);
                if (!p) return nullptr;
            }
            else
            {
                XMLNode* child = CreateIn(arena, GetKind());
                if (!child) return nullptr;
                child->m_parent = this;
                const char* next = child->ParseElementAt(object, options, arena, p, depth + 1);
                if (!next || !*next)
                {
                    Delete(child);
                    return nullptr;
                }
                if (child->m_name.IsEmpty() || !GatherChild(object, child)) Delete(child);
                p = next;
            }
        }

        if (p[0] == '<' && p[1] == '/')
        {
            // The usual end tag, "</name>" in the copy parsed in place, is compared without
            // scanning for its end first: the open name holds no ' ', '>' or terminator, so a
            // match followed by '>' is the end tag the general reading below would find.
            const uint32_t n = m_name.GetLength();
            if (arena && arena->IsInPlace(p + 2 + n) && p[2 + n] == '>' && ShortBytes::Equal(p + 2, m_name.Chars(), n))
                return p + 3 + n;
            const char* endName = XMLParser::SkipSpaces(p + 2);
            if (!*endName) return nullptr;
            const char* endNameEnd = ScanTo(endName, kStopBareValue);
            if (!*endNameEnd)
            {
                options.RecordError(endName, kXMLParseErrorNotClosed, "%.*s is not closed.", int(m_name.GetLength()), m_name.Chars());
                return nullptr;
            }
            if (!SameName(endName, endNameEnd, m_name))
            {
                options.RecordError(endNameEnd + 1, kXMLParseErrorNotClosed + 1, "%.*s is not closed.", int(m_name.GetLength()), m_name.Chars());
                return nullptr;
            }
            // Spaces (or anything else) before the end tag's '>' are passed over.
            const char* gt = *endNameEnd == '>' ? endNameEnd : XMLParser::FindChar(endNameEnd, '>', 0);
            if (!*gt)
            {
                options.RecordError(endNameEnd, kXMLParseErrorNotClosed, "%.*s is not closed.", int(m_name.GetLength()), m_name.Chars());
                return nullptr;
            }
            return gt + 1;
        }
        if (!m_value.IsEmpty() || *p == '<') continue;
        p = ReadContentText(options, arena, p);
        if (!p) return nullptr;
    }
}

const char* XMLNode::ParseMisc(XMLObject* object, XMLParseOptions& options, const char* position, bool* stopped)
{
    if (stopped) *stopped = false;
    if (!position) return nullptr;
    bool        topLevel = !m_parent || m_parent->GetKind() == kXMLNodeDocument;
    const char* p        = position;
    for (;;)
    {
        bool consumed = false;
        p = XMLParser::SkipSpaces(p);
        if (*p != '<') return p; // every item starts with '<'
        if (p[1] != '?' && p[1] != '!') return p; // a tag: no item here
        if (StartsWithOpener(p, "<?", 2))
        {
            p = ParseProlog(object, options, p);
            if (!p) return nullptr;
            consumed = true;
        }
        const struct
        {
            const char* opener;
            uint32_t    length;
            XMLNodeKind kind;
        } items[] = {{"<!--", 4, kXMLNodeComment}, {"<![CDATA[", 9, kXMLNodeCData}, {"<!DOCTYPE", 9, kXMLNodeDoctype}};
        for (const auto& item : items)
        {
            p = XMLParser::SkipSpaces(p);
            if (!StartsWithOpener(p, item.opener, item.length)) continue;
            p = ParseSpecial(object, options, p, item.kind);
            if (!p) return nullptr;
            consumed = true;
            if (!topLevel)
            {
                if (stopped) *stopped = true;
                return p;
            }
        }
        if (!consumed) return XMLParser::SkipSpaces(p);
    }
}

const char* XMLNode::ParseProlog(XMLObject* object, XMLParseOptions& options, const char* position)
{
    if (!position) return nullptr;
    const char* after = nullptr;
    const char* end   = XMLParser::FindText(position + 2, "?>", 2, options.escapeChar, &after);
    if (!*end)
    {
        options.RecordError(position, kXMLParseErrorNotFound, "%s expected.", "?>");
        return nullptr;
    }
    if (!object) return after;

    XMLArena* arena       = object->GetArena();
    XMLNode*  instruction = CreateIn(arena, kXMLNodeProcessingInstruction);
    if (!instruction) return nullptr;
    const char* nameEnd = XMLParser::FindAnyOf(position + 2, " ?>", 0);
    if (nameEnd > end) nameEnd = end;
    SetParsedText(instruction->m_name, instruction->m_views, kNameView, arena, position + 2, nameEnd, false, false, nullptr);
    instruction->ParseAttributeList(options, arena, nameEnd, end);
    if (!object->GetDocument().AppendChildNode(instruction)) Delete(instruction);
    return after;
}

const char* XMLNode::ParseSpecial(XMLObject* object, XMLParseOptions& options, const char* position, XMLNodeKind kind)
{
    return ParseSpecialInto(m_parent ? m_parent : (object ? &object->GetDocument() : nullptr), object, options, position, kind);
}

const char* XMLNode::ParseChildComment(XMLObject* object, XMLParseOptions& options, const char* position)
{
    if (object) object->ReportParseProgress(position);
    const char* next = ParseSpecialInto(this, object, options, position, kXMLNodeComment);
    // A slot stopped at the end of the text fails the element, as any child does.
    return next && *next ? next : nullptr;
}

const char* XMLNode::ParseSpecialInto(XMLNode* target, XMLObject* object, XMLParseOptions& options, const char* position,
                                      XMLNodeKind kind)
{
    const char* opener;
    const char* terminator;
    const char* name;
    uint32_t    openerLength;
    uint32_t    nameLength;
    switch (kind)
    {
    case kXMLNodeComment: opener = "<!--", openerLength = 4, terminator = "-->", name = "#COMMENT", nameLength = 8; break;
    case kXMLNodeCData: opener = "<![CDATA[", openerLength = 9, terminator = "]]>", name = "#CDATA", nameLength = 6; break;
    default: opener = "<!DOCTYPE", openerLength = 9, terminator = ">", name = "#DOCTYPE", nameLength = 8; break;
    }
    (void)opener;
    if (!position) return nullptr;
    XMLArena* arena = object ? object->GetArena() : nullptr;
    // The terminator is looked for after the opener, so "<!-->" does not end itself.
    const char* after = nullptr;
    const char* end   = nullptr;
    if (kind == kXMLNodeDoctype)
    {
        // A '>' inside the internal subset or a quoted literal does not end the declaration.
        end   = XMLParser::FindDoctypeEnd(position + openerLength, options.escapeChar);
        after = *end ? end + 1 : end;
    }
    else
    {
        // In the padded copy a parse works in, the plain end is found sixteen characters at a
        // time; otherwise, or where an escape character comes first, FindText decides.
        const char escape = options.escapeChar;
        if (arena && arena->IsInPlace(position)) end = FindSectionEndInPlace(position + openerLength, terminator, escape, &after);
        if (!end)
            end = XMLParser::FindText(position + openerLength, terminator, uint32_t(std::strlen(terminator)), escape, &after);
    }
    if (!*end)
    {
        options.RecordError(position, kXMLParseErrorNotFound, "%s expected.", terminator);
        return nullptr;
    }
    if (!target) return after;
    XMLNode* node = CreateIn(arena, kind);
    if (!node) return nullptr;
    // The kind's name is a constant text: the node views it wherever it lives.
    node->m_name.AttachCString(name, nameLength);
    node->m_views |= kNameView;
    SetParsedText(node->m_value, node->m_views, kValueView, arena, position + openerLength, end, false, false, nullptr);
    if (!target->GatherChild(object, node)) Delete(node);
    return after;
}

const char* XMLNode::ParseComment(XMLObject* object, XMLParseOptions& options, const char* position)
{
    return ParseSpecial(object, options, position, kXMLNodeComment);
}

const char* XMLNode::ParseCData(XMLObject* object, XMLParseOptions& options, const char* position)
{
    return ParseSpecial(object, options, position, kXMLNodeCData);
}

const char* XMLNode::ParseDoctype(XMLObject* object, XMLParseOptions& options, const char* position)
{
    return ParseSpecial(object, options, position, kXMLNodeDoctype);
}

const char* XMLNode::ParseAttributes(XMLObject* object, XMLParseOptions& options, const char* position)
{
    return ParseAttributeList(options, object ? object->GetArena() : nullptr, position, nullptr);
}

const char* XMLNode::ParsePrologAttributes(XMLObject* object, XMLParseOptions& options, const char* position, const char* end)
{
    return ParseAttributeList(options, object ? object->GetArena() : nullptr, position, end);
}

// The attributes of a start tag (end null: up to its '>' or '/'), or of a processing
// instruction (up to end, its "?>"). In an instruction only a name that runs to the end of
// the text is an error; other faults just end the list.
const char* XMLNode::ParseAttributeList(XMLParseOptions& options, XMLArena* arena, const char* position, const char* end)
{
    if (!position) return nullptr;
    const bool  prolog = end != nullptr;
    const char* p      = position;
    // The attributes are kept here and handed to the node together, whichever way the list
    // ends, so that a parsed node's list is one block of the arena.
    struct Gathered
    {
        XMLNode*      node;
        XMLArena*     arena;
        uint32_t      count = 0;
        XMLAttribute* items[32];
        Gathered(XMLNode* n, XMLArena* a) : node(n), arena(a) {}
        ~Gathered()
        {
            if (count) node->HandOverAttributes(arena, items, count);
        }
        void Add(XMLAttribute* attribute)
        {
            if (count == sizeof(items) / sizeof(items[0]))
            {
                node->HandOverAttributes(arena, items, count);
                count = 0;
            }
            items[count++] = attribute;
        }
    } gathered(this, arena);
    for (;;)
    {
        p = XMLParser::SkipSpaces(p);
        if (!*p) return nullptr;
        if (prolog ? p >= end : (*p == '>' || *p == '/')) return p;

        const bool  inPlace = arena && arena->IsInPlace(p);
        const char* nameEnd = inPlace ? FindInPlace(p, ' ', '=') : ScanTo(p, kStopAttrName);
        if (!*nameEnd)
        {
            options.RecordError(p, kXMLParseErrorAttribute, "%.*s has an attribute without value.", int(m_name.GetLength()), m_name.Chars());
            return nullptr;
        }
        if (prolog && nameEnd > end) return p;

        // The usual shape, name="value" with visible first and last characters, in the copy
        // being parsed in place: the name ends at the '=' and the value at its closing quote,
        // neither of which is read again, so both terminators are written at once and the
        // attribute is made with its texts attached, without the general checks.
        if (!prolog && *nameEnd == '=' && (nameEnd[1] == '"' || nameEnd[1] == '\'') && nameEnd > p &&
            static_cast<unsigned char>(*p) > ' ' && static_cast<unsigned char>(nameEnd[-1]) > ' ' && inPlace)
        {
            const char  quote      = nameEnd[1];
            const char* valueStart = nameEnd + 2;
            bool        entity     = false;
            const char* valueEnd   = FindUnescapedInPlace(valueStart, quote, &entity);
            if (*valueEnd == quote && valueEnd > valueStart && static_cast<unsigned char>(*valueStart) > ' ' &&
                static_cast<unsigned char>(valueEnd[-1]) > ' ')
            {
                char*          name      = const_cast<char*>(p);
                const uint32_t nameCount = uint32_t(nameEnd - p);
                name[nameCount]          = 0;
                char*    value = const_cast<char*>(valueStart);
                uint32_t count = uint32_t(valueEnd - valueStart);
                if (entity && options.unescape && options.escapeTable) count = options.escapeTable->UnescapeInPlace(value, count);
                value[count] = 0;
                XMLAttribute* attribute = XMLAttribute::CreateViewIn(arena, name, nameCount, value, count);
                if (!attribute) return nullptr;
                gathered.Add(attribute);
                p = valueEnd + 1;
                if (!*p) return nullptr;
                continue;
            }
        }
        XMLAttribute* attribute = XMLAttribute::CreateIn(arena);
        if (!attribute) return nullptr;
        gathered.Add(attribute);
        uint8_t views = 0; // the attribute is new: neither text views anything yet
        if (!SetPlainParsedText(attribute->m_name, views, XMLAttribute::kNameView, arena, p, nameEnd, nullptr))
            SetParsedText(attribute->m_name, views, XMLAttribute::kNameView, arena, p, nameEnd, false, false, nullptr);
        attribute->AddViews(views);

        p = XMLParser::SkipSpaces(nameEnd);
        if (!*p) return nullptr;
        if (*p != '=') continue; // no value: the next attribute starts here
        p = XMLParser::SkipSpaces(p + 1);
        if (!*p) return nullptr;

        const char* valueEnd;
        const char* valueStart = p;
        bool        quoted     = (*p == '"' || *p == '\'');
        bool        entity     = true; // not known for a bare value
        if (quoted)
        {
            valueStart = p + 1;
            entity     = false;
            valueEnd   = FindUnescaped(valueStart, *p == '"' ? kStopDouble : kStopSingle, &entity);
        }
        else
        {
            valueEnd = ScanTo(p, kStopBareValue);
            if (!*valueEnd)
            {
                if (prolog) return p;
                options.RecordError(p, kXMLParseErrorAttribute, "End of \"%.*s\" value not found.", int(attribute->m_name.GetLength()), attribute->m_name.Chars());
                return nullptr;
            }
        }
        if (prolog && valueEnd > end) return p;
        const XMLEscapeTable* unescape = options.unescape ? options.escapeTable : nullptr;
        views = 0;
        if (!SetPlainParsedText(attribute->m_value, views, XMLAttribute::kValueView, arena, valueStart, valueEnd,
                                unescape, entity))
            SetParsedText(attribute->m_value, views, XMLAttribute::kValueView, arena, valueStart, valueEnd,
                          options.trimSpaces != 0, false, unescape);
        if (quoted)
        {
            if (!*valueEnd)
            {
                if (prolog) return valueEnd;
                options.RecordError(valueEnd, kXMLParseErrorAttribute, "End of \"%.*s\" value not found.", int(attribute->m_name.GetLength()), attribute->m_name.Chars());
                return nullptr;
            }
            p = valueEnd + 1;
        }
        else
            p = valueEnd;
        if (!*p) return nullptr;
    }
}
