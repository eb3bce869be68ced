/*
 * Answers questions about files and directories, and reads, writes and lists them, through
 * blocking C library and POSIX calls made on the calling thread. The functions are static and keep
 * no state here, so there is no required order of calls; results travel through reference
 * parameters, with a bool or a result code for success. Directory listings share one sorted
 * reader, and existence checks work by trying to open the path. ReadFileInside and
 * ResolveFileInside form a stricter path: both resolve links first and compare the real path with
 * the real folder before they look at the file itself.
 */
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/StorageManager.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Core/FileUtils";

// Reads a directory's entry names sorted in byte order (strcmp).
bool ListDirectory(const char* directory, std::vector<std::string>& names)
{
    // The names are appended and then the whole vector is sorted, so callers pass an empty one.
    // "." and ".." are included, and callers that descend or test for directories must skip them.
    // Sorting is needed because readdir promises no order.
    DIR* dir = opendir(directory);
    if (!dir) return false;
    while (struct dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    return true;
}

// Tests by opening, so links are followed and a directory the process may not read counts as none.
bool IsDirectoryPath(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    closedir(dir);
    return true;
}
}

bool FileUtils::FileExists(const String& path)
{
    if (path.IsEmpty()) return false;
    FILE* f = fopen(path.Chars(), "r");
    if (!f) return false;
    fclose(f);
    return true;
}

// The answer comes from really opening the file for writing: a missing file is created and an
// existing one is emptied.
bool FileUtils::CanWriteFile(uint32_t locationKind, const String& path)
{
    if (locationKind > 2 || path.IsEmpty()) return false;
    FILE* f = fopen(path.Chars(), "wb");
    if (!f) return false;
    fclose(f);
    return true;
}

bool FileUtils::GetFileSize(const String& path, uint32_t& size)
{
    if (path.IsEmpty()) return false;
    struct stat st;
    if (stat(path.Chars(), &st) != 0) return false;
    // Only the low 32 bits are kept, so a file of 4 GiB plus 10 bytes reports 10. On failure size
    // keeps its old value.
    size = uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu);
    return true;
}

bool FileUtils::GetTime(const String& path, int which, DateRecord& date)
{
    if (path.IsEmpty()) return false;
    struct stat st;
    if (stat(path.Chars(), &st) != 0) return false;
    // 0 selects the modification time, 1 the access time and any other value the status change
    // time.
    time_t stamp = which == 0 ? st.st_mtime : which == 1 ? st.st_atime : st.st_ctime;
    struct tm local;
    if (!localtime_r(&stamp, &local)) return false;
    FillDateRecord(date, local, true);
    return true;
}

bool FileUtils::GetFileModificationTime(const String& path, DateRecord& date) { return GetTime(path, 0, date); }
bool FileUtils::GetFileAccessTime(const String& path, DateRecord& date) { return GetTime(path, 1, date); }
bool FileUtils::GetFileStatusChangeTime(const String& path, DateRecord& date) { return GetTime(path, 2, date); }

// Fields are compared from the year down, and the first that differs decides: 2021-01-01 against
// 2020-12-31 gives 1 at the year, whatever the later fields hold. Equal records give 0.
int32_t FileUtils::CompareFileTimes(const DateRecord& a, const DateRecord& b)
{
    const uint16_t fa[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.reserved};
    const uint16_t fb[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.reserved};
    for (int i = 0; i < 7; ++i)
        if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
    return 0;
}

int32_t FileUtils::CompareFileTimesWithin(const DateRecord& a, const DateRecord& b, const DateRecord& tolerance)
{
    const uint16_t fa[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.reserved};
    const uint16_t fb[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.reserved};
    const uint16_t ft[] = {tolerance.year, tolerance.month, tolerance.day, tolerance.hour, tolerance.minute, tolerance.second, tolerance.reserved};
    for (int i = 0; i < 7; ++i)
    {
        // Each field is judged alone, with no carry between them. With a tolerance of 5 minutes
        // and 0 hours, 10:03 against 10:07 differs by -4 and moves on to the seconds, but 10:59
        // against 11:00 gives -1 at the hour.
        int32_t d = int32_t(fa[i]) - int32_t(fb[i]);
        if (d < -int32_t(ft[i])) return -1;
        if (d > int32_t(ft[i])) return 1;
    }
    return 0;
}

// Accepts ASCII letters, digits and underscores in any position, so a leading digit passes, and so
// does an empty text.
bool FileUtils::IsIdentifier(const String& text)
{
    for (uint32_t i = 0; i < text.GetLength(); ++i)
    {
        // isalnum is undefined for negative values other than EOF, which a plain char above 127
        // can become, hence the cast. The test against 127 keeps out letters that a locale might
        // add.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(isalnum(c) || c == '_') || c > 127) return false;
    }
    return true;
}

bool FileUtils::ReadFile(uint32_t, const String& path, Buffer& buffer)
{
    return !path.IsEmpty() && buffer.LoadFile(path.Chars(), 0, 0);
}

bool FileUtils::WriteFile(uint32_t, const String& path, const Buffer& buffer)
{
    return !path.IsEmpty() && buffer.SaveToFile(path.Chars());
}

// The result is true even when the path is empty or remove fails, so it does not prove that the
// file is gone.
bool FileUtils::RemoveFile(const String& path)
{
    if (!path.IsEmpty()) remove(path.Chars());
    return true;
}

bool FileUtils::RemoveFile(uint32_t, const String& path) { return RemoveFile(path); }

bool FileUtils::ComputeFileCRC(const String& path, uint32_t& crc)
{
    uint32_t size = 0;
    if (!GetFileSize(path, size)) return false;
    FILE* f = fopen(path.Chars(), "rb");
    if (!f) return false;
    // Keeps size + 4 from wrapping: 0xFFFFFFFC + 4 would be 0 in 32 bits and the block far too
    // small for the read.
    if (size > 0xFFFFFFFFu - 4)
    {
        fclose(f);
        return false;
    }
    uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(size + 4, kMemoryTagNone, kSourcePath, 200));
    if (!block)
    {
        fclose(f);
        return false;
    }
    // The block starts with the size in four bytes and the content follows. The CRC runs over the
    // content alone, so the prefix does not affect it.
    std::memcpy(block, &size, 4);
    size_t got = size ? fread(block + 4, 1, size, f) : 0;
    fclose(f);
    // A short read fails and leaves crc unchanged. An empty file skips fread, matches 0 with 0 and
    // gets the CRC of no bytes.
    bool ok = got == size;
    if (ok) crc = CRC32::Compute(size, block + 4, 0);
    Memory::Free(block, size + 4);
    return ok;
}

bool FileUtils::CopyFile(const String&, const String&, bool) { return false; }

bool FileUtils::RenameFile(const String&, const String&, bool) { return false; }

uint32_t FileUtils::RemovePath(uint32_t, const String&, bool) { return 0; }

bool FileUtils::DirectoryExists(const String& path)
{
    return !path.IsEmpty() && IsDirectoryPath(path.Chars());
}

bool FileUtils::DirectoryExists(uint32_t, const String& path) { return DirectoryExists(path); }

bool FileUtils::CreateDirectory(uint32_t, const String& path)
{
    if (path.IsEmpty()) return false;
    if (DirectoryExists(path)) return true;
    const char* text   = path.Chars();
    uint32_t    length = path.GetLength();
    uint32_t    start  = 0;
    // Skips the root, which cannot be created: "C:/a" starts at 3 and "/a" at 1, while a relative
    // path starts at 0.
    if (length >= 3 && text[1] == ':') start = 3;
    else if (text[0] == '/' || text[0] == '\\') start = 1;
    // Each partial path is built in a local copy (the whole path fits), so paths of any length
    // work and two threads may create directories at once.
    std::string partial;
    // Running to i == length makes the end of the text act as a separator. "/a/b" therefore yields
    // "/a" at i = 2 and "/a/b" at i = 4, parents before children as mkdir needs.
    for (uint32_t i = start; i <= length; ++i)
    {
        if (i != length && text[i] != '/' && text[i] != '\\') continue;
        if (i == 0) continue;
        partial.assign(text, i);
        // EEXIST is the normal case for parents already there. Other errors are logged and the
        // loop goes on; the function still returns true.
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            Log::WarningF(kLogChannelDebug, "Could not create directory: '%s' (errno: %d)", partial.c_str(), errno);
    }
    return true;
}

bool FileUtils::FindDirectories(const String& directory, StringList& list)
{
    if (directory.IsEmpty() || !DirectoryExists(directory)) return false;
    std::vector<std::string> names;
    if (!ListDirectory(directory.Chars(), names)) return false;
    uint32_t before = list.GetCount();
    // Walks backwards, so names are added in descending byte order. They go after what the list
    // already holds, without the directory in front, and the return value tells whether this call
    // added any.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
    {
        if (*it == "." || *it == "..") continue;
        if (IsDirectoryPath(std::string(directory.Chars()) + "/" + *it)) list.Add(String(it->c_str()));
    }
    return list.GetCount() > before;
}

bool FileUtils::FindFiles(const String& pattern, StringList& list)
{
    if (pattern.IsEmpty()) return false;
    std::string text(pattern.Chars());
    size_t      slash = text.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : text.substr(0, slash);
    bool        anyExtension = text.back() == '*';
    std::string extension = (!anyExtension && text.size() >= 3) ? text.substr(text.size() - 3) : std::string();
    std::vector<std::string> names;
    if (!ListDirectory(directory.empty() ? "." : directory.c_str(), names)) return false;
    uint32_t before = list.GetCount();
    for (auto it = names.rbegin(); it != names.rend(); ++it)
    {
        const std::string& name = *it;
        // With a final '*', names that do not begin with a dot are taken whatever their extension,
        // directories included. Dot names fall through to the extension test below.
        if (name[0] != '.' && anyExtension)
        {
            list.Add(String(name.c_str()));
            continue;
        }
        // Requires a dot fourth from the end, so only three-character extensions fit: "a.png" has
        // it at index 1, while "shot.jpeg" has 'j' at index 5 and is passed over.
        if (name.size() <= 3 || name[name.size() - 4] != '.') continue;
        if (!anyExtension && name.compare(name.size() - 3, 3, extension) != 0) continue;
        list.Add(String(name.c_str()));
    }
    return list.GetCount() > before;
}

bool FileUtils::GetDirectorySize(uint32_t locationKind, const String& directory, uint32_t& size)
{
    if (directory.IsEmpty() || !DirectoryExists(directory)) return false;
    std::vector<std::string> names;
    if (!ListDirectory(directory.Chars(), names)) return false;
    uint32_t total = 0;
    for (const std::string& name : names)
    {
        if (name == "." || name == "..") continue;
        String   entry = String::ConcatCString(directory, ("/" + name).c_str());
        // Starting from 0 means that an entry whose size cannot be read adds nothing and does not
        // end the sum.
        uint32_t part  = 0;
        if (DirectoryExists(entry)) GetDirectorySize(locationKind, entry, part);
        else GetFileSize(entry, part);
        total += part;
    }
    size = total;
    return true;
}

uint32_t FileUtils::GetDirectoryFreeSpace(uint32_t, const String&) { return 0; }

void FileUtils::NormalizeURL(String& path)
{
    if (path == "file:///")
    {
        path = "/";
        return;
    }
    if (path.StartsWith(String(kFileScheme))) path.Remove(0, kFileSchemeLength);
    uint32_t length = path.GetLength();
    if (length >= 2 && path[length - 1] == '/') path.Remove(length - 1, 1);
}

void FileUtils::NormalizeURL(const String& path, String& result)
{
    result = path;
    NormalizeURL(result);
}

bool FileUtils::IsSafeRelativePath(const String& name)
{
    uint32_t length = name.GetLength();
    if (length == 0) return false;
    const char* text = name.Chars();
    // An embedded NUL would make C calls see a shorter name than the one checked.
    if (strlen(text) != length) return false;
    if (text[0] == '/' || text[0] == '\\') return false;
    if (length >= 2 && text[1] == ':') return false;
    uint32_t componentStart = 0;
    // Going on to i == length checks the last component too. In "a/../b" the component from 2 to 4
    // is ".." and is refused, while "a..b" and "..." pass. This judges the text only; links are
    // left to the callers.
    for (uint32_t i = 0; i <= length; ++i)
    {
        if (i == length || text[i] == '/' || text[i] == '\\')
        {
            if (i - componentStart == 2 && text[componentStart] == '.' && text[componentStart + 1] == '.') return false;
            componentStart = i + 1;
        }
    }
    return true;
}

namespace
{
// The path with its links followed; false when it cannot be resolved.
bool RealPath(const char* path, std::string& out)
{
    char real[PATH_MAX];
    if (!realpath(path, real)) return false;
    out = real;
    return true;
}

// Expects two resolved paths. The '/' required after the root keeps "/data2/x" out of "/data", and
// the root itself is not inside. "/" is handled apart because it already ends in the separator.
bool IsInside(const std::string& path, const std::string& root)
{
    if (root == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}
} // namespace

FileUtils::InsideRead FileUtils::ReadFileInside(const String& directory, const String& name, uint32_t limit, Buffer& buffer)
{
    buffer.Empty(false);
    if (!IsSafeRelativePath(name)) return kInsideReadOutside;
    std::string root;
    if (!RealPath(directory.IsEmpty() ? "." : directory.Chars(), root)) return kInsideReadMissing;
    std::string path;
    if (!RealPath((root + "/" + name.Chars()).c_str(), path)) return kInsideReadMissing;
    // Checked after resolving, since a harmless-looking name may be a link that leads out of the
    // directory.
    if (!IsInside(path, root)) return kInsideReadOutside;
    // Non-blocking, so that a pipe or a device cannot hold the open; the type is checked on
    // what was opened, not on the name.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return kInsideReadMissing;
    // From here failures are kept in result instead of returned, so that the descriptor is closed
    // on every path. The limit test comes before Reserve, which also makes the cast to 32 bits
    // lossless.
    struct stat st;
    InsideRead result = kInsideReadDone;
    if (fstat(descriptor, &st) != 0) result = kInsideReadFailed;
    else if (!S_ISREG(st.st_mode)) result = kInsideReadNotRegular;
    else if (uint64_t(st.st_size) > limit) result = kInsideReadTooLarge;
    else if (!buffer.Reserve(uint32_t(st.st_size))) result = kInsideReadFailed;
    // The file may grow while it is read: never more than the limit, whatever fstat said.
    uint8_t  block[4096];
    uint64_t total = 0;
    while (result == kInsideReadDone)
    {
        const ssize_t got = read(descriptor, block, sizeof(block));
        if (got == 0) break;
        if (got < 0)
        {
            if (errno == EINTR) continue;
            result = kInsideReadFailed;
            break;
        }
        total += uint64_t(got);
        // Tested before appending: with a limit of 10000, two full blocks make 8192, and a third
        // would make 12288 and is refused.
        if (total > limit) result = kInsideReadTooLarge;
        else if (!buffer.Append(uint32_t(got), block)) result = kInsideReadFailed;
    }
    close(descriptor);
    if (result != kInsideReadDone) buffer.Empty(true);
    return result;
}

FileUtils::InsideRead FileUtils::ResolveFileInside(const String& path, const String* folders, uint32_t folderCount, String& resolved)
{
    // Emptied before path is read, so the two must not be the same object.
    resolved.Empty();
    if (folderCount == 0) return kInsideReadOutside;
    String given(path);
    if (given.StartsWith(String(kFileScheme))) given.Remove(0, kFileSchemeLength);
    // IsSafeRelativePath makes this test for relative paths only; here it covers absolute ones as
    // well.
    if (given.GetLength() != strlen(given.Chars())) return kInsideReadOutside;
    const bool absolute = given.GetLength() != 0 && given[0] == '/';
    if (!absolute && !IsSafeRelativePath(given)) return kInsideReadOutside;
    std::string target = given.Chars();
    if (!absolute)
    {
        std::string base;
        if (!RealPath(folders[0].IsEmpty() ? "." : folders[0].Chars(), base)) return kInsideReadMissing;
        target = base + "/" + target;
    }
    std::string real;
    if (!RealPath(target.c_str(), real)) return kInsideReadMissing;
    bool inside = false;
    for (uint32_t i = 0; i < folderCount && !inside; ++i)
    {
        std::string root;
        // A folder that cannot be resolved is passed over, and the others may still match. An
        // absolute path may contain "..", because realpath has removed it by now.
        inside = RealPath(folders[i].IsEmpty() ? "." : folders[i].Chars(), root) && IsInside(real, root);
    }
    if (!inside) return kInsideReadOutside;
    struct stat st;
    if (stat(real.c_str(), &st) != 0) return kInsideReadMissing;
    if (!S_ISREG(st.st_mode)) return kInsideReadNotRegular;
    resolved = String(real.c_str());
    return kInsideReadDone;
}


void FileUtils::SetPersistentStorageParameters(uint32_t first, uint32_t second)
{
    StorageManager::SetParameter1(first);
    StorageManager::SetParameter2(second);
}
