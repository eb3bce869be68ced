#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
struct TypeFiles
{
    uint32_t    kind;
    const char* folder;
    const char* extension;
};

// The kinds' folders and extensions. The resource factory completes this table with the
// kinds it creates; the XML templates are the first.
const TypeFiles kTypeFiles[] = {
    {kResourceTypeXML, "XML/", "xml"},
};

const TypeFiles* FindTypeFiles(uint32_t kind)
{
    if (kind < 1 || kind > kResourceTypeLast)
    {
        Log::Warning(kLogChannelNone, "Unknown resource type");
        return nullptr;
    }
    for (const TypeFiles& t : kTypeFiles)
        if (t.kind == kind) return &t;
    return nullptr;
}
}

Resource::Resource(uint32_t kind)
    : m_kind(kind), m_flags(0), m_fileTagKind(Kernel::GetInstance().GetFileTagKind()), m_loading(false)
{
}

Resource::~Resource() { m_name.Empty(); }

const char* Resource::GetTypeFolder(uint32_t kind)
{
    const TypeFiles* t = FindTypeFiles(kind);
    return t ? t->folder : nullptr;
}

const char* Resource::GetTypeExtension(uint32_t kind)
{
    const TypeFiles* t = FindTypeFiles(kind);
    return t ? t->extension : nullptr;
}

bool Resource::OpenForSave(File& file, uint32_t mode) const
{
    if (m_name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to save a resource with no file name");
        return false;
    }
    if (!IsSaveable())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to save a resource that cannot be saved");
        return false;
    }
    const char* folder    = GetTypeFolder(m_kind);
    const char* extension = GetTypeExtension(m_kind);
    if (!folder || !extension) return false;
    String path(Kernel::GetInstance().GetDataPath());
    path.AppendCString(kResourceFolder);
    path.AppendCString(folder);
    path.Append(m_name);
    path.AppendChar('.');
    path.AppendCString(extension);
    return file.OpenForWrite(path.GetText(), mode != 0, File::kDefaultWriteReserve);
}
