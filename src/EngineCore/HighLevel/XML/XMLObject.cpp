#include "EngineCore/HighLevel/XML/XMLObject.h"
#include <cstring>
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/HighLevel/XML/XMLTextBuilder.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
// Channel of the xml script package's reports.
constexpr uint32_t kLogChannelXMLPackage = 102;
}

XMLObject::XMLObject()
    : m_arena(nullptr), m_parseChildren(nullptr), m_parseOpen(nullptr), m_textStart(nullptr), m_template(nullptr), m_receiveStatus(kReceiveNone)
{
    m_document.SetKind(kXMLNodeDocument);
    m_parseOptions.SetDefaults();
    ResetParseError();
}

XMLObject::XMLObject(const char* documentName) : XMLObject() { m_document.SetName(documentName); }

XMLObject::~XMLObject()
{
    Clear();
    // Released here whatever the object is destroyed through, so no reference is lost.
    if (m_template) m_template->Release();
    m_template = nullptr;
}

void XMLObject::Clear()
{
    if (m_arena && m_arena->IsUnchanged())
    {
        // Every parsed node is still where the parse put it and owns nothing but arena memory:
        // the tree goes with the pages instead of being visited node by node (for a large
        // document the visit alone reads more memory than the parse wrote). Nodes added to the
        // document from elsewhere are destroyed as usual.
        XMLNode::NodeArray& children = m_document.m_children;
        for (uint32_t i = 0; i < children.GetCount(); ++i)
            if (children[i]->m_arena != m_arena) XMLNode::Delete(children[i]);
        children.RemoveAll(true);
        m_document.Clear(); // attributes the document was given
        m_arena->Destroy();
        m_arena = nullptr;
        return;
    }
    m_document.Clear();
    // Nodes detached from the document before keep the arena until they are destroyed.
    if (m_arena) m_arena->Release();
    m_arena = nullptr;
}

XMLNode* XMLObject::GetRootElement() const
{
    for (uint32_t i = 0; i < m_document.GetChildCount(); ++i)
    {
        XMLNode* child = m_document.GetChildAt(i);
        if (child->GetKind() == kXMLNodeElement) return child;
    }
    return nullptr;
}

bool XMLObject::EnsureRootElement()
{
    if (!IsEmpty()) return true;
    return m_document.AppendChild(kFreshRootName) != nullptr;
}

// ---------------------------------------------------------------- parsing

const char* XMLObject::Parse(const char* text, XMLParseOptions* options)
{
    return ParseText(text, text ? std::strlen(text) : 0, options);
}

const char* XMLObject::ParseText(const char* text, size_t length, XMLParseOptions* options)
{
    ResetParseError();
    if (!options) options = &m_parseOptions;
    if (options != &m_parseOptions) options->ResetError();
    if (!text) return nullptr;
    // Without an arena (out of memory) the parse makes heap nodes, as any other code does.
    // Its pages are planned from the text this parse reads, not from the progress total, which
    // a direct call may have left from an earlier document.
    if (!m_arena) m_arena = XMLArena::Create(length < 0xFFFFFFFFu ? uint32_t(length) : 0);

    // The text is parsed in a copy of its own in the arena, whose spans become the names and
    // values. Not while someone watches the progress: a listener may read the tree while
    // terminators still wait (see XMLArena::BeginInPlace). Nor for a text whose length does
    // not fit a copy's count: it is parsed where it is, as it always could be.
    const bool copied = m_arena && length < 0xFFFFFFFFu && !GetChangeCallback() && !GetPollCallback();
    char*      copy   = copied ? m_arena->BeginInPlace(text, uint32_t(length)) : nullptr;
    if (!copy) return ParseFrom(text, options);
    const char* end = ParseFrom(copy, options);
    m_arena->EndInPlace();
    m_textStart = text;
    // Positions are the caller's, not the copy's.
    if (options->errorFlag && options->errorPosition >= copy && options->errorPosition <= copy + length)
        options->errorPosition = text + (options->errorPosition - copy);
    return end ? text + (end - copy) : nullptr;
}

const char* XMLObject::ParseFrom(const char* text, XMLParseOptions* options)
{
    m_textStart = text;

    XMLNode* root = XMLNode::CreateIn(m_arena);
    if (!root) return nullptr;
    // The list is this parse's own: a parse started from a progress report keeps its outer one.
    struct Gathering
    {
        XMLObject*         object;
        XMLNode::NodeArray children;
        XMLNode::NodeArray* outerChildren;
        XMLNode*           outerOpen;
        explicit Gathering(XMLObject* o) : object(o), outerChildren(o->m_parseChildren), outerOpen(o->m_parseOpen)
        {
            o->m_parseChildren = &children;
            o->m_parseOpen     = nullptr;
        }
        ~Gathering()
        {
            object->m_parseChildren = outerChildren;
            object->m_parseOpen     = outerOpen;
        }
    } gathering(this);
    // The root knows its document as parent before it is adopted, so that the items around
    // it go to the document.
    root->m_parent = &m_document;
    const char* end = root->ParseElement(this, *options, text, 0);
    if (!end)
    {
        if (options->errorFlag && options->errorPosition) options->errorOffset = uint32_t(options->errorPosition - text);
        XMLNode::Delete(root);
        return nullptr;
    }
    if (!m_document.AppendChildNode(root))
    {
        XMLNode::Delete(root);
        return nullptr;
    }
    bool        stopped = false;
    const char* after   = root->ParseMisc(this, *options, end, &stopped);
    if (options->errorFlag && options->errorPosition) options->errorOffset = uint32_t(options->errorPosition - text);
    SetPosition(GetTotal());
    NotifyChange();
    Poll();
    return after ? after : end;
}

bool XMLObject::CreateFromString(const char* text)
{
    if (!text || !*text) return false;
    Clear();
    const size_t length = std::strlen(text);
    SetTotal(uint32_t(length));
    NotifyChange();
    Poll();
    if (ParseText(text, length, nullptr)) return true;
    Clear();
    return false;
}

bool XMLObject::CreateFromFile(const char* path)
{
    if (!path) return false;
    Clear();
    File file;
    if (!file.OpenForRead(path, false, "")) return false;
    Buffer& buffer = file.GetBuffer();
    if (buffer.GetSize() == 0)
    {
        file.Close();
        return false;
    }
    SetTotal(buffer.GetSize());
    NotifyChange();
    Poll();
    // A zero byte in the file ends the text.
    String text;
    text.AppendBytes(buffer.GetSize(), buffer.GetData());
    file.Close();
    return CreateFromString(text.GetData());
}

bool XMLObject::CreateFromFileBuffer(File& file)
{
    Buffer& buffer = file.GetBuffer();
    if (buffer.GetSize() == 0 || !buffer.GetData())
    {
        Clear();
        return true;
    }
    String text;
    text.AppendBytes(buffer.GetSize(), buffer.GetData());
    return CreateFromString(text.GetData());
}

bool XMLObject::CreateFromTemplate(Resource* resource)
{
    Clear();
    if (!resource || resource->GetKind() != kResourceTypeXML) return false;
    XMLTemplate* xmlTemplate = static_cast<XMLTemplate*>(resource);
    // Taken before the old one goes, so that re-using the held template is safe.
    xmlTemplate->AddRef();
    if (m_template) m_template->Release();
    m_template = xmlTemplate;
    return CreateFromString(m_template->GetText().GetData());
}

// ---------------------------------------------------------------- writing

bool XMLObject::ToString(String& output) const
{
    if (HasParseError()) return false;
    output = m_document.ToString(XMLWriteOptions::GetDefault());
    return true;
}

bool XMLObject::WriteToBuffer(Buffer& buffer) const
{
    if (HasParseError()) return false;
    XMLTextBuilder text;
    m_document.Write(XMLWriteOptions::GetDefault(), text);
    if (text.HasFailed()) return false;
    if (text.GetSize() == 0) return true;
    return buffer.Append(text.GetSize(), text.GetData());
}

bool XMLObject::WriteToFile(File& file) const { return WriteToBuffer(file.GetBuffer()); }

bool XMLObject::SaveToFile(const char* path) const
{
    File file;
    if (!file.OpenForWrite(path, false, File::kDefaultWriteReserve)) return false;
    bool written = WriteToFile(file);
    // A file that could not be written is not reported as saved.
    bool closed = file.Close();
    return written && closed;
}

// ---------------------------------------------------------------- exchange through the cache

String XMLObject::GetCacheFileName() const
{
    String name;
    name.Format(kCacheNameFormat, kCacheFolder, static_cast<const void*>(this));
    return name;
}

bool XMLObject::Send(const String& uri)
{
    Buffer buffer;
    WriteToBuffer(buffer); // stays empty when the last parse recorded an error
    Kernel& kernel = Kernel::GetInstance();
    String  name   = GetCacheFileName();
    if (!kernel.CacheWriteFile(name, buffer)) return false;
    return kernel.CacheSendFile(name, uri);
}

float XMLObject::GetSendStatus() const { return Kernel::GetInstance().GetCacheFileSendStatus(GetCacheFileName()); }

bool XMLObject::Receive(const String& uri, const String& header)
{
    Kernel& kernel = Kernel::GetInstance();
    String  name   = GetCacheFileName();
    kernel.CacheRemoveFile(name);
    m_receiveStatus = kReceiveNone;
    Buffer empty;
    if (!kernel.CacheWriteFile(name, empty)) return false;
    kernel.CacheAddFile(name, uri, header, false);
    return true;
}

float XMLObject::QueryReceiveStatus(ReplaceNotice beforeReplace)
{
    if (m_receiveStatus == kReceiveDone) return 1.0f;
    if (m_receiveStatus == kReceiveFailed) return -3.0f;
    if (m_receiveStatus != kReceiveNone) return float(m_receiveStatus);

    Kernel& kernel = Kernel::GetInstance();
    String  name   = GetCacheFileName();
    float   status = kernel.GetCacheFileStatus(name);
    if (status != 1.0f) return status;

    float result;
    if (beforeReplace) beforeReplace(*this);
    if (CreateFromFile(name.Chars()))
    {
        m_receiveStatus = kReceiveDone;
        result          = 1.0f;
    }
    else
    {
        if (m_parseOptions.errorFlag)
            Log::WarningF(kLogChannelXMLPackage, "Parse XML failed : %s", m_parseOptions.errorMessage.Chars());
        else
            Log::Warning(kLogChannelXMLPackage, "Parse XML failed : unknown error");
        m_receiveStatus = kReceiveFailed;
        result          = -3.0f;
    }
    kernel.CacheRemoveFile(name);
    return result;
}
