#pragma once
#include <cstdint>
#include <new>
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/LowLevel/Core/String.h"

struct XMLWriteOptions;
class XMLTextBuilder;

// A name and a value, owned by the XMLNode that holds it. A parsed attribute lives in its
// document's arena and its texts view the arena's copies until they are set again.
class XMLAttribute
{
public:
    XMLAttribute() : m_arenaAndViews(0) {}
    ~XMLAttribute() { DropViews(); }
    XMLAttribute(const XMLAttribute&) = delete;
    XMLAttribute& operator=(const XMLAttribute&) = delete;

    // A new attribute from two C strings (null gives an empty text); null when out of memory.
    static XMLAttribute* Create(const char* name, const char* value);
    static void          Delete(XMLAttribute*& attribute);

    void Clear();
    bool IsEmpty() const { return m_name.IsEmpty() && m_value.IsEmpty(); }

    const String& GetName() const { return m_name; }
    const String& GetValue() const { return m_value; }
    void          SetName(const String& name);
    void          SetName(const char* name);
    void          SetValue(const String& value);
    void          SetValue(const char* value);

    // name="value" followed by one space; nothing when both are empty or when the name could
    // not be written without breaking the markup (see XMLNode::IsWritableName).
    String ToString(XMLWriteOptions& options) const;
    void   Write(XMLWriteOptions& options, XMLTextBuilder& output) const;

private:
    friend class XMLNode; // the parser fills names and values in place

    enum : uint8_t
    {
        kNameView  = 1,
        kValueView = 2,
        kViewBits  = 3,
    };
    // An attribute for the parser: in the arena when there is one, on the heap otherwise.
    // Inline: a parse makes one for every attribute it reads.
    static XMLAttribute* CreateIn(XMLArena* arena)
    {
        if (!arena) return CreateOnHeap();
        void* block = arena->AllocObject(sizeof(XMLAttribute));
        if (!block) return nullptr;
        XMLAttribute* attribute = new (block) XMLAttribute();
        attribute->m_arenaAndViews = reinterpret_cast<uintptr_t>(arena);
        arena->Retain();
        return attribute;
    }
    // An attribute of arena whose name and value view the given texts of the arena, each
    // followed by its terminator; null when out of memory. Made in one go: a parse makes one
    // for every name="value" it reads in place.
    static XMLAttribute* CreateViewIn(XMLArena* arena, const char* name, uint32_t nameLength, const char* value,
                                      uint32_t valueLength)
    {
        void* block = arena->AllocObject(sizeof(XMLAttribute));
        if (!block) return nullptr;
        XMLAttribute* attribute = new (block) XMLAttribute();
        attribute->m_name.AttachCString(name, nameLength);
        attribute->m_value.AttachCString(value, valueLength);
        attribute->m_arenaAndViews = reinterpret_cast<uintptr_t>(arena) | kNameView | kValueView;
        arena->Retain();
        return attribute;
    }
    static XMLAttribute* CreateOnHeap();
    // Ends the view of the text given by bit (if it is one), leaving that text empty.
    void DropView(String& text, uint8_t bit)
    {
        if (m_arenaAndViews & bit) text.Empty();
        m_arenaAndViews &= ~uintptr_t(bit);
    }
    XMLArena* GetArena() const { return reinterpret_cast<XMLArena*>(m_arenaAndViews & ~uintptr_t(kViewBits)); }
    // Records texts the parse attached as views (bits of kViewBits).
    void AddViews(uint8_t bits) { m_arenaAndViews |= bits & kViewBits; }
    // A parsed attribute changed after its parse: its arena's tree is freed item by item from now on.
    void NoteChange();
    void DropViews()
    {
        DropView(m_name, kNameView);
        DropView(m_value, kValueView);
    }

    String    m_name;
    String    m_value;
    // The arena the attribute was cut from (null for a heap attribute), with the bits of
    // kViewBits telling which of name and value view arena text: an arena is aligned wider
    // than that, and a parse makes one attribute for every name="value" it reads, so the
    // bits ride in the pointer rather than in a padded byte of their own.
    uintptr_t m_arenaAndViews;
};
static_assert(alignof(XMLAttribute) <= XMLArena::kObjectAlignment, "the arena's cuts are aligned for XMLAttribute");
static_assert(alignof(XMLArena) > 3, "an arena pointer leaves XMLAttribute::kViewBits free");
