#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/VekX/VekXAIVariable.h"

class Game;
class GamePlayer;
class HUDAction;
class NetworkManager;

// A host function called for an AI message it registered for: (argument count, the session's
// argument slots, the user data given at registration). The slots, and the texts of their string
// values, are valid during the call only.
typedef void (*HostMessageHandler)(uint32_t argumentCount, VekX::AIVariable* arguments, uintptr_t userData);

// The client's side of a running game: its identifiers, the host's message handlers and
// events, and the local storage of player environments. The session document holds the
// variable environment received from the network until the next update applies it.
class ClientGameSession : public XMLObject
{
public:
    typedef HashTable<String, AIVariable, kMemoryTagAI> Environment;

    static constexpr uint32_t kMaxHandlerArguments = 64;
    // Mixed into the CRC of the game's name when the game presets no identifier.
    static constexpr uint32_t kGameIdentifierConstant = 0x5D3Bu;
    // A record's size field is 16 bits: larger events are refused rather than truncated.
    static constexpr uint32_t kMaxRecordSize = 0xFFFFu;
    // Local environment files are small; a larger file or body is taken as damaged.
    static constexpr uint32_t kMaxEnvironmentFileSize = 16u * 1024u * 1024u;
    static constexpr uint32_t kMaxEnvironmentBodySize = 64u * 1024u * 1024u;

    // Kinds of the arguments of an AI message record.
    enum : uint8_t
    {
        kArgumentNil = 0, kArgumentBoolean = 1, kArgumentInt8 = 2, kArgumentUInt8 = 3,
        kArgumentInt16 = 4, kArgumentUInt16 = 5, kArgumentInt32 = 6, kArgumentUInt32 = 7,
        kArgumentFloat = 8, kArgumentString = 9
    };
    static constexpr uint8_t kTargetUser = 17;
    static constexpr uint8_t kTargetBroadcast = 34;

    ClientGameSession();
    ~ClientGameSession();
    ClientGameSession(const ClientGameSession&) = delete;
    ClientGameSession& operator=(const ClientGameSession&) = delete;

    // With a game: identifiers, user key and save directory of this attachment, then the game
    // restarts. With null: detached.
    void AttachGame(Game* game, const String& attachText);
    Game* GetGame() const { return m_game; }
    uint32_t      GetGameIdentifier() const { return m_gameIdentifier; }
    const String& GetGameIdentifierText() const { return m_gameIdentifierText; }
    const String& GetUserKey() const { return m_userKey; }
    const String& GetSaveDirectory() const { return m_saveDirectory; }
    const String& GetPresetSaveDirectory() const { return m_presetSaveDirectory; }
    // Taken at the next attach; a file URL and a trailing '/' are stripped.
    void SetSaveDirectory(const String& directory);

    // The two halves of a key made from a text, as "%.8x%.8x1".
    static void MakeUserKey(const String& text, String& key);

    // ---- users of other peers ----
    // Makes sure the game has a player for the user (a missing one is created remote) and,
    // when that player is remote, gives it the scene key.
    void AddRemoteUser(uint32_t userId, uint32_t sceneKey);
    // The next user ID a hosting player hands out (the counter starts at 5, so 6 comes first).
    uint32_t TakeNextUserID() { return ++m_userCounter; }
    uint32_t GetUserCounter() const { return m_userCounter; }
    // A remote user is destroyed; a local one stays.
    void RemoveUser(uint32_t userId);
    void RemoveUserAt(uint32_t index);
    void ChangeUserID(uint32_t oldId, uint32_t newId);

    // ---- host message handlers and events ----
    bool RegisterMessageHandler(const char* modelName, const char* handlerName, HostMessageHandler function, uintptr_t userData);
    void UnregisterMessageHandler(const char* modelName, const char* handlerName);
    // Builds one AI message record for the user into the host event buffer being filled.
    // False (nothing appended) when the record would not fit its 16-bit size.
    bool PostUserEvent(uint32_t userId, const char* modelName, const char* handlerName, uint8_t argumentCount, const VekX::AIVariable* arguments);
    // The host event buffer the host writes into now, and the other one.
    Buffer& GetHostEventBuffer(bool second) { return second ? m_hostEventsB : m_hostEventsA; }
    uint8_t GetHostEventToggle() const { return m_hostEventToggle; }
    // Moves at most one host event buffer into the game's message queue and flips which one
    // the host fills: two calls in a row move both.
    void ForwardHostEvents();
    // Looks at the record at position of queue: a registered handler is called with its
    // arguments. Returns nonzero when the record was taken (it then leaves position after
    // it); otherwise position is unchanged. Every read stays within the queue and the record.
    uint32_t InterceptMessage(const Buffer& queue, uint32_t& position);

    // ---- action calls of the host ----
    struct ActionCall
    {
        String   name;
        uint32_t argumentCount = 0;
        String   arguments[4];
    };
    struct ActionCallText
    {
        String  name;
        int16_t argumentCount = 0;
        String  argumentText;
    };
    bool QueueActionCall(const char* name, int32_t argumentCount, const char* a1, const char* a2, const char* a3, const char* a4);
    bool QueueActionCallText(const String& name, int32_t argumentCount, const String& argumentText);
    // Run in arrival order at the update; a running action holds its entry and those behind it.
    void RunQueuedActionCalls();
    void RunQueuedActionCallTexts();
    uint32_t GetQueuedActionCallCount() const { return m_actionCalls.GetCount(); }
    uint32_t GetQueuedActionCallTextCount() const { return m_actionCallTexts.GetCount(); }

    // ---- action arguments ----
    // The value of an action argument text: a text in double quotes (when quotes count) is a
    // string without them, else "true"/"false" a boolean, else a number, else the text.
    static void TypeActionArgument(const String& text, bool quotes, AIVariable& value);
    static void PushActionArgument(HUDAction& action, const AIVariable& value);

    // ---- local player environments ----
    // A name that can name a file inside the save directory and nothing else.
    static bool IsValidStorageName(const String& name);
    // The binary body of the variables of table whose names match pattern (all when null or
    // empty): count, then name, type and value of each.
    static bool BuildEnvironmentBody(const Environment& table, const char* pattern, Buffer& body);
    static bool MatchesPattern(const String& name, const char* pattern);
    // Writes save directory/name.dvs (format 2, zlib); an empty body removes the file.
    bool WriteEnvironmentFile(const String& name, const Buffer& body);
    // Reads name.dvs into the scratch environment.
    bool ReadEnvironmentFile(const String& name);
    const Environment& GetScratchEnvironment() const { return m_scratchEnvironment; }
    Environment&       GetScratchEnvironment() { return m_scratchEnvironment; }
    // Removes save directory/name.dvs.
    bool DeleteEnvironment(const String& name);
    // The game's environment callbacks: a user's whole environment, or the variables whose
    // names match a pattern ("*" wildcards, else the exact name), saved and loaded.
    bool SaveEnvironment(GamePlayer* user, const String& name);
    bool LoadEnvironment(GamePlayer* user, const String& name);
    bool SaveEnvironmentVariable(GamePlayer* user, const String& name, const String& pattern);
    bool LoadEnvironmentVariable(GamePlayer* user, const String& name, const String& pattern);
    // Writes bytes the game hands over (a screenshot) to save directory/fileName.
    bool StorePlayerFile(uint32_t first, const String& fileName, const Buffer& bytes);
    // Once per frame while a game is attached: the received environment, users for the
    // network, host events, queued action calls, then voice.
    void Update();

    // ---- network side ----
    static constexpr uint32_t kNoUser = 0xFFFFFFFFu;
    // The pointer-carrying argument tag: an address in this process, never sent or taken.
    static constexpr uint8_t kArgumentObject = 10;
    void            SetNetworkManager(NetworkManager* manager) { m_networkManager = manager; }
    NetworkManager* GetNetworkManager() const { return m_networkManager; }
    // A "file:/" location is read from disk; any other is fetched. False when empty, or when
    // a local file cannot be read or understood.
    bool LoadNetworkConfiguration(const String& location);
    // Leaving a game: remote users go, the network configuration is reset (keepRunning is
    // passed on) and every mounted pack is closed.
    void Reset(uint32_t keepRunning);
    // Each local user's captured voice to the users of its diffusion list.
    void SendStreams();
    // Tells the network that a local user entered or left a scene.
    void OnSceneChanged(GamePlayer* user);
    // Message records received from a peer: each is checked within its own bytes and only
    // user records for a local user of the game, without object references, are queued for
    // delivery. Returns how many were queued.
    uint32_t AcceptPeerMessages(const Buffer& records);
    // The user whose environment request the document answers; kNoUser for configuration.
    void     SetEnvironmentAnswerUser(uint32_t userId) { m_environmentAnswerUser = userId; }
    uint32_t GetEnvironmentAnswerUser() const { return m_environmentAnswerUser; }
    // Data handler of the environment server's answer (owner: the session, user data: the
    // requesting user's ID): parses it into the document for the next update.
    static int32_t OnEnvironmentAnswer(const uint8_t* data, int32_t count, int64_t expected, bool complete, const char* header,
                                       uintptr_t owner, uintptr_t userData);

private:
    bool EnsureSaveDirectory();
    void InstallHooks(Game* game, bool install);
    bool ParseBinaryBody(const uint8_t* data, uint32_t size);
    bool ParseXMLBody(const uint8_t* data, uint32_t size);
    void EmptyScratchEnvironment();

    // The action of the local user's HUD of that name; logs and gives null without one.
    HUDAction* FindLocalAction(const String& name);

    Game*       m_game;
    Array<ActionCallText, kMemoryTagMisc> m_actionCallTexts;
    Array<ActionCall, kMemoryTagMisc>     m_actionCalls;
    uint32_t    m_gameIdentifier;
    uint32_t    m_userCounter;
    Environment m_scratchEnvironment;
    String      m_presetSaveDirectory;
    String      m_saveDirectory;
    String      m_gameIdentifierText;
    String      m_userKey;
    uint8_t     m_saveDirectoryCreated;
    HashTable<String, HostMessageHandler, kMemoryTagMisc> m_handlerFunctions;
    HashTable<String, uintptr_t, kMemoryTagMisc>          m_handlerUserData;
    VekX::AIVariable m_handlerArguments[kMaxHandlerArguments];
    Buffer      m_eventArguments;
    Buffer      m_hostEventsA;
    Buffer      m_hostEventsB;
    uint8_t     m_hostEventToggle;

    // ---- network side ----
    bool     IsNetworkConnected() const;
    uint32_t RouteMessage(const Buffer& queue, uint32_t& position);
    void     ApplyReceivedEnvironment();
    void     RegisterUnknownUsers();
    bool     HasEnvironmentServer();
    bool     SendEnvironment(GamePlayer* user, const String& name, const char* pattern);
    bool     RequestEnvironment(GamePlayer* user, const String& name, const String* pattern);
    NetworkManager* m_networkManager;
    Buffer          m_messageScratch;
    Buffer          m_streamScratch;
    Buffer          m_recordScratch;
    uint32_t        m_environmentAnswerUser;
};
