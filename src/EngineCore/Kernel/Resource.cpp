/*
 * Ties a named resource to its file: builds the load and save paths, opens the file and handles
 * its header. Names are checked by IsSafeName before a path is made from them. Loading goes
 * through Open and then ReadHeader, saving through OpenForSave and then the header's writing. The
 * file tag read on load is kept in the object and written again on save.
 */
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceFileHeader.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

// Refused before any path is built from the name.
bool Resource::IsSafeName(const String& name)
{
    if (FileUtils::IsSafeRelativePath(name)) return true;
    Log::WarningF(kLogChannelLoadSave, "Refused resource name '%s': it leads outside the data directory", name.Chars());
    return false;
}

// The kernel must exist before any resource is made, since the default file tag comes from it.
Resource::Resource(uint32_t kind)
    : m_kind(kind), m_flags(0), m_fileTagKind(uint8_t(Kernel::GetInstance().GetFileTagKind()))
{
}

Resource::~Resource()
{
    // After the kernel's shut-down there is no factory left to take the resource out of.
    if (ResourceFactory* factory = GetFactory())
    {
        // The flag tells which of the factory's two collections holds the resource. The name is
        // emptied only afterwards, so it is still whole while the factory takes the resource out.
        if (m_flags & kFlagRegistered) factory->UnregisterNamed(this);
        else                           factory->RemoveUnnamed(this);
    }
    m_name.Empty();
}

ResourceFactory* Resource::GetFactory() { return Kernel::GetInstance().GetResourceFactory(); }

const char* Resource::GetTypeFolder(uint32_t kind) { return ResourceFactory::GetTypeFolder(kind); }

const char* Resource::GetTypeExtension(uint32_t kind) { return ResourceFactory::GetTypeExtension(kind, 0); }

bool Resource::BuildLoadPath(const String& root, const char* extension, String& path) const
{
    // The name's directories come before the resources folder: "Level2/Rock" is read from
    // "<root>Level2/Resources/Textures/Rock.tga".
    String directory, baseName;
    // A name without directories, such as "Rock", does not split; it is then the base name itself
    // and the directory stays empty.
    if (!m_name.SplitPath(directory, baseName, false)) baseName.Assign(m_name);
    path.Assign(root);
    path.Append(directory);
    path.AppendCString(kResourceFolder);
    path.AppendCString(ResourceFactory::GetTypeFolder(m_kind));
    path.Append(baseName);
    path.AppendChar('.');
    path.AppendCString(extension ? extension : ResourceFactory::GetTypeExtension(m_kind, 0));
    return true;
}

String Resource::GetLoadPath(const char* extension) const
{
    String path;
    if (m_name.IsEmpty() || !IsSafeName(m_name)) return path;
    BuildLoadPath(Kernel::GetInstance().GetDataPath(), extension, path);
    return path;
}

String Resource::GetSavePath() const
{
    // Saving keeps the name's directories after the kind folder.
    String path;
    // An empty result means there is no usable name; OpenForSave relies on it.
    if (m_name.IsEmpty() || !IsSafeName(m_name)) return path;
    path.Assign(Kernel::GetInstance().GetDataPath());
    path.AppendCString(kResourceFolder);
    path.AppendCString(ResourceFactory::GetTypeFolder(m_kind));
    // "Level2/Rock" is saved with "Level2/" after the kind folder, where BuildLoadPath would put
    // it before the resources folder.
    path.Append(m_name);
    path.AppendChar('.');
    path.AppendCString(ResourceFactory::GetTypeExtension(m_kind, 0));
    return path;
}

bool Resource::Open(File& file, bool binary, const char* extension, bool skipAlternative) const
{
    if (m_name.IsEmpty())
    {
        Log::Warning(kLogChannelLoadSave, "Trying to load a resource file with an empty name");
        return false;
    }
    if (!IsSafeName(m_name)) return false;

    String         path;
    const Kernel&  kernel      = Kernel::GetInstance();
    const String&  alternative = kernel.GetAlternativeDataPath();
    // The alternative data path wins only if the file exists there. Otherwise the path is emptied,
    // which sends the next step to the normal data path.
    if (!alternative.IsEmpty() && !skipAlternative)
    {
        BuildLoadPath(alternative, extension, path);
        if (!FileUtils::FileExists(path)) path.Empty();
    }
    if (path.IsEmpty()) BuildLoadPath(kernel.GetDataPath(), extension, path);

    if (!file.OpenForRead(path.Chars(), binary, "", false, 0, ResourceFactory::IsStreamedType(m_kind)))
    {
        Log::WarningF(kLogChannelLoadSave, "Cannot open resource file '%s' for load", path.Chars());
        return false;
    }
    // An empty file counts as a failed load and is closed here, so after false the caller has
    // nothing to close.
    if (file.GetBuffer().GetSize() == 0)
    {
        file.Close();
        return false;
    }
    return true;
}

bool Resource::OpenForSave(File& file, bool binary) const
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
    String path = GetSavePath();
    // The name was refused by IsSafeName, which has already logged it.
    if (path.IsEmpty()) return false;
    return file.OpenForWrite(path.Chars(), binary, kSaveReserve);
}

bool Resource::WriteHeader(File& file, uint8_t version) const
{
    // On success the file stays open behind the header, ready for the caller to write the content.
    if (!OpenForSave(file, true)) return false;
    ResourceFileHeader::Write(file, m_fileTagKind, version);
    return true;
}

bool Resource::ReadHeader(File& file, uint8_t& version, uint8_t maxVersion)
{
    uint8_t tagKind = 0;
    // A header that cannot be read leaves the object's own tag as it was.
    if (!ResourceFileHeader::Read(file, tagKind, version))
    {
        Log::WarningF(kLogChannelLoadSave, "Trying to load corrupted resource file '%s'", m_name.Chars());
        return false;
    }
    // A later save writes the tag the file came with.
    m_fileTagKind = tagKind;
    // A newer format is only warned about and the load goes on: with maxVersion 5, a file of
    // version 6 still returns true, and the caller sees the 6 in version.
    if (version > maxVersion)
        Log::WarningF(kLogChannelLoadSave, "Trying to load resource file '%s' which has been saved in a more recent format",
                      m_name.Chars());
    return true;
}

bool Resource::OpenAndReadHeader(File& file, uint8_t& version, uint8_t maxVersion)
{
    // After a bad header the result is false but the file has not been closed here, unlike a
    // failure inside Open.
    if (!Open(file, true)) return false;
    return ReadHeader(file, version, maxVersion);
}
