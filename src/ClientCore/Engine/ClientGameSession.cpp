/*
 * Connects one game to the host program, the save files and the network. AttachGame hooks the
 * session into the game; from then on the game calls back through trampolines to save, load and
 * intercept messages, while Update carries queued host work and received data into the game and
 * sends streams out. Player variables go to an HTTP server when one is configured and to
 * compressed files otherwise, with one scratch table shared by reading and merging. The session is
 * itself an XML document that holds a downloaded answer until the next Update.
 */
#include "ClientCore/Engine/ClientGameSession.h"
#include <cstdio>
#include <cstring>
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/EnvironmentXML.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const uint32_t kLogChannelEnvironment = 102;
const uint8_t  kEnvironmentFormatXML = 1;
const uint8_t  kEnvironmentFormatBinary = 2;
// One format byte, then the uncompressed size of the body as a little-endian u32.
const uint32_t kEnvironmentHeaderSize = 5;

// SetSize alone never grows a buffer.
bool Resize(Buffer& b, uint32_t size)
{
    // The size is read back as the last test, so a caller that gets true can write to every byte
    // below size.
    return b.Reserve(size) && b.SetSize(size) && b.GetSize() == size;
}

void AppendU8(Buffer& b, uint8_t v) { b.Append(1, &v); }
void AppendU16(Buffer& b, uint16_t v)
{
    uint8_t bytes[2] = { uint8_t(v), uint8_t(v >> 8) };
    b.Append(2, bytes);
}
// Lowest byte first, whatever the byte order of the machine: 300 becomes 44, 1, 0, 0.
// BoundedReader::Read is the inverse.
void AppendU32(Buffer& b, uint32_t v)
{
    uint8_t bytes[4] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
    b.Append(4, bytes);
}
void AppendFloat(Buffer& b, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    AppendU32(b, v);
}
// A text with its zero, after its u32 size (0 and nothing for a null text).
void AppendText(Buffer& b, const char* text)
{
    if (!text)
    {
        AppendU32(b, 0);
        return;
    }
    // The size counts the closing zero: "abc" is written as 4, 0, 0, 0 and then four bytes. An
    // empty text has size 1 and so stays distinct from a null one.
    uint32_t size = uint32_t(std::strlen(text)) + 1;
    AppendU32(b, size);
    b.Append(size, text);
}

// Reads little-endian values from a byte range; a read past the end fails and stays failed.
class BoundedReader
{
public:
    // A start position past the end makes the reader failed from the outset. Otherwise the
    // position never exceeds the size, which Has relies on when it subtracts one from the other.
    BoundedReader(const uint8_t* data, uint32_t size, uint32_t position = 0)
        : m_data(data), m_size(size), m_position(position), m_ok(position <= size) {}

    bool     IsOk() const { return m_ok; }
    uint32_t GetPosition() const { return m_position; }
    // Compares count with what is left instead of adding it to the position, so a huge count taken
    // from the data cannot wrap round to a small sum.
    bool Has(uint32_t count) const { return m_ok && count <= m_size - m_position; }
    uint8_t U8()
    {
        if (!Has(1)) return Fail();
        return m_data[m_position++];
    }
    // A failed read returns 0 and moves nothing, so callers can read several fields in a row and
    // test IsOk once afterwards. Count must not exceed 4, as the result has 32 bits.
    uint32_t Read(uint32_t count)
    {
        if (!Has(count)) return Fail();
        uint32_t v = 0;
        for (uint32_t i = 0; i < count; ++i) v |= uint32_t(m_data[m_position + i]) << (8 * i);
        m_position += count;
        return v;
    }
    float Float()
    {
        uint32_t v = Read(4);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // A u32 size, then that many bytes ending with a zero; null for size 0. The text points
    // into the data.
    const char* Text(uint32_t& size)
    {
        // A null result means either a size of 0, which is valid, or a failed read; only IsOk
        // tells them apart. The size includes the closing zero, and the test of the last byte is
        // what lets callers use the result as a C string.
        size = Read(4);
        if (!m_ok || size == 0) return nullptr;
        if (!Has(size) || m_data[m_position + size - 1] != 0)
        {
            Fail();
            return nullptr;
        }
        const char* text = reinterpret_cast<const char*>(m_data + m_position);
        m_position += size;
        return text;
    }
    void Skip(uint32_t count)
    {
        if (!Has(count)) Fail();
        else m_position += count;
    }

private:
    uint8_t Fail()
    {
        m_ok = false;
        return 0;
    }
    const uint8_t* m_data;
    uint32_t       m_size;
    uint32_t       m_position;
    bool           m_ok;
};

} // namespace

ClientGameSession::ClientGameSession()
    : m_game(nullptr), m_gameIdentifier(0), m_userCounter(5), m_saveDirectoryCreated(0), m_hostEventToggle(0), m_networkManager(nullptr),
      m_environmentAnswerUser(kNoUser)
{
}

namespace
{
// The game's hooks are plain functions, so the session travels as their user data and each
// trampoline casts it back. A null session gives the result for "nothing done": 0 or false.
uint32_t InterceptTrampoline(const Buffer& queue, uint32_t& position, void* userData)
{
    return userData ? static_cast<ClientGameSession*>(userData)->InterceptMessage(queue, position) : 0;
}
bool SaveTrampoline(GamePlayer* user, const String& name, void* userData)
{
    return userData && static_cast<ClientGameSession*>(userData)->SaveEnvironment(user, name);
}
bool LoadTrampoline(GamePlayer* user, const String& name, void* userData)
{
    return userData && static_cast<ClientGameSession*>(userData)->LoadEnvironment(user, name);
}
bool DeleteTrampoline(GamePlayer*, const String& name, void* userData)
{
    return userData && static_cast<ClientGameSession*>(userData)->DeleteEnvironment(name);
}
bool VariableSaveTrampoline(GamePlayer* user, const String& name, const String& pattern, void* userData)
{
    return userData && static_cast<ClientGameSession*>(userData)->SaveEnvironmentVariable(user, name, pattern);
}
bool VariableLoadTrampoline(GamePlayer* user, const String& name, const String& pattern, void* userData)
{
    return userData && static_cast<ClientGameSession*>(userData)->LoadEnvironmentVariable(user, name, pattern);
}
bool ScreenshotTrampoline(uint32_t first, const String& fileName, const Buffer& bytes, void* userData)
{
    return userData && static_cast<ClientGameSession*>(userData)->StorePlayerFile(first, fileName, bytes);
}
void SceneChangedTrampoline(GamePlayer* user, void* userData)
{
    if (userData) static_cast<ClientGameSession*>(userData)->OnSceneChanged(user);
}
} // namespace

// The network manager lets go of the session first. The hooks come out before the remote players
// are destroyed, so that destroying them cannot call back into a session that is being torn down.
ClientGameSession::~ClientGameSession()
{
    if (m_networkManager) m_networkManager->SetSession(nullptr);
    if (m_game)
    {
        InstallHooks(m_game, false);
        // Walks from the back because RemoveUserAt takes players out of the list being walked. The
        // second test of i covers a removal that shortens the list by more than one.
        for (uint32_t i = m_game->GetUsers().GetCount(); i-- > 0;)
            if (i < m_game->GetUsers().GetCount() && m_game->GetUsers()[i]->IsRemote()) RemoveUserAt(i);
    }
    EmptyScratchEnvironment();
    for (uint32_t i = 0; i < kMaxHandlerArguments; ++i) m_handlerArguments[i].SetNil();
}

// The key is 17 characters: the CRC of the first half, the CRC of the second half and a final "1".
// "abcde" is split into "ab" and "cde", the odd character going to the second half. A single
// character fills only the first CRC, and an empty text leaves both at 0. The key is used in the
// last of the paths that ReadEnvironmentFile tries.
void ClientGameSession::MakeUserKey(const String& text, String& key)
{
    uint32_t first = 0, second = 0;
    const uint32_t length = text.GetLength();
    if (length == 1)
        first = CRC32::Compute(1, text.Chars(), 0);
    else if (length > 1)
    {
        const uint32_t half = length / 2;
        first = CRC32::Compute(half, text.Chars(), 0);
        second = CRC32::Compute(length - half, text.Chars() + half, 0);
    }
    key.Format("%.8x%.8x1", first, second);
}

// With a game, sets up identifiers, save directory and hooks and restarts the game; with null,
// drops the game and any action calls still queued for it. The connections are stopped in both
// cases.
void ClientGameSession::AttachGame(Game* game, const String& attachText)
{
    if (game)
    {
        m_game = game;
        m_gameIdentifier = game->GetPresetIdentifier();
        // A game without a preset identifier gets one derived from its name, so the same name
        // leads to the same ".saves" folder on every run.
        if (m_gameIdentifier == 0)
        {
            const String& name = game->GetName();
            m_gameIdentifier = CRC32::Compute(name.GetLength(), name.Chars(), 0) ^ kGameIdentifierConstant;
        }
        m_gameIdentifierText.Format("%.8x", m_gameIdentifier);
        MakeUserKey(attachText, m_userKey);
        if (!m_presetSaveDirectory.IsEmpty())
            m_saveDirectory.Assign(m_presetSaveDirectory);
        else
            m_saveDirectory = String::ConcatCString(Kernel::GetInstance().GetDataPath(), "Saves");
        // The directory may differ from that of the previous game, so the next file access must
        // create it again.
        m_saveDirectoryCreated = 0;
        InstallHooks(game, true);
        // The hooks are already in place here, so a save, load or message that the game triggers
        // from Start on reaches this session.
        game->Stop();
        game->Start();
    }
    DVBINConnectionManager* dvbin = m_networkManager ? m_networkManager->GetDVBINConnectionManager() : nullptr;
    if (!game)
    {
        // The socket worker reads the game while it sorts what arrives: it stops first.
        if (dvbin) dvbin->Stop();
        m_gameIdentifier = 0;
        m_game = nullptr;
        m_actionCalls.RemoveAll(true);
        m_actionCallTexts.RemoveAll(true);
    }
    // A new game, or none, starts with no connection of the previous one.
    if (dvbin) dvbin->Stop();
}

void ClientGameSession::InstallHooks(Game* game, bool install)
{
    // Removing the hooks clears the user data together with the functions, so the game keeps no
    // pointer to this session.
    void* self = install ? this : nullptr;
    game->SetEnvironmentSaveHook(install ? SaveTrampoline : nullptr, self);
    game->SetEnvironmentLoadHook(install ? LoadTrampoline : nullptr, self);
    game->SetEnvironmentDeleteHook(install ? DeleteTrampoline : nullptr, self);
    game->SetEnvironmentVariableSaveHook(install ? VariableSaveTrampoline : nullptr, self);
    game->SetEnvironmentVariableLoadHook(install ? VariableLoadTrampoline : nullptr, self);
    game->SetScreenshotHook(install ? ScreenshotTrampoline : nullptr, self);
    game->SetSceneChangedHook(install ? SceneChangedTrampoline : nullptr, self);
    game->GetMessageManager().SetInterceptHook(install ? InterceptTrampoline : nullptr, self);
}

void ClientGameSession::Update()
{
    // RegisterUnknownUsers uses m_game without a test of its own and depends on this one.
    if (!m_game) return;
    // A received environment is applied before the action calls run, so an action started in this
    // turn already sees the new variables. Streams go last, after users without a connection have
    // been announced.
    ApplyReceivedEnvironment();
    RegisterUnknownUsers();
    ForwardHostEvents();
    RunQueuedActionCallTexts();
    RunQueuedActionCalls();
    SendStreams();
}

void ClientGameSession::SetSaveDirectory(const String& directory)
{
    // Takes effect at the next AttachGame, which copies the preset into the directory in use; a
    // game already attached keeps its own.
    FileUtils::NormalizeURL(directory, m_presetSaveDirectory);
}

// ---- host message handlers and events ----

bool ClientGameSession::RegisterMessageHandler(const char* modelName, const char* handlerName, HostMessageHandler function, uintptr_t userData)
{
    String key(modelName ? modelName : "");
    key.AppendCString(handlerName ? handlerName : "");
    uint32_t index;
    // The key is the model name followed directly by the handler name, the same way
    // InterceptMessage builds it from a record. The first registration holds: a second one for the
    // same key fails until UnregisterMessageHandler removes it.
    if (m_handlerFunctions.Find(key, index)) return false;
    if (!m_handlerFunctions.Add(key, function)) return false;
    // The two tables must stay in step. Any value left under this key goes first, because Add does
    // not replace an existing entry.
    m_handlerUserData.Remove(key);
    m_handlerUserData.Add(key, userData);
    return true;
}

void ClientGameSession::UnregisterMessageHandler(const char* modelName, const char* handlerName)
{
    String key(modelName ? modelName : "");
    key.AppendCString(handlerName ? handlerName : "");
    m_handlerFunctions.Remove(key);
    m_handlerUserData.Remove(key);
}

// Writes one message record for a user: u16 size, target kind, u32 user ID, model name, argument
// count, then the tagged arguments, of which the first is the handler name. The arguments are
// built in their own buffer beforehand, because the size in front of the record must be known
// before anything goes into the queue. False means the record was too large and nothing was
// queued.
bool ClientGameSession::PostUserEvent(uint32_t userId, const char* modelName, const char* handlerName, uint8_t argumentCount, const VekX::AIVariable* arguments)
{
    m_eventArguments.SetSize(0);
    AppendU8(m_eventArguments, kArgumentString);
    AppendText(m_eventArguments, handlerName);
    for (uint32_t i = 0; arguments && i < argumentCount; ++i)
    {
        const VekX::AIVariable& a = arguments[i];
        switch (a.GetTag())
        {
        case VekX::AIVariable::kTagString:
            AppendU8(m_eventArguments, kArgumentString);
            AppendText(m_eventArguments, a.GetStringText() ? a.GetStringText() : "");
            break;
        case VekX::AIVariable::kTagBoolean:
            AppendU8(m_eventArguments, kArgumentBoolean);
            AppendU8(m_eventArguments, a.GetBoolean() ? 1 : 0);
            break;
        case VekX::AIVariable::kTagNumber:
            AppendU8(m_eventArguments, kArgumentFloat);
            AppendFloat(m_eventArguments, a.GetNumber());
            break;
        default:
            // Counted in the record, so it must take a slot of its own: a nil argument.
            AppendU8(m_eventArguments, kArgumentNil);
            break;
        }
    }
    const uint32_t nameLength = modelName ? uint32_t(std::strlen(modelName)) : 0;
    // The 11 bytes are the kind (1), the user ID (4), the size field of the model name (4), its
    // closing zero (1) and the argument count (1). With model "HUD" and handler "go" and no
    // further arguments, the argument buffer holds 1 + 4 + 3 = 8 bytes and the record size is 3 +
    // 8 + 11 = 22. The u16 size field itself is not counted.
    const uint64_t recordSize = uint64_t(nameLength) + m_eventArguments.GetSize() + 11;
    // The handler name takes one of the 255 places a u8 count can express, so a caller can pass at
    // most 254 arguments.
    const uint32_t totalArguments = uint32_t(arguments ? argumentCount : 0) + 1;
    if (recordSize > kMaxRecordSize || totalArguments > 0xFF)
    {
        m_eventArguments.SetSize(0);
        return false;
    }
    Buffer& target = m_hostEventToggle ? m_hostEventsB : m_hostEventsA;
    AppendU16(target, uint16_t(recordSize));
    AppendU8(target, kTargetUser);
    AppendU32(target, userId);
    AppendText(target, modelName ? modelName : "");
    AppendU8(target, uint8_t(totalArguments));
    target.Append(m_eventArguments.GetSize(), m_eventArguments.GetData());
    m_eventArguments.SetSize(0);
    return true;
}

// Swaps the two event buffers. While the toggle is 0, PostUserEvent fills A and this call delivers
// B; after the flip B is filled and the next call delivers A. With the toggle at 1 and A empty, B
// goes out at once although it is the one being filled. A delivered buffer is emptied, so no event
// is delivered twice.
void ClientGameSession::ForwardHostEvents()
{
    if (!m_game) return;
    MessageManager& messages = m_game->GetMessageManager();
    if (m_hostEventToggle && m_hostEventsA.GetSize() != 0)
    {
        messages.CopyMessageTo(m_hostEventsA);
        m_hostEventsA.SetSize(0);
    }
    else if (m_hostEventsB.GetSize() != 0)
    {
        messages.CopyMessageTo(m_hostEventsB);
        m_hostEventsB.SetSize(0);
    }
    m_hostEventToggle = m_hostEventToggle ? 0 : 1;
}

// Called for the record at position. RouteMessage gets the first chance, and its 1 means that the
// record went to a peer and position has moved past it. Otherwise a registered host handler may be
// called with the arguments, but the result is still 0 and position stays put, so the handler only
// observes the record and does not consume it.
uint32_t ClientGameSession::InterceptMessage(const Buffer& queue, uint32_t& position)
{
    if (queue.GetSize() == 0 || position >= queue.GetSize()) return 0;
    if (RouteMessage(queue, position)) return 1;
    if (m_handlerFunctions.IsEmpty()) return 0;

    // The record's own size (the bytes after its size field) bounds every read, as much as
    // the queue does.
    BoundedReader head(queue.GetData(), queue.GetSize(), position);
    const uint32_t recordSize = head.Read(2);
    // The subtraction cannot wrap, since the successful read of two bytes proves that at least
    // that much follows position.
    if (!head.IsOk() || recordSize < 1 || recordSize > queue.GetSize() - position - 2) return 0;
    BoundedReader r(queue.GetData(), position + 2 + recordSize, position + 2);
    if (r.U8() != kTargetUser) return 0;
    r.Skip(4);
    uint32_t modelSize = 0, handlerSize = 0;
    const char* model = r.Text(modelSize);
    const uint8_t count = r.U8();
    r.U8(); // the handler name's kind
    const char* handler = r.Text(handlerSize);
    if (!r.IsOk()) return 0;

    String key(model ? model : "");
    key.AppendCString(handler ? handler : "");
    HostMessageHandler* function = m_handlerFunctions.Get(key);
    if (!function || !*function) return 0;
    const uintptr_t* userDataEntry = m_handlerUserData.Get(key);
    const uintptr_t userData = userDataEntry ? *userDataEntry : 0;

    // The count in the record includes the handler name, already read above: a count of 3 leaves
    // two arguments. Those beyond the size of the argument array are not passed.
    uint32_t n = count ? uint32_t(count) - 1 : 0;
    if (n > kMaxHandlerArguments) n = kMaxHandlerArguments;
    uint32_t filled = 0;
    for (; filled < n; ++filled)
    {
        VekX::AIVariable& slot = m_handlerArguments[filled];
        slot.SetNil();
        const uint8_t kind = r.U8();
        // Leaving the loop before the increment keeps the unreadable argument out of filled, and
        // with it out of the call.
        if (!r.IsOk()) break;
        switch (kind)
        {
        case kArgumentBoolean: slot.SetBoolean(r.U8() != 0); break;
        case kArgumentInt8:    slot.SetNumber(float(int8_t(r.Read(1)))); break;
        case kArgumentUInt8:   slot.SetNumber(float(r.Read(1))); break;
        case kArgumentInt16:   slot.SetNumber(float(int16_t(r.Read(2)))); break;
        case kArgumentUInt16:  slot.SetNumber(float(r.Read(2))); break;
        case kArgumentInt32:   slot.SetNumber(float(int32_t(r.Read(4)))); break;
        case kArgumentUInt32:  slot.SetNumber(float(r.Read(4))); break;
        case kArgumentFloat:   slot.SetNumber(r.Float()); break;
        case kArgumentString:
        {
            uint32_t size = 0;
            // The text stays in the record, which outlives the call.
            const char* text = r.Text(size);
            slot.SetString(text ? text : "");
            break;
        }
        default: break;
        }
        if (!r.IsOk())
        {
            slot.SetNil();
            break;
        }
    }
    // A truncated record passes only the arguments it really holds.
    (*function)(filled, m_handlerArguments, userData);
    // The slots are members used again for the next record; a text in them points into this one,
    // so none may outlive the call.
    for (uint32_t i = 0; i < filled; ++i) m_handlerArguments[i].SetNil();
    return 0;
}

// ---- action arguments ----

void ClientGameSession::TypeActionArgument(const String& text, bool quotes, AIVariable& value)
{
    AIVariable::SetType(value, AIVariable::kTypeNil);
    const uint32_t length = text.GetLength();
    // A leading quote forces a text: the first and last characters are dropped, so "12" in quotes
    // gives the text 12 and not a number. A lone quote gives an empty text.
    if (quotes && length >= 1 && text.Chars()[0] == '"')
    {
        value.SetString(length >= 2 ? String::Mid(text, 1, length - 2) : String());
        return;
    }
    bool b;
    float f;
    // The order decides the type: a boolean is tried first, then a number, and what is neither
    // remains a text.
    if (text.ToBoolean(&b))
        value.SetBoolean(b);
    else if (text.ToFloat(&f))
        value.SetNumber(f);
    else
        value.SetString(text);
}

// ---- local player environments ----

bool ClientGameSession::IsValidStorageName(const String& name)
{
    // Names are formatted into file paths, so they must not be able to leave the save directory.
    // The size test refuses a name with a zero inside it, which the path would cut short. Two dots
    // are refused anywhere, so "a..b" fails as well.
    if (name.IsEmpty() || name.GetSize() != std::strlen(name.Chars()) + 1) return false;
    if (name.Find("/") != String::kNotFound || name.Find("\\") != String::kNotFound) return false;
    return name.Find("..") == String::kNotFound;
}

bool ClientGameSession::MatchesPattern(const String& name, const char* pattern)
{
    // A null or empty pattern matches every name. The wildcard match is used only if the pattern
    // holds a star; without one the name must be equal to it.
    if (!pattern || !*pattern) return true;
    if (std::strchr(pattern, '*')) return name.MatchesWildcard(pattern, 0, true);
    return name == pattern;
}

// Writes the layout that ParseBinaryBody reads: a u32 count, then for each variable its name, a
// type byte and the value. Types other than number, string and boolean have no value bytes. One
// boolean named "a" takes 4 + 6 + 1 + 1 = 12 bytes. A null pattern takes all variables.
bool ClientGameSession::BuildEnvironmentBody(const Environment& table, const char* pattern, Buffer& body)
{
    body.SetSize(0);
    body.Reserve(table.GetCount() * 40 + 4);
    uint32_t count = 0;
    // Holds the place of the count, which is known only after the pattern has been applied to each
    // name.
    AppendU32(body, 0);
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        const String& name = table.GetKeyAt(i);
        if (!MatchesPattern(name, pattern)) continue;
        const AIVariable& v = table.GetValueAt(i);
        AppendText(body, name.Chars());
        AppendU8(body, v.GetType());
        switch (v.GetType())
        {
        case AIVariable::kTypeNumber: AppendFloat(body, v.GetNumber()); break;
        case AIVariable::kTypeString: AppendText(body, v.GetStringText()); break;
        case AIVariable::kTypeBoolean: AppendU8(body, v.GetBoolean() ? 1 : 0); break;
        default: break;
        }
        ++count;
    }
    const uint8_t bytes[4] = { uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24) };
    return body.WriteAt(4, bytes, 0);
}

bool ClientGameSession::EnsureSaveDirectory()
{
    // Done once, until AttachGame or ChangeUserID clears the flag.
    if (!m_saveDirectoryCreated)
    {
        FileUtils::CreateDirectory(0, m_saveDirectory);
        m_saveDirectoryCreated = 1;
    }
    return true;
}

// Compresses a body and writes it behind the five-byte header. The name is checked before the path
// is built from it.
bool ClientGameSession::WriteEnvironmentFile(const String& name, const Buffer& body)
{
    if (!IsValidStorageName(name))
    {
        Log::WarningF(kLogChannelEnvironment, "Refused local player environment name %s.", name.Chars());
        return false;
    }
    String path;
    path.Format("%s/%s.dvs", m_saveDirectory.Chars(), name.Chars());
    EnsureSaveDirectory();
    // An empty body means that there is nothing to keep: the file goes away and the save counts as
    // done. SaveEnvironment arrives here this way when the user has no variables.
    if (body.GetSize() == 0)
    {
        FileUtils::RemoveFile(path);
        return true;
    }
    // ReadEnvironmentFile puts the same limit on the declared size, so a larger body would be
    // written but refused on the next load.
    if (body.GetSize() > kMaxEnvironmentBodySize)
    {
        Log::WarningF(kLogChannelEnvironment, "Failed to compress local player environment %s.", path.Chars());
        return false;
    }
    Buffer file;
    // Goes in as the room available and comes back as the bytes really used. The buffer is
    // therefore sized for the worst case and cut down afterwards.
    uint32_t compressedSize = Compression::GetCompressBound(body.GetSize());
    if (!Resize(file, kEnvironmentHeaderSize + compressedSize)
        || !Compression::Compress(body.GetData(), body.GetSize(), file.GetData() + kEnvironmentHeaderSize, compressedSize))
    {
        Log::WarningF(kLogChannelEnvironment, "Failed to compress local player environment %s.", path.Chars());
        return false;
    }
    const uint32_t size = body.GetSize();
    // A body of 300 bytes gives the header 2, 44, 1, 0, 0.
    const uint8_t header[kEnvironmentHeaderSize] = { kEnvironmentFormatBinary, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24) };
    file.WriteAt(kEnvironmentHeaderSize, header, 0);
    file.SetSize(kEnvironmentHeaderSize + compressedSize);
    if (!FileUtils::WriteFile(0, path, file))
    {
        Log::WarningF(kLogChannelEnvironment, "Failed to write local player environment %s.", path.Chars());
        return false;
    }
    Log::MessageF(kLogChannelEnvironment, "Wrote local player environment %s.", path.Chars());
    return true;
}

void ClientGameSession::EmptyScratchEnvironment()
{
    // Values are set to nil before the table is emptied, so that none holds on to a text.
    for (uint32_t i = 0; i < m_scratchEnvironment.GetCount(); ++i)
        AIVariable::SetType(m_scratchEnvironment.GetValueAt(i), AIVariable::kTypeNil);
    m_scratchEnvironment.Empty(false);
}

// Fills the scratch table from the first of four places that can be read. A refused name or a
// missing file returns before the table is touched, so its old content is still there; a corrupted
// file leaves it empty. Callers must use the table only after true, or empty it themselves
// beforehand.
bool ClientGameSession::ReadEnvironmentFile(const String& name)
{
    if (!IsValidStorageName(name))
    {
        Log::WarningF(kLogChannelEnvironment, "Refused local player environment name %s.", name.Chars());
        return false;
    }
    EnsureSaveDirectory();
    String paths[4];
    paths[0].Format("%s/%s.dvs", m_saveDirectory.Chars(), name.Chars());
    paths[1].Format("%s/.saves/%s/%s.dvs", Kernel::GetInstance().GetDataPath().Chars(), m_gameIdentifierText.Chars(), name.Chars());
    paths[2].Format(".saves/%s/%s.dvs", m_gameIdentifierText.Chars(), name.Chars());
    paths[3].Format(".save/%s0/%s.dvs", m_userKey.Chars(), name.Chars());
    Buffer file;
    const String* path = nullptr;
    // The save directory comes first, then the ".saves" folder under the data path, then two
    // places relative to the working directory. The search ends at the first file read, so one
    // that turns out to be corrupted is not replaced by a later one.
    for (uint32_t i = 0; i < 4 && !path; ++i)
    {
        uint32_t size = 0;
        // A file too large to be a save is not loaded into memory at all.
        if (FileUtils::GetFileSize(paths[i], size) && size > kMaxEnvironmentFileSize) continue;
        if (FileUtils::ReadFile(0, paths[i], file)) path = &paths[i];
    }
    if (!path)
    {
        Log::WarningF(kLogChannelEnvironment, "Failed to load local player environment %s.", paths[3].Chars());
        return false;
    }

    bool ok = false;
    Buffer body;
    if (file.GetSize() >= kEnvironmentHeaderSize)
    {
        const uint8_t* d = file.GetData();
        const uint32_t declared = uint32_t(d[1]) | uint32_t(d[2]) << 8 | uint32_t(d[3]) << 16 | uint32_t(d[4]) << 24;
        // One byte more than declared is offered, so a body that inflates to more than its header
        // says is noticed and not silently cut. The limit on declared is tested before the buffer
        // is sized, which also rules out the value whose increment would wrap to 0.
        uint32_t inflated = declared + 1;
        if (declared <= kMaxEnvironmentBodySize && Resize(body, declared + 1)
            && Compression::Uncompress(d + kEnvironmentHeaderSize, file.GetSize() - kEnvironmentHeaderSize, body.GetData(), inflated)
            && inflated == declared)
        {
            EmptyScratchEnvironment();
            // Format 1 is XML, and any other value is read as binary.
            ok = d[0] == kEnvironmentFormatXML ? ParseXMLBody(body.GetData(), declared) : ParseBinaryBody(body.GetData(), declared);
        }
    }
    if (!ok)
    {
        // A body that fails halfway has already added variables; they are dropped so that no
        // caller sees part of a file.
        EmptyScratchEnvironment();
        Log::WarningF(kLogChannelEnvironment, "Corrupted local player environment %s.", path->Chars());
        return false;
    }
    Log::MessageF(kLogChannelEnvironment, "Loaded local player environment %s.", path->Chars());
    return true;
}

bool ClientGameSession::ParseBinaryBody(const uint8_t* data, uint32_t size)
{
    BoundedReader r(data, size);
    const uint32_t count = r.Read(4);
    // The count comes from the file and is not trusted to be right: a count larger than the data
    // ends the loop at the first failed read, and the result is then false.
    for (uint32_t i = 0; i < count && r.IsOk(); ++i)
    {
        uint32_t nameSize = 0;
        const char* name = r.Text(nameSize);
        const uint8_t type = r.U8();
        AIVariable value;
        switch (type)
        {
        case AIVariable::kTypeNumber: value.SetNumber(r.Float()); break;
        case AIVariable::kTypeString:
        {
            uint32_t textSize = 0;
            const char* text = r.Text(textSize);
            value.SetString(text ? text : "");
            break;
        }
        case AIVariable::kTypeBoolean: value.SetBoolean(r.U8() != 0); break;
        default: break;
        }
        // A variable whose name, type or value ran past the end is not added.
        if (r.IsOk())
        {
            // A repeated name keeps its first value.
            if (!m_scratchEnvironment.Add(String(name ? name : ""), value)) {}
        }
        AIVariable::SetType(value, AIVariable::kTypeNil);
    }
    return r.IsOk();
}

bool ClientGameSession::ParseXMLBody(const uint8_t* data, uint32_t size)
{
    String text;
    // The body carries no closing zero of its own, and the parser takes a text that needs one.
    text.AppendBytes(size, data);
    XMLObject document;
    if (!document.CreateFromString(text.Chars())) return false;
    XMLNode* root = document.GetRootElement();
    if (!root) return false;
    // The variables may lie under a "VE" child, under an "Environnement" child or directly under a
    // root with either name, tried in this order.
    XMLNode* environment = root->GetFirstChild("VE");
    if (!environment) environment = root->GetFirstChild("Environnement");
    if (!environment && (root->GetName() == "VE" || root->GetName() == "Environnement")) environment = root;
    // A well-formed document without variables is a valid, empty environment and not a corrupted
    // file.
    if (!environment) return true;
    for (uint32_t i = 0; i < environment->GetChildCount(); ++i)
    {
        AIVariable value;
        const String name = EnvironmentXML::ReadVariable(value, environment->GetChildAt(i));
        // A node that yields no name is passed over, and the rest of the document still loads.
        if (!name.IsEmpty()) m_scratchEnvironment.Add(name, value);
        AIVariable::SetType(value, AIVariable::kTypeNil);
    }
    return true;
}

bool ClientGameSession::DeleteEnvironment(const String& name)
{
    // With a data server configured the local files are not the ones in use, so nothing is deleted
    // and the answer is false.
    if (m_networkManager && m_networkManager->GetNetworkConfig() && m_networkManager->GetNetworkConfig()->FindDataServer()) return false;
    if (!IsValidStorageName(name)) return false;
    String path;
    path.Format("%s/%s.dvs", m_saveDirectory.Chars(), name.Chars());
    FileUtils::RemoveFile(path);
    Log::MessageF(kLogChannelEnvironment, "Deleted local player environment %s.", path.Chars());
    return true;
}

// Sends the variables to the environment server if there is one, and writes them to a file if not.
// True from the server path means that the request was handed over, not that the server stored
// anything.
bool ClientGameSession::SaveEnvironment(GamePlayer* user, const String& name)
{
    if (!user) return false;
    if (HasEnvironmentServer()) return SendEnvironment(user, name, nullptr);
    Buffer body;
    if (user->GetEnvironmentVariableCount() != 0 && !BuildEnvironmentBody(user->GetEnvironment(), nullptr, body)) return false;
    return WriteEnvironmentFile(name, body);
}

// Saves only the variables that match the pattern. For a file this takes a merge: the present
// content is read into the scratch table, matching variables are replaced or added, and the whole
// table is written back. Emptying the table before the read matters, because a missing file would
// otherwise leave the variables of an earlier load in it, and they would be written under this
// name.
bool ClientGameSession::SaveEnvironmentVariable(GamePlayer* user, const String& name, const String& pattern)
{
    if (!user) return false;
    const GamePlayer::Environment& variables = user->GetEnvironment();
    // Marked as pending before the paths divide. The file path sets them to ready during the
    // merge, while the server path leaves them pending here.
    for (uint32_t i = 0; i < variables.GetCount(); ++i)
        if (MatchesPattern(variables.GetKeyAt(i), pattern.Chars()))
            user->SetEnvironmentVariableStatus(variables.GetKeyAt(i), GamePlayer::kEnvironmentStatusSavePending);
    if (HasEnvironmentServer()) return SendEnvironment(user, name, pattern.Chars());

    // The file keeps its other variables; one that cannot be read is replaced.
    EmptyScratchEnvironment();
    ReadEnvironmentFile(name);
    for (uint32_t i = 0; i < variables.GetCount(); ++i)
    {
        const String& key = variables.GetKeyAt(i);
        if (!MatchesPattern(key, pattern.Chars())) continue;
        AIVariable* existing = m_scratchEnvironment.Get(key);
        if (existing)
            AIVariable::Copy(*existing, variables.GetValueAt(i));
        else
            m_scratchEnvironment.Add(key, variables.GetValueAt(i));
        user->SetEnvironmentVariableStatus(key, GamePlayer::kEnvironmentStatusReady);
    }
    Buffer body;
    // The body holds at least its count, so an empty result here writes a file with no variables
    // instead of removing it.
    if (!BuildEnvironmentBody(m_scratchEnvironment, nullptr, body)) return false;
    return WriteEnvironmentFile(name, body);
}

// Replaces the user's variables. They are cleared first, so a load that fails leaves the user with
// none. With a server this only sends the request; the variables arrive later, through
// OnEnvironmentAnswer and ApplyReceivedEnvironment.
bool ClientGameSession::LoadEnvironment(GamePlayer* user, const String& name)
{
    if (!user) return false;
    user->ClearEnvironment();
    if (HasEnvironmentServer()) return RequestEnvironment(user, name, nullptr);
    if (!ReadEnvironmentFile(name)) return false;
    user->SetEnvironmentName(name);
    for (uint32_t i = 0; i < m_scratchEnvironment.GetCount(); ++i)
        user->PutEnvironmentVariable(m_scratchEnvironment.GetKeyAt(i), m_scratchEnvironment.GetValueAt(i), GamePlayer::kEnvironmentStatusReady);
    // A file that loads but holds no variables leaves the user with one nil variable, not with an
    // empty environment.
    if (m_scratchEnvironment.IsEmpty())
    {
        AIVariable nil;
        user->PutEnvironmentVariable(String("__Dummy__"), nil, GamePlayer::kEnvironmentStatusReady);
    }
    GamePlayer* local = m_game ? m_game->GetLocalPlayer() : nullptr;
    if (local)
    {
        const GamePlayer::Environment& variables = user->GetEnvironment();
        for (uint32_t i = 0; i < variables.GetCount(); ++i)
        {
            uint16_t status;
            if (local->GetEnvironmentVariableStatus(variables.GetKeyAt(i), status) && status == GamePlayer::kEnvironmentStatusLoadPending)
                local->SetEnvironmentVariableStatus(variables.GetKeyAt(i), GamePlayer::kEnvironmentStatusNotFound);
        }
    }
    return true;
}

// Loads the variables that match the pattern and leaves the user's others as they are. The
// statuses tell the outcome: pending first, ready for those found, not found for those still
// pending at the end. If the user is the local player and has "score1" and "score2", pattern
// "score*" with a file that holds only "score1" ends with "score1" ready and "score2" not found.
bool ClientGameSession::LoadEnvironmentVariable(GamePlayer* user, const String& name, const String& pattern)
{
    if (!user) return false;
    GamePlayer* local = m_game ? m_game->GetLocalPlayer() : nullptr;
    const GamePlayer::Environment& variables = user->GetEnvironment();
    if (local)
        for (uint32_t i = 0; i < variables.GetCount(); ++i)
            if (MatchesPattern(variables.GetKeyAt(i), pattern.Chars()))
                local->SetEnvironmentVariableStatus(variables.GetKeyAt(i), GamePlayer::kEnvironmentStatusLoadPending);
    if (HasEnvironmentServer()) return RequestEnvironment(user, name, &pattern);

    const bool read = ReadEnvironmentFile(name);
    if (read)
    {
        user->SetEnvironmentName(name);
        for (uint32_t i = 0; i < m_scratchEnvironment.GetCount(); ++i)
        {
            const String& key = m_scratchEnvironment.GetKeyAt(i);
            if (!MatchesPattern(key, pattern.Chars())) continue;
            user->PutEnvironmentVariable(key, m_scratchEnvironment.GetValueAt(i), GamePlayer::kEnvironmentStatusReady);
            user->SetEnvironmentVariableStatus(key, GamePlayer::kEnvironmentStatusReady);
        }
    }
    // Runs after a failed read too, so that no variable on this path waits for a load that has
    // already ended.
    if (local)
        for (uint32_t i = 0; i < variables.GetCount(); ++i)
        {
            const String& key = variables.GetKeyAt(i);
            uint16_t status;
            if (MatchesPattern(key, pattern.Chars()) && local->GetEnvironmentVariableStatus(key, status)
                && status == GamePlayer::kEnvironmentStatusLoadPending)
                local->SetEnvironmentVariableStatus(key, GamePlayer::kEnvironmentStatusNotFound);
        }
    return read;
}

// ---- action calls of the host ----

bool ClientGameSession::QueueActionCall(const char* name, int32_t argumentCount, const char* a1, const char* a2, const char* a3, const char* a4)
{
    if (!name || !*name) return false;
    ActionCall call;
    call.name = name;
    call.argumentCount = uint32_t(argumentCount);
    const char* given[4] = { a1, a2, a3, a4 };
    // Null arguments become empty texts, so they keep their position. Arguments beyond the fourth
    // are not stored; RunQueuedActionCalls limits its count to match.
    for (int32_t i = 0; i < 4 && i < argumentCount; ++i) call.arguments[i] = given[i] ? given[i] : "";
    m_actionCalls.Add(call);
    return true;
}

bool ClientGameSession::QueueActionCallText(const String& name, int32_t argumentCount, const String& argumentText)
{
    // Only the name is tested here. The count and the argument text are examined when the call is
    // run, so a call with too many arguments is accepted now and dropped later.
    if (name.IsEmpty()) return false;
    ActionCallText call;
    call.name = name;
    call.argumentCount = int16_t(argumentCount);
    call.argumentText = argumentText;
    m_actionCallTexts.Add(call);
    return true;
}

void ClientGameSession::PushActionArgument(HUDAction& action, const AIVariable& value)
{
    // The overload of AddCallArgument sets the type that the action receives. Anything that is
    // neither boolean nor number is passed as a text.
    switch (value.GetType())
    {
    case AIVariable::kTypeBoolean: action.AddCallArgument(value.GetBoolean()); break;
    case AIVariable::kTypeNumber: action.AddCallArgument(value.GetNumber()); break;
    default: action.AddCallArgument(value.GetString()); break;
    }
}

HUDAction* ClientGameSession::FindLocalAction(const String& name)
{
    // m_game must not be null; both callers test it. A null result, for want of a local player, a
    // HUD tree or the action, makes the caller drop the queued call.
    GamePlayer* local = m_game->GetLocalPlayer();
    if (!local)
    {
        Log::MessageF(kLogChannelNone, "Lua call : %s ", "");
        return nullptr;
    }
    HUDAction* action = local->GetHUDTree() ? local->GetHUDTree()->FindAction(name) : nullptr;
    if (!action) Log::WarningF(kLogChannelNone, "No Action found named %s", name.Chars());
    return action;
}

// Runs the queued calls in the order in which they came. A call that cannot be matched to an
// action is dropped, so it cannot block those behind it.
void ClientGameSession::RunQueuedActionCalls()
{
    if (!m_game) return;
    while (m_actionCalls.GetCount() != 0)
    {
        ActionCall& call = m_actionCalls[0];
        HUDAction* action = call.name.IsEmpty() ? nullptr : FindLocalAction(call.name);
        if (!action)
        {
            m_actionCalls.RemoveAt(0);
            continue;
        }
        // The call stays at the head and is tried again at the next Update. The calls behind it
        // wait as well, even for other actions, which keeps their order.
        if (action->IsRunning())
        {
            Log::WarningF(kLogChannelNone, "Action %s already running", call.name.Chars());
            return;
        }
        action->ClearCallArguments();
        String logText(call.name);
        const uint32_t count = call.argumentCount < 4 ? call.argumentCount : 4;
        for (uint32_t i = 0; i < count; ++i)
        {
            AIVariable value;
            TypeActionArgument(call.arguments[i], true, value);
            PushActionArgument(*action, value);
            AIVariable::SetType(value, AIVariable::kTypeNil);
            logText.AppendCString(i == 0 ? " : " : ", ");
            logText.Append(call.arguments[i]);
        }
        action->GetTree()->CallAction(action);
        Log::MessageF(kLogChannelNone, "Lua call : %s ", logText.Chars());
        // The call is a reference into the queue, so nothing may use it after this.
        m_actionCalls.RemoveAt(0);
    }
}

// Works like RunQueuedActionCalls, but on a queue of its own and with the arguments in one
// comma-separated text. An action that is still running holds up only this queue.
void ClientGameSession::RunQueuedActionCallTexts()
{
    if (!m_game) return;
    while (m_actionCallTexts.GetCount() != 0)
    {
        ActionCallText& call = m_actionCallTexts[0];
        if (call.name.IsEmpty())
        {
            m_actionCallTexts.RemoveAt(0);
            continue;
        }
        // Here a call with more than four arguments is dropped whole, whereas QueueActionCall
        // keeps the first four.
        if (call.argumentCount > 4)
        {
            Log::Warning(kLogChannelNone, "too much LUA arguments (max = 4)");
            m_actionCallTexts.RemoveAt(0);
            continue;
        }
        HUDAction* action = FindLocalAction(call.name);
        if (!action)
        {
            m_actionCallTexts.RemoveAt(0);
            continue;
        }
        if (action->IsRunning())
        {
            Log::WarningF(kLogChannelNone, "Action %s already running", call.name.Chars());
            return;
        }
        action->ClearCallArguments();
        String logText(call.name);
        if (call.argumentCount >= 1)
        {
            logText.AppendCString("(");
            // Cuts off one piece at each comma until the count is reached or the text ends. With a
            // count of 3, "5,,abc" gives the number 5, an empty text and the text abc; with a
            // count of 3 and only "5", one argument is passed. Quotes have no meaning here: they
            // stay in the text, and a comma between them still separates.
            String rest(call.argumentText);
            for (int32_t taken = 0; taken < call.argumentCount; ++taken)
            {
                const uint32_t comma = rest.Find(",");
                const bool last = comma == String::kNotFound;
                String piece = last ? rest : String::Left(rest, comma);
                AIVariable value;
                if (piece.IsEmpty())
                    value.SetString("");
                else
                    TypeActionArgument(piece, false, value);
                PushActionArgument(*action, value);
                AIVariable::SetType(value, AIVariable::kTypeNil);
                logText.Append(piece);
                if (last) break;
                logText.AppendCString(", ");
                rest = String::Mid(rest, comma + 1, String::kNotFound);
            }
            logText.AppendCString(")");
        }
        action->GetTree()->CallAction(action);
        Log::MessageF(kLogChannelNone, "Lua call : %s ", logText.Chars());
        m_actionCallTexts.RemoveAt(0);
    }
}

bool ClientGameSession::StorePlayerFile(uint32_t, const String& fileName, const Buffer& bytes)
{
    NetworkConfig* config = m_networkManager ? m_networkManager->GetNetworkConfig() : nullptr;
    HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPConnectionManager() : nullptr;
    // With a data server the bytes are posted to it and true only says that the request was made.
    // Without one they are written to the save directory under the given name, with no extension
    // added.
    if (config && http && config->FindDataServer())
    {
        const ServerRecord* server = config->FindDataServer();
        http->CreateFilePostRequest(server->host, server->sessionText, bytes, fileName, nullptr, reinterpret_cast<uintptr_t>(this), 0);
        return true;
    }
    if (!IsValidStorageName(fileName))
    {
        Log::WarningF(kLogChannelEnvironment, "Refused local GamePlayerFile name %s.", fileName.Chars());
        return false;
    }
    EnsureSaveDirectory();
    String path;
    path.Format("%s/%s", m_saveDirectory.Chars(), fileName.Chars());
    if (!FileUtils::WriteFile(0, path, bytes)) return false;
    Log::MessageF(kLogChannelEnvironment, "Write local GamePlayerFile %s.", path.Chars());
    return true;
}

// ---- users of other peers ----

void ClientGameSession::AddRemoteUser(uint32_t userId, uint32_t sceneKey)
{
    // Brings in a user announced by a peer. An ID already known is not created again, only moved
    // to the new scene.
    if (!m_game) return;
    GamePlayer* user = m_game->GetPlayer(userId);
    if (!user)
    {
        user = m_game->CreatePlayer(userId, 0x80000000u, 0x80000000u);
        if (user) user->SetLocal(false);
    }
    // The test keeps a peer that names one of this process's own users from changing that user's
    // scene.
    if (user && user->IsRemote()) user->SetSceneID(sceneKey);
}

void ClientGameSession::RemoveUser(uint32_t userId)
{
    if (!m_game) return;
    GamePlayer* user = m_game->GetPlayer(userId);
    if (!user) return;
    // A remote user exists here only as a copy and is destroyed at once. A local one stays in the
    // game; its connection, if there is one, is told that it leaves.
    if (user->IsRemote())
    {
        m_game->DestroyPlayer(userId);
        return;
    }
    DVBINConnectionManager* dvbin = m_networkManager ? m_networkManager->GetDVBINConnectionManager() : nullptr;
    if (DVBINConnection* connection = dvbin ? dvbin->GetUserConnection(userId) : nullptr)
        connection->SendMessage(DVBINConnection::kKindLeave, int32_t(userId), 0, false);
}

void ClientGameSession::RemoveUserAt(uint32_t index)
{
    if (m_game && index < m_game->GetUsers().GetCount()) RemoveUser(m_game->GetUsers()[index]->GetUserID());
}

void ClientGameSession::ChangeUserID(uint32_t oldId, uint32_t newId)
{
    // The connection table is keyed by user ID, so the entry under the old ID is dropped before
    // the game renames the player.
    if (m_networkManager && m_networkManager->GetDVBINConnectionManager()) m_networkManager->GetDVBINConnectionManager()->ForgetUser(oldId);
    if (m_game && oldId != newId && m_game->ChangeUserID(oldId, newId)) m_saveDirectoryCreated = 0;
}

// ---- network side ----

namespace
{
// The bytes of one argument's value after its tag; false for a tag that has no fixed layout
// here (the object reference, unknown tags).
bool ArgumentValueSize(uint8_t tag, BoundedReader& r, uint32_t& size)
{
    // The fixed sizes come from the tag alone, without a look at whether the bytes are there; the
    // reader's Skip checks that.
    switch (tag)
    {
    case ClientGameSession::kArgumentNil: size = 0; return true;
    case ClientGameSession::kArgumentBoolean:
    case ClientGameSession::kArgumentInt8:
    case ClientGameSession::kArgumentUInt8: size = 1; return true;
    case ClientGameSession::kArgumentInt16:
    case ClientGameSession::kArgumentUInt16: size = 2; return true;
    case ClientGameSession::kArgumentInt32:
    case ClientGameSession::kArgumentUInt32:
    case ClientGameSession::kArgumentFloat: size = 4; return true;
    case ClientGameSession::kArgumentString:
    {
        // The length field, then a text that ends with its zero inside the record.
        BoundedReader peek = r;
        // Reads on a copy, so the caller's reader still stands at the start of the value. The size
        // covers the length field too: "ab" gives 4 + 3 = 7.
        uint32_t textSize = 0;
        peek.Text(textSize);
        if (!peek.IsOk()) return false;
        size = peek.GetPosition() - r.GetPosition();
        return true;
    }
    default: return false;
    }
}

bool IsUserKind(uint8_t kind) { return kind == 0x11 || kind == 0x12 || kind == 0x14; }
} // namespace

bool ClientGameSession::IsNetworkConnected() const
{
    // Without a network session the answer is false, so the network steps that ask here are
    // skipped.
    const NetworkSession* k = Kernel::GetInstance().GetNetworkSession();
    return k && k->GetCurrentSessionStatus() == NetworkConfig::kStatusConnected;
}

// Sends the record at position to a peer if it is meant for one. For a single remote user the
// result is 1 and position moves past the record, which takes it away from local handling. A
// broadcast is sent but still returns 0, so that this process handles it too. In every other case
// the result is 0 and position is unchanged.
uint32_t ClientGameSession::RouteMessage(const Buffer& queue, uint32_t& position)
{
    DVBINConnectionManager* dvbin = m_networkManager ? m_networkManager->GetDVBINConnectionManager() : nullptr;
    if (!dvbin || !m_game || !IsNetworkConnected()) return 0;
    BoundedReader head(queue.GetData(), queue.GetSize(), position);
    const uint32_t recordSize = head.Read(2);
    const uint8_t kind = head.U8();
    const uint32_t target = head.Read(4);
    // The 5 bytes are the kind and the target. They are needed before the record can be told apart
    // from one that stays here.
    if (!head.IsOk() || recordSize < 5 || recordSize > queue.GetSize() - position - 2) return 0;
    if (kind != kTargetUser && kind != kTargetBroadcast) return 0;
    if (kind == kTargetUser && target != kNoUser)
    {
        // A message for one of this process's own users is left for local handling.
        GamePlayer* user = m_game->GetPlayer(target);
        if (user && !user->IsRemote()) return 0;
    }
    DVBINConnection* connection = nullptr;
    if (kind == kTargetUser)
    {
        connection = dvbin->GetUserConnection(target);
        if (!connection) return 0;
    }
    else if (target == 0)
        return 0;

    // What leaves this process is a copy in which object references, addresses of this
    // process, have become nil arguments. A record that does not parse is not sent.
    const uint32_t recordEnd = position + 2 + recordSize;
    // The 7 bytes before the model name are the size field (2), the kind (1) and the target (4).
    BoundedReader r(queue.GetData(), recordEnd, position + 7);
    uint32_t nameSize = 0;
    r.Text(nameSize);
    const uint8_t count = r.U8();
    if (!r.IsOk()) return 0;
    m_recordScratch.SetSize(0);
    // Everything up to and including the argument count is taken over as it is. The arguments
    // follow one by one, because some of them change length.
    m_recordScratch.Append(r.GetPosition() - position, queue.GetData() + position);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t tag = r.U8();
        uint32_t valueSize = 0;
        if (!r.IsOk()) return 0;
        // Only the tag of a nil argument is written in place of the reference, so the argument
        // count stays right while the record shrinks by 4 bytes.
        if (tag == kArgumentObject)
        {
            r.Skip(4);
            if (!r.IsOk()) return 0;
            AppendU8(m_recordScratch, kArgumentNil);
            continue;
        }
        if (!ArgumentValueSize(tag, r, valueSize)) return 0;
        AppendU8(m_recordScratch, tag);
        m_recordScratch.Append(valueSize, queue.GetData() + r.GetPosition());
        r.Skip(valueSize);
    }
    // The copied size field still has the old value. A record of size 30 with one object reference
    // is now 26, and the field does not count its own two bytes.
    const uint32_t newSize = m_recordScratch.GetSize() - 2;
    const uint8_t sizeBytes[2] = { uint8_t(newSize), uint8_t(newSize >> 8) };
    m_recordScratch.WriteAt(2, sizeBytes, 0);

    const uint32_t sender = m_game->GetDefaultUserID();
    uint32_t scratchPosition = 0;
    m_messageScratch.SetSize(0);
    if (kind == kTargetBroadcast)
    {
        dvbin->WriteMessagePacket(m_recordScratch, scratchPosition, sender, target, &m_messageScratch);
        if (dvbin->IsHosting())
        {
            const Array<DVBINConnection*, kMemoryTagNetwork>& connections = dvbin->GetConnections();
            for (uint32_t i = 0; i < connections.GetCount(); ++i)
            {
                DVBINConnection* c = connections[i];
                // A host passes the broadcast to open connections that came in from group members;
                // a process that is not hosting sends it once, over its message link.
                if (c && !c->IsClosed() && !c->IsOutgoing() && (c->GetRole() & DVBINConnection::kRoleGroupMember))
                    c->QueueForward(m_messageScratch.GetSize(), m_messageScratch.GetData());
            }
        }
        else if (DVBINConnection* link = dvbin->GetMessageLink())
            link->QueueForward(m_messageScratch.GetSize(), m_messageScratch.GetData());
        m_messageScratch.SetSize(0);
        return 0;
    }
    dvbin->WriteMessagePacket(m_recordScratch, scratchPosition, sender, target, &m_messageScratch);
    connection->QueueMessage(m_messageScratch.GetSize(), m_messageScratch.GetData());
    m_messageScratch.SetSize(0);
    // Measured in the original queue, not in the shortened copy.
    position = recordEnd;
    return 1;
}

// Checks a block of records from a peer and puts the acceptable ones into the game's message queue
// in one step. The result is the number accepted. A bad record is left out and the next one is
// still examined, as the size field tells where it begins.
uint32_t ClientGameSession::AcceptPeerMessages(const Buffer& records)
{
    if (!m_game) return 0;
    Buffer accepted;
    uint32_t count = 0;
    uint32_t position = 0;
    const uint32_t size = records.GetSize();
    while (size - position >= 2)
    {
        const uint8_t* d = records.GetData() + position;
        const uint32_t recordSize = uint32_t(d[0]) | uint32_t(d[1]) << 8;
        // Once a size reaches past the block, the start of the next record is unknown, so the rest
        // is given up.
        if (recordSize > size - position - 2) break;
        const uint32_t recordEnd = position + 2 + recordSize;
        // Every read stays within this record's own bytes.
        BoundedReader r(records.GetData(), recordEnd, position + 2);
        const uint8_t kind = r.U8();
        const uint32_t target = r.Read(4);
        uint32_t nameSize = 0;
        r.Text(nameSize);
        const uint8_t argumentCount = r.U8();
        // A kind outside the user kinds or a missing model name rules the record out before its
        // arguments are looked at.
        bool valid = r.IsOk() && IsUserKind(kind) && nameSize != 0;
        for (uint32_t i = 0; valid && i < argumentCount; ++i)
        {
            const uint8_t tag = r.U8();
            uint32_t valueSize = 0;
            // An object reference has no size here and makes the record invalid: an address from
            // another process means nothing in this one.
            valid = r.IsOk() && ArgumentValueSize(tag, r, valueSize);
            if (valid) r.Skip(valueSize);
            valid = valid && r.IsOk();
        }
        // The arguments must end exactly where the record does, so leftover bytes are refused as
        // well.
        valid = valid && r.GetPosition() == recordEnd;
        // Only this process's own users receive from peers: a record for anyone else would be
        // routed on, and sent as if this player had written it.
        GamePlayer* user = valid ? m_game->GetPlayer(target) : nullptr;
        if (user && !user->IsRemote() && accepted.Append(recordEnd - position, records.GetData() + position)) ++count;
        position = recordEnd;
    }
    if (accepted.GetSize() != 0) m_game->GetMessageManager().CopyMessageTo(accepted);
    return count;
}

// Applies the document that an answer has left in this session, if there is one. It runs from
// Update, so the players change at a fixed point of the turn and not inside the download callback.
void ClientGameSession::ApplyReceivedEnvironment()
{
    if (IsEmpty()) return;
    XMLNode* root = GetRootElement();
    XMLNode* environment = root ? root->GetFirstChild("VE") : nullptr;
    if (environment)
    {
        uint32_t userId = 0;
        const bool named = EnvironmentXML::ReadUserId(environment, userId);
        // When the document answers a request for one user, it must name that user; one that names
        // nobody is refused too. With kNoUser there is no such expectation, and the document
        // itself decides which user it is for.
        if (m_environmentAnswerUser != kNoUser && (!named || userId != m_environmentAnswerUser))
            Log::WarningF(kLogChannelEnvironment, "Refused environment answer naming user %u instead of %u.", named ? userId : kNoUser,
                          m_environmentAnswerUser);
        else
            EnvironmentXML::LoadPlayerEnvironment(environment, m_game);
    }
    // Cleared whether applied or refused, so that the next Update does not take the same document
    // again and the expected user does not carry over to another one.
    Clear();
    m_environmentAnswerUser = kNoUser;
}

// Asks the peer for IDs for local users beyond the default one. Relies on Update having tested
// m_game.
void ClientGameSession::RegisterUnknownUsers()
{
    DVBINConnectionManager* dvbin = m_networkManager ? m_networkManager->GetDVBINConnectionManager() : nullptr;
    if (!dvbin || !IsNetworkConnected()) return;
    DVBINConnection* link = dvbin->GetMessageLink();
    // User IDs for further local users exist from the second version of the protocol on.
    if (!link || link->GetClientVersion() <= 1) return;
    const Array<GamePlayer*>& users = m_game->GetUsers();
    for (uint32_t i = 0; i < users.GetCount(); ++i)
    {
        GamePlayer* user = users[i];
        // Only this process's own users: asking for a peer's user would speak for it.
        if (!user || user->IsRemote() || user->GetUserID() == m_game->GetDefaultUserID()) continue;
        if (dvbin->HasUser(user->GetUserID())) continue;
        // The user is entered with no connection before the request goes out; the HasUser test
        // above looks for this entry, so the request is not repeated at each Update.
        dvbin->SetUserConnection(user->GetUserID(), nullptr);
        link->SendMessage(DVBINConnection::kKindFurtherUserIdRequest, int32_t(user->GetUserID()), 0, false);
    }
}

namespace
{
// Ends up in bits 16-23 of the format word: a rate of 8000 (0x1F40) gives 0x11F40.
constexpr uint32_t kVoiceChannels = 1;
}

// Takes the stream data of each local user, wraps it into a packet and queues it. One scratch
// buffer serves all users in turn, so it is emptied after each.
void ClientGameSession::SendStreams()
{
    if (!m_game) return;
    DVBINConnectionManager* dvbin = m_networkManager ? m_networkManager->GetDVBINConnectionManager() : nullptr;
    const bool connected = dvbin && IsNetworkConnected();
    const Array<GamePlayer*>& users = m_game->GetUsers();
    for (uint32_t i = 0; i < users.GetCount(); ++i)
    {
        GamePlayer* user = users[i];
        if (!user || user->IsRemote()) continue;
        uint8_t codec = 0;
        uint16_t rate = 0;
        if (!user->GetStreamData(m_streamScratch, codec, rate)) continue;
        const Array<uint32_t, kMemoryTagNetwork>& listeners = user->GetDiffusionList();
        // The data has already been taken from the user and is dropped here, so speech without a
        // listener is not sent late.
        if (listeners.GetCount() == 0 || !connected)
        {
            m_streamScratch.SetSize(0);
            continue;
        }
        const uint32_t userId = user->GetUserID();
        // The list of listeners goes out ahead of the stream. The flag is cleared only after the
        // message was sent, so without a connection the change stays marked for a later turn.
        if (user->GetFlags() & GamePlayer::kFlagDiffusionChanged)
            if (DVBINConnection* own = dvbin->GetUserConnection(userId))
            {
                own->SendMessage(DVBINConnection::kKindDiffusionList, int32_t(userId), 0, false);
                user->SetFlags(user->GetFlags() & ~uint32_t(GamePlayer::kFlagDiffusionChanged));
            }
        // The format word: the rate, and in bits 16-23 the channel count of the mono voice.
        dvbin->WriteStreamPacket(&m_streamScratch, userId, 0, uint32_t(rate) | kVoiceChannels << 16, m_streamScratch);
        // A host reaches each listener itself, so it queues one copy for each. Any other process
        // queues a single copy on the user's own connection. Both prefer the direct connection and
        // fall back to the ordinary one.
        if (dvbin->IsHosting())
        {
            for (uint32_t j = 0; j < listeners.GetCount(); ++j)
            {
                DVBINConnection* c = dvbin->GetUserDirectConnection(listeners[j]);
                if (!c) c = dvbin->GetUserConnection(listeners[j]);
                if (c) c->QueueStream(m_streamScratch.GetSize(), m_streamScratch.GetData());
            }
        }
        else
        {
            DVBINConnection* c = dvbin->GetUserDirectConnection(userId);
            if (!c) c = dvbin->GetUserConnection(userId);
            if (c) c->QueueStream(m_streamScratch.GetSize(), m_streamScratch.GetData());
        }
        m_streamScratch.SetSize(0);
    }
}

// Tells the peer that a local user has entered a scene or is now in none. Remote users are left
// out, because their scene is announced by the process that owns them.
void ClientGameSession::OnSceneChanged(GamePlayer* user)
{
    DVBINConnectionManager* dvbin = m_networkManager ? m_networkManager->GetDVBINConnectionManager() : nullptr;
    if (!user || user->IsRemote() || !dvbin || !IsNetworkConnected()) return;
    DVBINConnection* connection = dvbin->GetUserConnection(user->GetUserID());
    if (!connection) return;
    connection->SendMessage(user->GetScene() ? DVBINConnection::kKindSceneKey : DVBINConnection::kKindNoScene, int32_t(user->GetUserID()), 0,
                            false);
}

// Removes the remote users, resets the network side and then drops the pack files. Local users and
// the attached game stay.
void ClientGameSession::Reset(uint32_t keepRunning)
{
    if (m_game)
        for (uint32_t i = 0; i < m_game->GetUsers().GetCount(); ++i)
        {
            GamePlayer* user = m_game->GetUsers()[i];
            if (!user || !user->IsRemote()) continue;
            RemoveUser(user->GetUserID());
            // The removal has moved the next user into slot i, which must be looked at again. If
            // the same user is still there, the loop goes on, as it would otherwise never end. At
            // i = 0 the decrement wraps, and the loop's increment brings it back to 0.
            if (i < m_game->GetUsers().GetCount() && m_game->GetUsers()[i] != user) --i;
        }
    if (m_networkManager) m_networkManager->Reset(keepRunning);
    if (FileManager* files = Kernel::GetInstance().GetFileManager()) files->RemoveAllPakFiles(true);
}

bool ClientGameSession::LoadNetworkConfiguration(const String& location)
{
    if (location.IsEmpty()) return false;
    // A file is read and applied before the return, so the result is final. Any other location is
    // downloaded, and true then only means that the request was created.
    if (location.Find("file:/") != String::kNotFound)
    {
        String path;
        FileUtils::NormalizeURL(location, path);
        Buffer bytes;
        // A configuration that cannot be read is reported, so that the client does not wait
        // for it.
        if (!bytes.LoadFile(path.Chars(), 0, 0))
        {
            Log::WarningF(kLogChannelNetwork, "Cannot read network configuration %s.", path.Chars());
            return false;
        }
        return m_networkManager && m_networkManager->ReadNetworkEnvironment(bytes.GetData(), bytes.GetSize());
    }
    const String url = m_networkManager ? m_networkManager->MakeAbsoluteURL(location, String()) : location;
    HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPConnectionManager() : nullptr;
    if (!http) return false;
    // The answer fills the session's document; a failed download ends the client's wait.
    m_networkManager->SetConfigurationPending();
    // The wait was marked as pending before the request exists, so an answer cannot arrive ahead
    // of the mark.
    return http->CreateGetRequest(url, String(), HTTPConnectionManager::GetNetworkEnvironmentHandler(), 0,
                                  reinterpret_cast<uintptr_t>(m_networkManager));
}

// Chooses between server and files for each save and load. SendEnvironment and RequestEnvironment
// use the manager, its configuration and the server without testing them, so they may be called
// only after this has returned true.
bool ClientGameSession::HasEnvironmentServer()
{
    if (!m_networkManager || !m_networkManager->GetNetworkConfig() || !m_networkManager->GetHTTPConnectionManager()) return false;
    // The server list is brought up to date before it is searched.
    m_networkManager->SyncServers();
    return m_networkManager->GetNetworkConfig()->FindEnvironmentServer() != nullptr;
}

namespace
{
// Form values reach the server URL-encoded (and so do names that come from scripts): a
// value cannot add fields of its own.
void AddEncodedField(HTTPConnectionManager& http, const String& name, const String& value, uint32_t reserve = 0)
{
    // Only the value is encoded here. A name that comes from a script must be encoded by the
    // caller, as SendEnvironment does.
    String encodedValue(value);
    encodedValue.EncodeURL();
    http.AddPostField(name, encodedValue, reserve);
}

String VariableText(const AIVariable& v)
{
    switch (v.GetType())
    {
    case AIVariable::kTypeString: return String(v.GetStringText());
    case AIVariable::kTypeBoolean: return String(v.GetBoolean() ? "true" : "false");
    case AIVariable::kTypeNumber:
    {
        char text[64];
        // The longest float takes 47 characters with its sign and six decimals, so 64 are enough.
        // A value of 0.5 becomes 0.500000.
        std::snprintf(text, sizeof(text), "%f", double(v.GetNumber()));
        return String(text);
    }
    default: return String();
    }
}
} // namespace

// Posts the variables in one of two ways, chosen by a game option: a form field for each variable,
// or one "stm" field with an XML document. Without a game the form is used. A null pattern sends
// all variables.
bool ClientGameSession::SendEnvironment(GamePlayer* user, const String& name, const char* pattern)
{
    HTTPConnectionManager& http = *m_networkManager->GetHTTPConnectionManager();
    const ServerRecord* server = m_networkManager->GetNetworkConfig()->FindEnvironmentServer();
    const GamePlayer::Environment& variables = user->GetEnvironment();
    String userText;
    userText.Format("%u", user->GetUserID());
    const bool form = !m_game || m_game->GetOption(Game::kOptionDistantEnvironmentSendMethod) != 0;
    if (form)
    {
        // The last argument is an estimate of the whole form, 100 characters for each variable
        // plus 50, so 10 variables give 1050. It is passed with the first field only, before the
        // others are added.
        AddEncodedField(http, String("SAVE_ENVNAME"), name, 100 * variables.GetCount() + 50);
        AddEncodedField(http, String("SAVE_PLAYER"), userText);
        for (uint32_t i = 0; i < variables.GetCount(); ++i)
            if (!pattern || MatchesPattern(variables.GetKeyAt(i), pattern))
            {
                String encodedName(variables.GetKeyAt(i));
                encodedName.EncodeURL();
                AddEncodedField(http, encodedName, VariableText(variables.GetValueAt(i)));
            }
    }
    else
    {
        Buffer document;
        const bool built = pattern ? EnvironmentXML::WriteEnvironmentFiltered(int32_t(user->GetUserID()), variables, name, pattern, document)
                                   : EnvironmentXML::WriteEnvironment(int32_t(user->GetUserID()), variables, name, document);
        if (!built)
        {
            Log::Warning(kLogChannelEnvironment, "fail to build XML Player Environment");
            return false;
        }
        String text;
        text.AppendBytes(document.GetSize(), document.GetData());
        AddEncodedField(http, String("stm"), text);
    }
    // No answer handler is given, so the reply to a save is not looked at.
    http.CreatePostRequest(server->host, server->sessionText, nullptr, reinterpret_cast<uintptr_t>(this), 0);
    return true;
}

// Asks the server for an environment, or for the variables that match a pattern. The user ID goes
// along twice: in the form for the server, and as user data that comes back in
// OnEnvironmentAnswer.
bool ClientGameSession::RequestEnvironment(GamePlayer* user, const String& name, const String* pattern)
{
    HTTPConnectionManager& http = *m_networkManager->GetHTTPConnectionManager();
    const ServerRecord* server = m_networkManager->GetNetworkConfig()->FindEnvironmentServer();
    String userText;
    userText.Format("%u", user->GetUserID());
    AddEncodedField(http, String("ENVNAME"), name);
    AddEncodedField(http, String("PLAYER"), userText);
    if (pattern) AddEncodedField(http, String("VAR"), *pattern);
    // The answer is applied to this user only, whatever user it names.
    http.CreatePostRequest(server->host, server->sessionText, OnEnvironmentAnswer, reinterpret_cast<uintptr_t>(this), user->GetUserID());
    return true;
}

int32_t ClientGameSession::OnEnvironmentAnswer(const uint8_t* data, int32_t count, int64_t, bool complete, const char*, uintptr_t owner,
                                               uintptr_t userData)
{
    ClientGameSession* self = reinterpret_cast<ClientGameSession*>(owner);
    if (!self || count == -2) return -2;
    // Nothing is parsed until the download is complete, because part of a document would not be
    // well formed.
    if (!complete || count == 0) return -16;
    if (!data || count < 0) return 0;
    String text;
    text.AppendBytes(uint32_t(count), data);
    text.DecodeURL();
    // The session holds one document at a time, so what is left of an earlier one goes before the
    // new one is parsed.
    if (!self->IsEmpty()) self->Clear();
    if (!self->CreateFromString(text.Chars()))
    {
        // Drops what a failed parse has left, so that ApplyReceivedEnvironment finds an empty
        // document and does nothing.
        self->Clear();
        Log::WarningF(kLogChannelEnvironment, "incomplete XML : %s", self->GetParseErrorMessage().Chars());
        self->ResetParseError();
        return count;
    }
    // Set only once the document is in place. ApplyReceivedEnvironment compares this ID with the
    // one in the answer.
    self->m_environmentAnswerUser = uint32_t(userData);
    return 0;
}
