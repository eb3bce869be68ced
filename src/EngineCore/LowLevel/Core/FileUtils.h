#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/DateRecord.h"
#include "EngineCore/LowLevel/Core/String.h"

class Buffer;

// The engine's thin layer over the platform's files and directories. Paths use '/'; an
// empty path is always a failure. Location kinds are accepted and ignored, except by
// CanWriteFile, which takes kinds 0 to 2 only.
class FileUtils
{
public:
    typedef Array<String, kMemoryTagMisc> StringList;

    static bool FileExists(const String& path);
    static bool CanWriteFile(uint32_t locationKind, const String& path);
    static bool GetFileSize(const String& path, uint32_t& size);
    static bool GetFileModificationTime(const String& path, DateRecord& date);
    static bool GetFileAccessTime(const String& path, DateRecord& date);
    static bool GetFileStatusChangeTime(const String& path, DateRecord& date);
    static int32_t CompareFileTimes(const DateRecord& a, const DateRecord& b);
    static int32_t CompareFileTimesWithin(const DateRecord& a, const DateRecord& b, const DateRecord& tolerance);
    static bool IsIdentifier(const String& text);
    static bool ReadFile(uint32_t locationKind, const String& path, Buffer& buffer);
    static bool WriteFile(uint32_t locationKind, const String& path, const Buffer& buffer);
    static bool RemoveFile(const String& path);
    static bool RemoveFile(uint32_t locationKind, const String& path);
    static bool ComputeFileCRC(const String& path, uint32_t& crc);
    static bool CopyFile(const String& source, const String& target, bool flag);
    // This platform offers no rename to the engine: always false, nothing moves.
    static bool RenameFile(const String& source, const String& target, bool flag);
    static uint32_t RemovePath(uint32_t locationKind, const String& path, bool flag);

    static bool DirectoryExists(const String& path);
    static bool DirectoryExists(uint32_t locationKind, const String& path);
    static bool CreateDirectory(uint32_t locationKind, const String& path);
    static bool FindDirectories(const String& directory, StringList& list);
    static bool FindFiles(const String& pattern, StringList& list);
    static bool GetDirectorySize(uint32_t locationKind, const String& directory, uint32_t& size);
    static uint32_t GetDirectoryFreeSpace(uint32_t locationKind, const String& directory);

    // The two numbers a script hands over when it opens the persistent storage service, given
    // to the storage manager (which keeps them; no such storage exists on this platform).
    static void SetPersistentStorageParameters(uint32_t first, uint32_t second);

    // The scheme of a URL that names a local file by its absolute path.
    static constexpr const char* kFileScheme       = "file://";
    static constexpr uint32_t    kFileSchemeLength = 7;

    // Removes a leading "file://" and one trailing '/' (but "file:///" becomes "/").
    static void NormalizeURL(String& path);
    static void NormalizeURL(const String& path, String& result);

    // A name that came from a pack, a script or the network, as a relative path that stays
    // inside the directory it is appended to: not empty, not absolute (no leading '/' or '\',
    // no drive letter), no ".." component, no NUL.
    static bool IsSafeRelativePath(const String& name);

    // Why ReadFileInside gave no bytes; the caller's log line says which.
    enum InsideRead
    {
        kInsideReadDone = 0,
        kInsideReadOutside,    // the name is not a safe relative path, or its links lead out
        kInsideReadMissing,    // nothing of that name can be opened
        kInsideReadNotRegular, // a directory, device, pipe or socket
        kInsideReadTooLarge,   // more than the limit's bytes
        kInsideReadFailed,     // a read error or no memory
    };
    // Reads the whole regular file `name` names inside `directory` (the current directory when
    // empty), links followed, up to `limit` bytes, into buffer. Names from scripts and packs
    // come here: nothing outside the directory, nothing that is not a regular file and
    // nothing larger than the limit is ever read, and opening never waits (a pipe is refused
    // at once). The buffer is left empty unless the result is kInsideReadDone.
    static InsideRead ReadFileInside(const String& directory, const String& name, uint32_t limit, Buffer& buffer);
    // Where a path from a script leads, for a file that another player opens by its path: a
    // leading "file://" is dropped; a relative path must be a safe one and is taken under the
    // first folder (an empty folder is the current directory); an absolute one stays. Links
    // resolved, the file must lie inside one of the folders and be a regular file, which is
    // judged by its status without opening it, so a pipe or a terminal never holds the call.
    // resolved receives the absolute path and is left empty unless the result is
    // kInsideReadDone (kInsideReadTooLarge is never given).
    static InsideRead ResolveFileInside(const String& path, const String* folders, uint32_t folderCount, String& resolved);

private:
    static bool GetTime(const String& path, int which, DateRecord& date);
};
