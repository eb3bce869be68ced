#pragma once
#include <cstddef>
#include <cstdint>
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLParseOptions.h"
#include "EngineCore/LowLevel/Core/ProgressTracker.h"
#include "EngineCore/LowLevel/Core/String.h"

class Buffer;
class File;
class Resource;
class XMLArena;
class XMLTemplate;

// The engine's XML value: a document with the parser's options and the state of its last
// parse, the template it was made from and the state of a download into it. A document
// whose last parse recorded an error is neither written out nor sent.
class XMLObject : public ProgressTracker
{
public:
    // Receive status values.
    static constexpr uint8_t kReceiveNone   = 0;
    static constexpr uint8_t kReceiveDone   = 1;
    static constexpr uint8_t kReceiveFailed = 253; // reported to scripts as -3

    // Every object exchanges documents through one temporary cache file of its own.
    static constexpr const char* kCacheFolder     = "Halcyra@@Cache@@Temp";
    static constexpr const char* kCacheNameFormat = "%s/%p.xml";

    XMLObject();
    explicit XMLObject(const char* documentName);
    ~XMLObject() override;

    static XMLObject*       Cast(void* object) { return static_cast<XMLObject*>(object); }
    static const XMLObject* ConstCast(const void* object) { return static_cast<const XMLObject*>(object); }

    XMLNode&       GetDocument() { return m_document; }
    const XMLNode& GetDocument() const { return m_document; }
    XMLTemplate*   GetTemplate() const { return m_template; }
    uint8_t        GetReceiveStatus() const { return m_receiveStatus; }
    void           SetReceiveStatus(uint8_t status) { m_receiveStatus = status; }

    XMLParseOptions&       GetParseOptions() { return m_parseOptions; }
    const XMLParseOptions& GetParseOptions() const { return m_parseOptions; }
    bool                   HasParseError() const { return m_parseOptions.errorFlag != 0; }
    const String&          GetParseErrorMessage() const { return m_parseOptions.errorMessage; }

    // The document's children are destroyed; parse state and template stay.
    // Destroys the document's children; the arena goes once nothing cut from it is left.
    void     Clear();
    bool     IsEmpty() const { return m_document.GetChildCount() == 0; }
    // The first element among the document's children.
    XMLNode* GetRootElement() const;
    // A document left without any node gets one empty root element named kFreshRootName, so
    // that a script always has an element to start from. False when it cannot be added.
    bool     EnsureRootElement();
    static constexpr const char* kFreshRootName = "xml";
    // Copies the other document only: parse state, template and receive status stay.
    void     CopyFrom(const XMLObject& other) { m_document.CopyFrom(other.m_document); }

    bool CreateFromString(const char* text);
    bool CreateFromFile(const char* path);
    bool CreateFromFileBuffer(File& file);
    bool CreateFromTemplate(Resource* resource);

    bool ToString(String& output) const;
    bool WriteToBuffer(Buffer& buffer) const;
    bool WriteToFile(File& file) const;
    bool SaveToFile(const char* path) const;

    // Parses text into the (empty) document; the position after what was parsed, or null.
    // With null options the object's own are used.
    const char* Parse(const char* text, XMLParseOptions* options = nullptr);
    void        ResetParseError() { m_parseOptions.ResetError(); }

    // ---- exchange through the client's cache ----
    String GetCacheFileName() const;
    // Stores the document's text as the cache file and asks the cache to upload it.
    bool   Send(const String& uri);
    float  GetSendStatus() const;
    // Asks the cache to download uri into the cache file; the document changes only when
    // the status is asked after the download completed.
    bool   Receive(const String& uri, const String& header);
    // 1 parsed, -3 failed, else the cache's progress (0 to 1, -1 without a cache).
    // beforeReplace, when given, is told just before the received text replaces the tree.
    typedef void (*ReplaceNotice)(const XMLObject& object);
    float  QueryReceiveStatus(ReplaceNotice beforeReplace = nullptr);

    // ---- used by the parse steps ----
    const char* GetParseTextStart() const { return m_textStart; }
    // Inline: the parse reports at every element, and mostly nobody listens.
    void ReportParseProgress(const char* position)
    {
        SetPosition(m_textStart && position >= m_textStart ? uint32_t(position - m_textStart) : 0);
        if (GetChangeCallback()) NotifyChange();
        if (GetPollCallback()) Poll();
    }

    // Where the nodes, attributes and texts of this object's parses live (null before the
    // first parse since the last Clear).
    XMLArena* GetArena() const { return m_arena; }

private:
    friend class XMLNode; // the parse steps gather children in the parse's list

    // Parse with the text's length known.
    const char* ParseText(const char* text, size_t length, XMLParseOptions* options);
    // The parse itself, on text (the caller's or the arena's copy of it).
    const char* ParseFrom(const char* text, XMLParseOptions* options);

    XMLNode         m_document;
    XMLArena*       m_arena;
    // While Parse runs: the children of the elements still open, the innermost's last. Each
    // element takes its own in one block when it closes instead of growing an array per child.
    XMLNode::NodeArray* m_parseChildren;
    XMLNode*            m_parseOpen; // the element whose children are gathered last
    const char*     m_textStart;
    XMLParseOptions m_parseOptions;
    XMLTemplate*    m_template;
    uint8_t         m_receiveStatus;
};
