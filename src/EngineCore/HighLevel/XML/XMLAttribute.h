#pragma once
#include "EngineCore/LowLevel/Core/String.h"

struct XMLWriteOptions;
class XMLTextBuilder;

// A name and a value, owned by the XMLNode that holds it.
class XMLAttribute
{
public:
    XMLAttribute() {}
    ~XMLAttribute() {}

    // A new attribute from two C strings (null gives an empty text); null when out of memory.
    static XMLAttribute* Create(const char* name, const char* value);
    static void          Delete(XMLAttribute*& attribute);

    void Clear();
    bool IsEmpty() const { return m_name.IsEmpty() && m_value.IsEmpty(); }

    const String& GetName() const { return m_name; }
    const String& GetValue() const { return m_value; }
    void          SetName(const String& name) { m_name = name; }
    void          SetName(const char* name) { m_name = name; }
    void          SetValue(const String& value) { m_value = value; }
    void          SetValue(const char* value) { m_value = value; }

    // name="value" followed by one space; nothing when both are empty or when the name could
    // not be written without breaking the markup (see XMLNode::IsWritableName).
    String ToString(XMLWriteOptions& options) const;
    void   Write(XMLWriteOptions& options, XMLTextBuilder& output) const;

private:
    friend class XMLNode; // the parser fills names and values in place
    String m_name;
    String m_value;
};
