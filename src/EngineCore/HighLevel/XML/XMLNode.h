#pragma once
#include <cstdint>
#include <new>
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/String.h"

class XMLAttribute;
class XMLEscapeTable;
class XMLObject;
class XMLTextBuilder;
struct XMLParseOptions;
struct XMLWriteOptions;

// What a node stands for.
enum XMLNodeKind : uint32_t
{
    kXMLNodeElement               = 1,
    kXMLNodeProcessingInstruction = 2, // "<?target ...?>", the XML declaration among them
    kXMLNodeComment               = 3,
    kXMLNodeCData                 = 4,
    kXMLNodeDoctype               = 5,
    kXMLNodeDocument              = 6,
};

// A node of the engine's XML tree. It owns its attributes and its children: destroying a
// node destroys its subtree. A node whose value is set takes no new children (the parser
// alone can produce an element with both). Names compare case-sensitively; a lookup by a
// null or empty name matches the items whose name is empty.
//
// Nodes and attributes that an XMLObject parses live in the object's arena (XMLArena) and
// their names and values view the arena's copies of the texts until they are set again;
// every other node is a heap block of its own. Both kinds mix freely in a tree.
class XMLNode
{
public:
    typedef Array<XMLNode*, kMemoryTagXML>      NodeArray;
    typedef Array<XMLAttribute*, kMemoryTagXML> AttributeArray;

    static constexpr uint32_t kPositionMask = 0x00FFFFFFu;
    static constexpr uint32_t kKindShift    = 24;
    static constexpr uint32_t kKindMask     = 0x7F000000u;
    // Deepest element nesting the parser accepts; documents arrive from the network and the
    // parser recurses once per level.
    static constexpr uint32_t kMaxParseDepth = 256;

    XMLNode() : m_flags(uint32_t(kXMLNodeElement) << kKindShift), m_views(0), m_parent(nullptr), m_arena(nullptr) {}
    explicit XMLNode(const char* name);
    ~XMLNode();
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // ---- creation and destruction ----
    static XMLNode* Create(const char* name, const char* value = nullptr);
    static void     Delete(XMLNode*& node);
    // Destroys every attribute and every child; name, value, kind and parent stay.
    void Clear();

    // ---- the node itself ----
    const String& GetName() const { return m_name; }
    void          SetName(const char* name);
    void          SetName(const String& name);
    const String& GetValue() const { return m_value; }
    void          SetValue(const char* value);
    void          SetValue(const String& value);
    XMLNodeKind   GetKind() const { return XMLNodeKind((m_flags & kKindMask) >> kKindShift); }
    void          SetKind(XMLNodeKind kind) { m_flags = (m_flags & ~kKindMask) | ((uint32_t(kind) << kKindShift) & kKindMask); }
    // The place among its parent's children when it was adopted (not renumbered later).
    uint32_t      GetPosition() const { return m_flags & kPositionMask; }
    // The value becomes text when text holds anything but spaces, tabs and line ends;
    // otherwise the value is emptied.
    void          SetTextIfNotBlank(const String& text);

    // ---- navigation and queries ----
    XMLNode*             GetParent() const { return m_parent; }
    uint32_t             GetChildCount() const { return m_children.GetCount(); }
    uint32_t             GetAttributeCount() const { return m_attributes.GetCount(); }
    XMLNode*             GetChildAt(uint32_t index) const;
    XMLAttribute*        GetAttributeAt(uint32_t index) const;
    XMLNode*             GetFirstChildNode() const { return GetChildAt(0); }
    XMLNode*             GetLastChild() const;
    const NodeArray&     GetChildren() const { return m_children; }
    int32_t              IndexOfChild(const XMLNode* node) const;
    uint32_t             CountDescendants() const;
    // How many levels the node lies below the top of its tree (a document node or a node
    // without parent: 0; a root element: 1).
    uint32_t             GetDepth() const;
    // How many levels the subtree spans (a node without children: 1).
    uint32_t             GetHeight() const;
    // Whether a subtree of that height can go among this node's children without lying
    // deeper than kMaxParseDepth below the top, so that every tree a script builds can be
    // written and read back, and written, copied and destroyed without deep recursion.
    bool                 HasRoomBelow(uint32_t height) const { return uint64_t(GetDepth()) + height <= kMaxParseDepth; }
    XMLNode*             FindChild(const char* name) const;
    XMLNode*             GetFirstChild(const char* name) const;
    XMLNode*             GetNextSibling(const char* name) const;
    XMLNode*             FindDescendant(const char* name) const;
    uint32_t             CountChildrenWithName(const char* name) const;
    // New arrays owned by the caller; the items stay owned by this node.
    NodeArray*           GetChildrenWithName(const char* name) const;
    AttributeArray*      GetAttributesWithName(const char* name) const;
    XMLAttribute*        FindAttribute(const char* name) const;
    // With a name: the attribute's value ("" when empty), null without such an attribute.
    // With null: this node's own value.
    const char*          GetAttributeValue(const char* name) const;
    const char*          GetAttributeValueAsFloat(const char* name, float* value) const;
    const char*          GetAttributeValueAsInt(const char* name, int32_t* value) const;
    const char*          GetChildValue(const char* name) const;
    XMLAttribute*        FindChildAttribute(const char* childName, const char* attributeName) const;
    const char*          GetChildAttributeValue(const char* childName, const char* attributeName) const;

    // ---- changing the tree; a refused call returns null and changes nothing ----
    XMLNode*      AppendChildNode(XMLNode* node);
    XMLNode*      AppendChild(const char* name, const char* value = nullptr);
    XMLNode*      InsertChildBefore(XMLNode* reference, XMLNode* node);
    XMLNode*      InsertChildAfter(XMLNode* reference, XMLNode* node);
    // Places node by index: 0 before the first child, k of 1 or more right after child k (so
    // that it becomes child k + 1), appended when there is no child at that index.
    XMLNode*      InsertChildAt(uint32_t index, XMLNode* node);
    XMLNode*      ReplaceChild(XMLNode* oldNode, XMLNode* node);
    bool          RemoveChild(XMLNode* node);
    void          RemoveChildAt(uint32_t index);
    XMLNode*      DetachChild(XMLNode* node);
    XMLAttribute* DetachAttribute(XMLAttribute* attribute);
    XMLAttribute* AppendAttribute(const char* name, const char* value);
    XMLAttribute* SetAttribute(const char* name, const char* value);
    XMLAttribute* SetAttributeFloat(const char* name, float value);
    XMLAttribute* SetAttributeInt(const char* name, int32_t value);
    bool          RemoveAttribute(XMLAttribute* attribute);
    bool          RemoveAttributeAt(uint32_t index);

    // ---- copies ----
    void     CopyFrom(const XMLNode& source);
    XMLNode* AppendChildCopy(const XMLNode& source);
    XMLNode* InsertChildCopyBefore(XMLNode* reference, const XMLNode& source);
    XMLNode* InsertChildCopyAfter(XMLNode* reference, const XMLNode& source);
    // A copy placed as InsertChildAt places a node; null, with nothing added, when refused.
    XMLNode* InsertChildCopyAt(uint32_t index, const XMLNode& source);
    XMLNode* ReplaceChildWithCopy(XMLNode* oldNode, const XMLNode& source);

    // ---- text ----
    String ToString(XMLWriteOptions& options) const;
    String GetInnerText(XMLWriteOptions& options) const;
    String GetChildInnerText(const char* name, XMLWriteOptions& options) const;
    void   Write(XMLWriteOptions& options, XMLTextBuilder& output) const;
    // True when name can stand in a tag as written: no blank or control byte and none of
    // < > & " ' = / ? !. The writer leaves out elements, instructions and attributes whose
    // names fail, and elements and instructions without a name, so a name set by a script
    // cannot add markup to a document nor make its text unreadable.
    static bool IsWritableName(const String& name);

    // ---- parse steps (see XMLObject::Parse); each returns the position after what it
    // consumed, or null on failure ----
    const char* ParseElement(XMLObject* object, XMLParseOptions& options, const char* position, uint32_t depth = 0);
    const char* ParseMisc(XMLObject* object, XMLParseOptions& options, const char* position, bool* stopped);
    const char* ParseProlog(XMLObject* object, XMLParseOptions& options, const char* position);
    const char* ParsePrologAttributes(XMLObject* object, XMLParseOptions& options, const char* position, const char* end);
    const char* ParseComment(XMLObject* object, XMLParseOptions& options, const char* position);
    const char* ParseCData(XMLObject* object, XMLParseOptions& options, const char* position);
    const char* ParseDoctype(XMLObject* object, XMLParseOptions& options, const char* position);
    const char* ParseAttributes(XMLObject* object, XMLParseOptions& options, const char* position);

private:
    explicit XMLNode(XMLNodeKind kind)
        : m_flags((uint32_t(kind) << kKindShift) & kKindMask), m_views(0), m_parent(nullptr), m_arena(nullptr)
    {
    }
    friend class XMLObject; // the parse root knows its document before it is adopted

    enum : uint8_t
    {
        kNameView  = 1,
        kValueView = 2,
    };
    // A node for the parser: in the arena when there is one, on the heap otherwise. Inline:
    // a parse makes one for every element it reads.
    // The kind is set as the node is built: setting it afterwards reads back a word whose
    // bytes the constructor has only just stored in pieces, which stalls every element.
    static XMLNode* CreateIn(XMLArena* arena, XMLNodeKind kind = kXMLNodeElement)
    {
        if (!arena)
        {
            XMLNode* node = Create(nullptr);
            if (node) node->SetKind(kind);
            return node;
        }
        void* block = arena->AllocObject(sizeof(XMLNode));
        if (!block) return nullptr;
        XMLNode* node = new (block) XMLNode(kind);
        node->m_arena = arena;
        arena->Retain();
        return node;
    }
    // A parsed node changed after its parse: its arena's tree is freed node by node from now on.
    void NoteChange()
    {
        if (m_arena) MarkArenaChanged(m_arena);
    }
    static void MarkArenaChanged(XMLArena* arena);
    // Clear without noting a change: a node destroyed leaves nothing behind in its tree.
    void DestroyItems();
    // Ends the view of the text given by bit (if it is one), leaving that text empty.
    void DropView(String& text, uint8_t bit)
    {
        if (m_views & bit) text.Empty();
        m_views &= uint8_t(~bit);
    }
    // target = [start, end) as ExtractText gives it, unescaped when a table is given: a copy
    // in the arena that target views, or a block of target's own without an arena.
    // With blankIsEmpty a text of nothing but spaces, tabs and line ends is left empty.
    static void SetParsedText(String& target, uint8_t& views, uint8_t bit, XMLArena* arena, const char* start,
                              const char* end, bool trimSpaces, bool blankIsEmpty, const XMLEscapeTable* unescape);

    // Children met while this element is open in object's parse go to the parse's list and
    // reach m_children in one block when it closes (HandOverChildren); elsewhere a child is
    // appended at once. False when refused, as AppendChildNode refuses.
    bool GatherChild(XMLObject* object, XMLNode* child);
    // Makes this element the open one of object's parse; the previous one is returned.
    XMLNode* OpenForChildren(XMLObject* object, uint32_t* first);
    void     HandOverChildren(XMLObject* object, uint32_t first, XMLNode* outer);
    void     HandOverAttributes(XMLArena* arena, XMLAttribute* const* items, uint32_t count);

    static bool NameMatches(const String& own, const char* wanted);
    void        Adopt(XMLNode* node, uint32_t position);
    void        WriteInner(XMLWriteOptions& options, XMLTextBuilder& output) const;
    XMLNode*    MakeCopy(const XMLNode& source) const;
    const char* ParseSpecial(XMLObject* object, XMLParseOptions& options, const char* position, XMLNodeKind kind);
    // The comment at position among this element's children; null when the element fails.
    const char* ParseChildComment(XMLObject* object, XMLParseOptions& options, const char* position);
    // The comment, section or declaration at position, made a child of target (none: only read).
    static const char* ParseSpecialInto(XMLNode* target, XMLObject* object, XMLParseOptions& options, const char* position,
                                        XMLNodeKind kind);
    // ParseElement on a node that has no attributes or children yet (a new child slot), with
    // the arena of object's parse.
    const char* ParseElementAt(XMLObject* object, XMLParseOptions& options, XMLArena* arena, const char* position,
                               uint32_t depth);
    const char* ParseCharacterData(XMLParseOptions& options, XMLArena* arena, const char* position);
    // ParseCharacterData with the blank run before a tag passed inline.
    const char* ReadContentText(XMLParseOptions& options, XMLArena* arena, const char* position);
    const char* ParseAttributeList(XMLParseOptions& options, XMLArena* arena, const char* position, const char* end);

    // The byte fields share the word after m_flags: a parse makes a node for every element,
    // and the first parse of a process pays for every fresh page that its nodes touch.
    String         m_name;
    uint32_t       m_flags;
    uint8_t        m_views; // which of name and value view arena text
    XMLNode*       m_parent;
    AttributeArray m_attributes;
    NodeArray      m_children;
    String         m_value;
    XMLArena*      m_arena; // the arena the node was cut from, null for a heap node
};
static_assert(alignof(XMLNode) <= XMLArena::kObjectAlignment, "the arena's cuts are aligned for XMLNode");
