/*
 * Serves typed reads and writes from a memory buffer, with m_position as the single cursor.
 * OpenForRead asks the file manager, then the open hook, then the local files, and the first to
 * answer fills the buffer; a streamed open may begin with one slice and register for the rest.
 * OpenForWrite gathers bytes that reach the target only in Close. Values take a binary or a text
 * form chosen at open, and sections nest length-prefixed blocks through a stack. Once m_error is
 * set, the calls here leave it set until the next open.
 */
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Core/File";
const char* const kCouldNotWrite = "Could not write file '%s'";

// One pair of hooks serves every File in the process, and the user data is handed back on each
// call.
File::OpenHook  g_openHook          = nullptr;
void*           g_openHookUserData  = nullptr;
File::CloseHook g_closeHook         = nullptr;
void*           g_closeHookUserData = nullptr;
}

File::File()
    : m_position(0), m_streamOffset(0), m_totalSize(0), m_binary(false), m_open(false), m_openedThroughHook(false),
      m_readMode(false), m_skipLeadingDelimiters(true), m_error(false), m_lastByte(0), m_sourceFlags(0)
{
    m_mutex.Init();
}

File::~File()
{
    // Close saves a file opened for writing, so destruction can still write to disk, though its
    // result is lost here. It also takes the mutex, which therefore has to outlive it.
    Close();
    m_mutex.Destroy();
}

void File::SetOpenHook(OpenHook hook, void* userData)
{
    g_openHook         = hook;
    g_openHookUserData = userData;
}

void File::SetCloseHook(CloseHook hook, void* userData)
{
    g_closeHook         = hook;
    g_closeHookUserData = userData;
}

File::OpenHook File::GetOpenHook() { return g_openHook; }
void*          File::GetOpenHookUserData() { return g_openHookUserData; }

bool File::Lock(bool lock)
{
    if (lock) m_mutex.Lock();
    else m_mutex.Unlock();
    return true;
}

bool File::TryLock() { return m_mutex.TryLock(); }

bool File::ExistsInPaks(const char* path)
{
    FileManager* manager = Kernel::GetInstance().GetFileManager();
    return manager && path && manager->IsFileInPaks(String(path)) != 0;
}

// Registers a streamed open with the file manager, which delivers the following slices.
void File::StartStreaming(uint8_t sourceFlag)
{
    // The upper four flag bits survive, while the lower four are replaced by the source and the
    // streaming mark.
    m_sourceFlags = uint8_t((m_sourceFlags & 0xF0) | kSourceStreaming | sourceFlag);
    // The next slice starts where the first one ended: 65536 bytes already loaded from offset 0
    // move the offset to 65536. This is settled before the manager learns of the File.
    m_streamOffset += m_buffer.GetSize();
    if (FileManager* manager = Kernel::GetInstance().GetFileManager()) manager->AddStreamedFile(this);
}

// Looks for a preloaded copy first and then in the packs. Returning false without a manager lets
// OpenForRead go on to the other sources.
bool File::OpenFromFileManager(bool streamed)
{
    FileManager* manager = Kernel::GetInstance().GetFileManager();
    if (!manager) return false;
    uint32_t offset = streamed ? m_streamOffset : 0;
    uint32_t length = streamed ? manager->GetSliceSize() : 0;
    // A preloaded copy serves one read and is then dropped, so nothing could deliver the
    // slices after the first: a streamed open takes the whole copy (already in memory) at once.
    if (manager->GetPreloadedFile(m_path, m_buffer, offset, 0))
    {
        m_open      = true;
        m_totalSize = m_buffer.GetSize();
        return true;
    }
    uint32_t total = 0;
    if (manager->OpenFileFromPaks(m_path, m_buffer, total, 0, offset, length))
    {
        m_open      = true;
        // The total is the size of the whole entry, while the buffer may hold just its first
        // slice.
        m_totalSize = total;
        // An entry that fits in one slice is already complete and is not registered.
        if (streamed && m_buffer.GetSize() < total) StartStreaming(kSourcePack);
        else m_sourceFlags = uint8_t((m_sourceFlags & 0xF0) | kSourcePack);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void File::ResetForOpen()
{
    // Clears what an earlier open left behind, apart from the upper four flag bits. The section
    // stack is not touched here; Close empties it.
    m_openedThroughHook = false;
    m_lastByte          = 0;
    m_position          = 0;
    m_streamOffset      = 0;
    m_totalSize         = 0;
    m_error             = false;
    m_sourceFlags &= 0xF0;
    m_buffer.Empty(false);
}

bool File::OpenForRead(const char* path, bool binary, const char* delimiters, bool skipLeadingDelimiters, uint32_t,
                       bool streamed)
{
    if (!path || !path[0]) return false;
    if (m_open)
    {
        // A File that is still streaming is kept as it is and reported as open, without taking up
        // the new arguments. Any other open File is closed first, which saves it if it was being
        // written.
        if (m_sourceFlags & kSourceStreaming) return true;
        Close();
    }
    ResetForOpen();
    m_binary                = binary;
    m_readMode              = true;
    m_skipLeadingDelimiters = skipLeadingDelimiters;
    m_delimiters.AssignCString(delimiters);
    // The name is kept twice, because m_path may be replaced by the place where the content was
    // found.
    m_requestedName.AssignCString(path);
    m_path.AssignCString(path);

    // The order decides which copy wins: one held by the file manager hides a local file of the
    // same name.
    if (OpenFromFileManager(streamed)) return true;

    if (g_openHook && OpenThroughHook(streamed)) return true;

    return OpenFromLocalFiles(String(path), streamed);
}

// Lets the hook supply the content in one of three ways: filling the buffer itself, changing
// m_path to name a replacement that is loaded here, or, for a streamed open, accepting now and
// leaving the bytes to later slices. False sends OpenForRead on to the local files.
bool File::OpenThroughHook(bool streamed)
{
    // A hook that leaves this alone reports a whole read as complete and a streamed one as having
    // nothing yet.
    float    completeness = streamed ? 0.0f : 1.0f;
    String   requested(m_path);
    Lock(true);
    bool handled = g_openHook(m_path, m_buffer, completeness, m_streamOffset, m_totalSize, g_openHookUserData);
    FileManager* manager = Kernel::GetInstance().GetFileManager();
    // Without a file manager nobody delivers further slices: a streamed open is served whole.
    bool streaming = handled && streamed && manager;
    if (handled)
    {
        if (streaming) m_sourceFlags |= kSourceStreaming;
        else m_sourceFlags &= ~kSourceStreaming;
        if (completeness > 0.0f)
        {
            // An unchanged path means that the buffer and the total size are what the hook made
            // them.
            if (m_path == requested)
            {
                m_sourceFlags = uint8_t((m_sourceFlags & 0xF3) | kSourceHook);
                m_open        = true;
            }
            else
            {
                // The hook's offset is where the content starts in the replacement (past a cache
                // header), for whole reads as for streams.
                uint32_t offset = m_streamOffset;
                uint32_t length = streaming ? manager->GetSliceSize() : 0;
                // A preloaded copy of the replacement is preferred to the one on disk.
                bool     loaded = manager && manager->GetPreloadedFile(m_path, m_buffer, offset, length);
                if (!loaded && FileUtils::FileExists(m_path)) loaded = m_buffer.LoadFile(m_path.Chars(), offset, length);
                if (loaded)
                {
                    uint32_t size = 0;
                    // The total counts only the content after the offset: a file of 1000 bytes
                    // with a 100-byte header gives 900, and an offset past the end gives 0 instead
                    // of wrapping.
                    m_totalSize   = streaming && FileUtils::GetFileSize(m_path, size) ? size - (size > offset ? offset : size) : m_buffer.GetSize();
                    m_sourceFlags |= kSourceLocalFile | kSourceHook;
                    m_open = true;
                }
                else m_sourceFlags &= ~(kSourceLocalFile | kSourceHook);
            }
        }
        if (streaming)
        {
            // A streamed open succeeds even with an empty buffer, since the slices are still to
            // come.
            m_open = true;
            m_streamOffset += m_buffer.GetSize();
            manager->AddStreamedFile(this);
        }
    }
    Lock(false);
    // Remembered so that Close calls the close hook only for Files that the open hook served.
    m_openedThroughHook = m_open;
    // A hook may have changed the path and still delivered nothing; the requested name is put
    // back.
    if (!m_open) m_path = requested;
    return m_open;
}

bool File::LoadLocal(const String& path, bool streamed)
{
    if (!FileUtils::FileExists(path)) return false;
    m_buffer.Empty(false);
    // An empty file is a valid file with no bytes.
    uint32_t size = 0;
    // Answered before LoadFile is tried, so success here does not depend on loading zero bytes.
    if (FileUtils::GetFileSize(path, size) && size == 0) return true;
    FileManager* manager = Kernel::GetInstance().GetFileManager();
    // Zero asks for the whole file, which is also what a streamed open gets when no manager could
    // deliver the rest.
    uint32_t     length  = (streamed && manager) ? manager->GetSliceSize() : 0;
    return m_buffer.LoadFile(path.Chars(), 0, length);
}

// Tries the path as given. If that fails, it puts the data path in front, or, when the path
// already contains the data path, drops folders after it until a file is found. On success m_path
// names the file actually read.
bool File::OpenFromLocalFiles(const String& path, bool streamed)
{
    const String& dataPath = Kernel::GetInstance().GetDataPath();
    bool          found    = LoadLocal(path, streamed);
    String        foundPath(path);
    if (!found && !dataPath.IsEmpty())
    {
        uint32_t at = path.Find(dataPath.Chars());
        if (at == String::kNotFound)
        {
            // The two are joined without a separator, so the slash has to come from one of them.
            foundPath = String::Concat(dataPath, path);
            found     = LoadLocal(foundPath, streamed);
        }
        else
        {
            // Strip the leading folders of what follows the data path, one at a time.
            String rest = String::Mid(path, at + dataPath.GetLength(), path.GetLength() - at - dataPath.GetLength());
            // With data path "/data/", a missing "/data/a/b/c.txt" is looked for as
            // "/data/b/c.txt" and then as "/data/c.txt".
            for (uint32_t slash = rest.Find("/"); !found && slash != String::kNotFound; slash = rest.Find("/"))
            {
                rest      = String::Mid(rest, slash + 1, rest.GetLength() - slash - 1);
                foundPath = String::Concat(dataPath, rest);
                found     = LoadLocal(foundPath, streamed);
            }
        }
    }
    if (!found) return false;
    // Open before the worker can see the File: it drops Files that are not open.
    m_open        = true;
    m_path        = foundPath;
    m_totalSize   = m_buffer.GetSize();
    m_sourceFlags = uint8_t((m_sourceFlags & 0xF0) | kSourceLocalFile);
    uint32_t size = 0;
    // Only a file larger than what was loaded is streamed; the others are complete and keep the
    // buffer size as their total.
    if (streamed && Kernel::GetInstance().GetFileManager() && FileUtils::GetFileSize(m_path, size) && size > m_buffer.GetSize())
    {
        m_totalSize = size;
        StartStreaming(kSourceLocalFile);
    }
    return true;
}

// Prepares the buffer and the temporary name; the target itself keeps its old content until Close
// renames over it.
bool File::OpenForWrite(const char* path, bool binary, uint32_t initialReserve)
{
    if (m_open) Close();
    ResetForOpen();
    m_binary   = binary;
    m_readMode = false;
    m_path.AssignCString(path);
    if (m_path.IsEmpty()) return false;

    if (initialReserve > 0)
    {
        uint32_t amount = initialReserve;
        // The reserve is only a hint, halved for up to eight tries: 1 MiB goes down to 8 KiB. If
        // none succeeds the open goes on and the buffer grows as it is written.
        for (int attempt = 0; attempt < 8 && amount > 0; ++attempt, amount /= 2)
            if (m_buffer.Reserve(amount)) break;
    }

    if (FileManager* manager = Kernel::GetInstance().GetFileManager()) manager->UnloadFile(m_path);

    // The bytes go to a temporary file beside the target, renamed over it once complete, so
    // a failure while writing never leaves a truncated file in place of a good one.
    // The name is built whole: cut short it would name another file, which would be emptied
    // and then renamed over the target. A name the system cannot take refuses the write.
    char suffix[32];
    // The process id keeps two processes that write the same target from sharing a temporary file.
    snprintf(suffix, sizeof(suffix), ".%d.part", int(getpid()));
    m_temporaryPath = String::ConcatCString(m_path, suffix);
    // PATH_MAX counts the terminating zero, so a name of exactly that length is already too long.
    if (m_temporaryPath.GetLength() >= PATH_MAX)
    {
        Log::WarningF(kLogChannelLoadSave, kCouldNotWrite, m_path.Chars());
        m_temporaryPath.Empty();
        return false;
    }
    m_open = FileUtils::CanWriteFile(0, m_temporaryPath);
    if (!m_open) m_temporaryPath.Empty();
    return m_open;
}

// Returns false only when a written file could not be saved or renamed; closing a File that is not
// open succeeds.
bool File::Close()
{
    if (!m_open) return true;
    if (m_sourceFlags & kSourceStreaming)
    {
        // Off the worker's list first: once that returns the worker holds no pointer to this
        // File. While the File is listed only the worker clears the bit.
        if (FileManager* manager = Kernel::GetInstance().GetFileManager()) manager->RemoveStreamedFile(this);
        ClearSourceFlags(kSourceStreaming);
    }
    Lock(true);
    bool ok = true;
    if (!m_readMode)
    {
        // The rename runs only after a complete save. The temporary file lies in the target's
        // folder, so the rename stays within one directory and replaces the target in one step.
        ok = m_buffer.SaveToFile(m_temporaryPath.Chars()) && rename(m_temporaryPath.Chars(), m_path.Chars()) == 0;
        if (!ok)
        {
            remove(m_temporaryPath.Chars());
            Log::WarningF(kLogChannelLoadSave, kCouldNotWrite, m_path.Chars());
        }
        m_temporaryPath.Empty();
    }
    m_buffer.Destroy();
    // The hook runs while the mutex is held and after the buffer is gone, and receives the path
    // that was finally used.
    if (m_openedThroughHook && g_closeHook) g_closeHook(m_path, g_closeHookUserData);
    m_openedThroughHook = false;
    // Sections left open must not bound the reads of the next file.
    m_sections.RemoveAll(true);
    m_open = false;
    Lock(false);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Raw access

void File::WriteRaw(const void* bytes, uint32_t count)
{
    // Writes at the cursor, overwriting what is there and extending the buffer at its end;
    // EndWriteSection relies on this to fill in a size afterwards. On failure the cursor stays
    // put.
    if (count == 0) return;
    // The buffer grows geometrically, so a file written value by value costs its size in all.
    if (m_buffer.WriteAt(count, bytes, m_position)) m_position += count;
    else m_error = true;
}

// Fills the whole destination even when it fails: asking for 4 bytes with 1 left gives that byte
// and three zeros, and returns false.
bool File::ReadRaw(void* bytes, uint32_t count)
{
    uint32_t available = GetRemaining();
    if (count > available)
    {
        // Past the end: what is there, then zeros; the position stops at the end.
        if (available) std::memcpy(bytes, m_buffer.GetData() + m_position, available);
        std::memset(static_cast<uint8_t*>(bytes) + available, 0, count - available);
        m_position = m_buffer.GetSize();
        m_error    = true;
        return false;
    }
    if (count) std::memcpy(bytes, m_buffer.GetData() + m_position, count);
    m_position += count;
    return true;
}

void File::WriteText(const char* format, ...)
{
    char    scratch[64];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(scratch, sizeof(scratch), format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf returns the length the text needed, which can exceed the array, so the count is
    // cut to the 63 characters that were stored.
    WriteRaw(scratch, uint32_t(n) < sizeof(scratch) ? uint32_t(n) : uint32_t(sizeof(scratch) - 1));
}

bool File::ReadTextNumber(const char* format, void* value)
{
    // Leading white space is skipped as the C conversion does; the number is parsed from a
    // bounded, terminated copy so it can never read past the data.
    uint32_t       size = m_buffer.GetSize();
    const uint8_t* data = m_buffer.GetData();
    uint32_t       p    = m_position;
    while (p < size && isspace(data[p])) ++p;
    char     scratch[64];
    uint32_t n = 0;
    while (p + n < size && n < sizeof(scratch) - 1) { scratch[n] = char(data[p + n]); ++n; }
    scratch[n] = 0;
    int  used  = 0;
    char fmt[8];
    // Turns "%d" into "%d%n". The added %n reports how many characters were used and is not
    // counted in sscanf's result, so success is still 1.
    snprintf(fmt, sizeof(fmt), "%s%%n", format);
    if (n == 0 || sscanf(scratch, fmt, value, &used) != 1)
    {
        // The cursor stays where it was, before any white space, and the value keeps what the
        // caller put in it.
        m_error = true;
        return false;
    }
    // Moves past the white space and the number only; a separator after it stays unread.
    m_position = p + uint32_t(used);
    return true;
}

bool File::ReadTextByte(uint8_t& value)
{
    if (IsAtEnd())
    {
        // The end of the data reads as 0xFF and does not set m_error, so only the return value
        // tells it from a real 0xFF byte.
        value      = 0xFF;
        m_lastByte = int8_t(0xFF);
        return false;
    }
    value      = m_buffer.GetData()[m_position++];
    m_lastByte = int8_t(value);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Scalars

File& File::WriteInt8(int8_t value)
{
    // In text form the value goes out as one raw character, not as digits, and a zero writes
    // nothing.
    if (m_binary) WriteRaw(&value, 1);
    else if (value != 0) WriteRaw(&value, 1);
    return *this;
}

File& File::WriteUInt8(uint8_t value) { return WriteInt8(int8_t(value)); }

File& File::WriteInt16(int16_t value)
{
    if (m_binary) WriteRaw(&value, 2);
    else WriteText("%d", int(value));
    return *this;
}

File& File::WriteUInt16(uint16_t value)
{
    if (m_binary) WriteRaw(&value, 2);
    else WriteText("%d", int(value));
    return *this;
}

File& File::WriteInt32(int32_t value)
{
    if (m_binary) WriteRaw(&value, 4);
    else WriteText("%d", int(value));
    return *this;
}

File& File::WriteUInt32(uint32_t value)
{
    // Values above 2147483647 appear in text as negative numbers: 4294967295 is written as -1,
    // which ReadUInt32 converts back.
    if (m_binary) WriteRaw(&value, 4);
    else WriteText("%d", int(value));
    return *this;
}

File& File::WriteFloat(float value)
{
    // Text keeps three decimals, so 0.12345 is stored as 0.123; binary keeps the exact bits.
    if (m_binary) WriteRaw(&value, 4);
    else WriteText("%.3f", double(value));
    return *this;
}

File& File::WriteVector2(const Vector2& value)
{
    const float v[2] = {value.x, value.y};
    return WriteFloats(v, 2);
}

File& File::WriteVector3(const Vector3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    return WriteFloats(v, 3);
}

File& File::WriteVector4(const Vector4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    return WriteFloats(v, 4);
}

File& File::WriteFloats(const float* values, uint32_t count)
{
    // No separator is written after the last value, only between the values of one call.
    for (uint32_t i = 0; i < count; ++i)
    {
        // As text, the numbers would run together without a separator between them.
        if (i && !m_binary) WriteText(" ");
        WriteFloat(values[i]);
    }
    return *this;
}

File& File::WriteColor(uint32_t color)
{
    if (m_binary) WriteRaw(&color, 4);
    else WriteText("%d", int(color));
    return *this;
}

File& File::WriteMapParameters(const MapParameters& p)
{
    // The order of the fields is the stored format and has to match ReadMapParameters. In binary
    // the record takes 1 + 1 + 2 + 4 * 4 = 20 bytes.
    WriteUInt8(p.type).WriteUInt8(p.value8).WriteUInt16(p.value16);
    return WriteFloat(p.base).WriteFloat(p.amplitude).WriteFloat(p.phase).WriteFloat(p.frequency);
}

File& File::WriteUInt16Array8(const uint16_t values[8])
{
    for (int i = 0; i < 8; ++i) WriteUInt16(values[i]);
    return *this;
}

// Past the end the two forms differ: binary gives 0 and sets m_error, while text gives -1 and does
// not.
File& File::ReadInt8(int8_t& value)
{
    uint8_t byte = 0;
    if (m_binary)
    {
        ReadRaw(&byte, 1);
        m_lastByte = int8_t(byte);
    }
    else ReadTextByte(byte);
    value = int8_t(byte);
    return *this;
}

File& File::ReadUInt8(uint8_t& value)
{
    int8_t v;
    ReadInt8(v);
    value = uint8_t(v);
    return *this;
}

File& File::ReadInt16(int16_t& value)
{
    if (m_binary) ReadRaw(&value, 2);
    else
    {
        int v = 0;
        ReadTextNumber("%d", &v);
        // The number is parsed as an int and then narrowed, so 70000 becomes 4464; text that does
        // not parse gives 0.
        value = int16_t(v);
    }
    return *this;
}

File& File::ReadUInt16(uint16_t& value)
{
    if (m_binary) ReadRaw(&value, 2);
    else
    {
        int v = 0;
        ReadTextNumber("%d", &v);
        value = uint16_t(v);
    }
    return *this;
}

File& File::ReadInt32(int32_t& value)
{
    if (m_binary) ReadRaw(&value, 4);
    else
    {
        int v = 0;
        ReadTextNumber("%d", &v);
        value = v;
    }
    return *this;
}

File& File::ReadUInt32(uint32_t& value)
{
    if (m_binary) ReadRaw(&value, 4);
    else
    {
        int v = 0;
        ReadTextNumber("%d", &v);
        // The cast undoes the signed form used by WriteUInt32, so -1 becomes 4294967295 again.
        value = uint32_t(v);
    }
    return *this;
}

File& File::ReadFloat(float& value)
{
    if (m_binary) ReadRaw(&value, 4);
    else
    {
        float v = 0.0f;
        ReadTextNumber("%f", &v);
        value = v;
    }
    return *this;
}

File& File::ReadVector2(Vector2& value) { return ReadFloat(value.x).ReadFloat(value.y); }

File& File::ReadVector3(Vector3& value) { return ReadFloat(value.x).ReadFloat(value.y).ReadFloat(value.z); }

File& File::ReadVector4(Vector4& value)
{
    return ReadFloat(value.x).ReadFloat(value.y).ReadFloat(value.z).ReadFloat(value.w);
}

File& File::ReadColor(uint32_t& color)
{
    if (m_binary) ReadRaw(&color, 4);
    else
    {
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) ReadTextByte(bytes[i]);
        std::memcpy(&color, bytes, 4);
    }
    return *this;
}

File& File::ReadMapParameters(MapParameters& p)
{
    // Each call returns the File, so a chain reads its fields strictly from left to right.
    ReadUInt8(p.type).ReadUInt8(p.value8).ReadUInt16(p.value16);
    return ReadFloat(p.base).ReadFloat(p.amplitude).ReadFloat(p.phase).ReadFloat(p.frequency);
}

File& File::ReadUInt16Array8(uint16_t values[8])
{
    for (int i = 0; i < 8; ++i) ReadUInt16(values[i]);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Strings, bytes and compressed blocks

File& File::WriteString(const String& value)
{
    // Binary stores a four-byte length and then the characters without a terminator, so "abc"
    // takes 7 bytes. Text stores the characters alone.
    uint32_t length = value.GetLength();
    if (m_binary) WriteRaw(&length, 4);
    if (length) WriteRaw(value.GetData(), length);
    return *this;
}

// Replaces the old value in both forms; the limit applies to the binary form only.
File& File::ReadString(String& value, uint32_t limit)
{
    value.Empty();
    if (!m_binary)
    {
        ReadTextString(value);
        return *this;
    }
    uint32_t length = 0;
    // The length is checked against the limit before anything is copied, so a damaged one cannot
    // ask for a huge string.
    if (!ReadRaw(&length, 4) || length == 0 || length > limit) return *this;
    uint32_t available = GetRemaining();
    if (length > available)
    {
        // A length beyond the data is damage: nothing is read.
        m_position = m_buffer.GetSize();
        m_error    = true;
        return *this;
    }
    value.AppendBytes(length, m_buffer.GetData() + m_position);
    m_position += length;
    return *this;
}

// Reads up to and including the next delimiter, which stays in the value: with a newline as
// delimiter, "ab\ncd" gives "ab\n" and then "cd".
void File::ReadTextString(String& value)
{
    uint32_t       size       = m_buffer.GetSize();
    const uint8_t* data       = m_buffer.GetData();
    const char*    delimiters = m_delimiters.Chars();
    uint32_t       count      = m_delimiters.GetLength();
    // A zero byte does not count as a delimiter, and an empty set matches nothing.
    auto isDelimiter = [&](uint8_t c) { return count && c != 0 && std::memchr(delimiters, c, count) != nullptr; };

    uint32_t p = m_position;
    if (m_skipLeadingDelimiters && count)
    {
        while (p < size && isDelimiter(data[p])) ++p;
        if (p >= size)
        {
            // Only delimiters were left, so the value stays empty and the cursor rests at the end.
            m_position = p;
            return;
        }
    }
    uint32_t start = p;
    // Without delimiters the rest of the buffer is a single string.
    if (count == 0) p = size;
    else
    {
        while (p < size)
        {
            uint8_t c = data[p++];
            if (isDelimiter(c)) break;
        }
    }
    m_position = p;
    if (p > start) value.AppendBytes(p - start, data + start);
}

File& File::WriteBytes(const void* source, uint32_t elementSize, uint32_t count)
{
    // The product is formed in 64 bits so that a large element count cannot wrap to a small size.
    uint64_t n = uint64_t(elementSize) * count;
    if (!source || n == 0) return *this;
    if (n > 0xFFFFFFFFull)
    {
        m_error = true;
        return *this;
    }
    WriteRaw(source, uint32_t(n));
    return *this;
}

File& File::ReadBytes(void* destination, uint32_t elementSize, uint32_t count)
{
    uint64_t n = uint64_t(elementSize) * count;
    if (!destination || n == 0) return *this;
    uint32_t available = GetRemaining();
    // Unlike ReadRaw, a short read copies what is there, leaves the rest of the destination
    // untouched and does not set m_error.
    uint32_t copy      = n < available ? uint32_t(n) : available;
    if (copy) std::memcpy(destination, m_buffer.GetData() + m_position, copy);
    m_position += copy;
    return *this;
}

// Stores the compressed size and then the zlib stream. The original size is not stored, so the
// reader has to know it; a stored size of 0 stands for a block that could not be compressed.
File& File::WriteCompressed(const void* source, uint32_t elementSize, uint32_t count)
{
    uint64_t n = uint64_t(elementSize) * count;
    if (!source || n == 0) return *this;
    uint32_t stored = 0;
    // Keeps the bound n + n / 1000 + 32 within 32 bits. A block of 1000000 bytes needs room for
    // 1001032.
    if (n > 0xFFFFFFFFull - (0xFFFFFFFFull / 1000) - 32)
    {
        WriteUInt32(0);
        return *this;
    }
    uint32_t bound   = Compression::GetCompressBound(uint32_t(n));
    uint8_t* scratch = static_cast<uint8_t*>(Memory::Alloc(bound, kMemoryTagNone, kSourcePath, 560));
    if (!scratch)
    {
        WriteUInt32(0);
        return *this;
    }
    // In/out: the room on entry, the compressed size after success.
    stored = bound;
    if (Compression::Compress(source, uint32_t(n), scratch, stored))
    {
        WriteUInt32(stored);
        WriteBytes(scratch, 1, stored);
    }
    else WriteUInt32(0);
    // Free is given the size that was allocated, not the size that was used.
    Memory::Free(scratch, bound);
    return *this;
}

File& File::ReadCompressed(void* destination, uint32_t elementSize, uint32_t count)
{
    uint64_t n = uint64_t(elementSize) * count;
    if (!destination || n == 0 || n > 0xFFFFFFFFull) return *this;
    uint32_t stored = 0;
    ReadUInt32(stored);
    uint32_t available = GetRemaining();
    // A size larger than what remains cannot be skipped sensibly, so reading stops at the end of
    // the buffer.
    if (stored > available)
    {
        m_error    = true;
        m_position = m_buffer.GetSize();
        return *this;
    }
    uint32_t produced = uint32_t(n);
    // The block has to inflate to exactly the requested size; a shorter result counts as an error
    // too.
    if (stored == 0 || !Compression::Uncompress(m_buffer.GetData() + m_position, stored, destination, produced) || produced != n)
        m_error = true;
    // The block is passed over even when it failed to inflate, so the next value is read from the
    // right place.
    m_position += stored;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Sections

bool File::BeginWriteSection()
{
    // Remembers where the size belongs and writes a zero in its place. EndWriteSection counts on
    // that placeholder taking four bytes, as it does in binary form.
    Section section = {m_position, 0};
    m_sections.Add(section);
    WriteInt32(0);
    return true;
}

bool File::EndWriteSection()
{
    uint32_t depth = m_sections.GetCount();
    if (depth == 0) return true;
    Section  section = m_sections[depth - 1];
    // The size leaves out its own four bytes. A section begun at 10 and ended at 34 stores 20 at
    // position 10, and the cursor then returns to 34.
    uint32_t size    = m_position - section.start - 4;
    m_position       = section.start;
    WriteUInt32(size);
    uint64_t end = uint64_t(section.start) + 4 + size;
    m_position   = end < m_buffer.GetSize() ? uint32_t(end) : m_buffer.GetSize();
    // Sections close from the innermost outwards, since the last entry is the one removed.
    m_sections.RemoveAt(depth - 1);
    return true;
}

bool File::BeginReadSection()
{
    // Nothing is pushed on this path, so a caller that gets false must not call EndReadSection,
    // which would close the enclosing section instead.
    if (GetRemaining() < 4) return false;
    Section section;
    section.start = m_position;
    ReadUInt32(section.size);
    if (section.size > GetRemaining())
    {
        // A section claiming more than remains is cut to the data.
        section.size = GetRemaining();
        m_error      = true;
    }
    m_sections.Add(section);
    return true;
}

bool File::EndReadSection()
{
    uint32_t depth = m_sections.GetCount();
    if (depth == 0) return true;
    // Jumps to the section's end however much of it was read, so fields a reader does not know are
    // skipped. The entry is removed afterwards because GetReadEnd still needs it.
    m_position = GetReadEnd();
    m_sections.RemoveAt(depth - 1);
    return true;
}

uint32_t File::GetReadEnd() const
{
    const uint32_t depth = m_sections.GetCount();
    if (depth == 0) return m_buffer.GetSize();
    const Section& section = m_sections[depth - 1];
    // The 4 covers the size prefix: start 10 and size 20 end at 34. The sum is made in 64 bits and
    // then cut to the buffer.
    const uint64_t end     = uint64_t(section.start) + 4 + section.size;
    return end < m_buffer.GetSize() ? uint32_t(end) : m_buffer.GetSize();
}

uint32_t File::GetSectionSize() const
{
    uint32_t depth = m_sections.GetCount();
    // Gives the innermost section's size without its prefix; a section being written reports 0, as
    // its size is not known until it ends.
    return depth ? m_sections[depth - 1].size : 0;
}
