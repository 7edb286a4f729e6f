#pragma once

#include "core/Quaternion.h"
#include "core/String.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class ChatChannelSlots;
class ClientParams;
class HuffmanCodec;
class NameSearch;
class SessionLogin;
class ValueTableList;
class WorldEndpointList;

// The chat history as the chat operations see it: the message store of the application's chat
// log (which lives with the server message handlers), its chain of message ids and its chat
// settings. Main thread only.
class ScriptChatHistory {
public:
    virtual ~ScriptChatHistory() = default;
    // Adds a message of type 0 with flags 0, empty sender texts, no extra data and value -1.
    virtual void AddScriptMessage(const String& text) = 0;
    // The id of the message after (before) message id; -1 when there is none or no such message.
    [[nodiscard]] virtual int32_t NextId(int32_t id) const = 0;
    [[nodiscard]] virtual int32_t PreviousId(int32_t id) const = 0;
    // The id the newest message got; -1 when none was added since the last clear.
    [[nodiscard]] virtual int32_t NewestId() const = 0;
    // How many messages of a type the history holds now.
    [[nodiscard]] virtual int32_t CountOfType(int32_t type) const = 0;
    // Removes every message; the next one gets id 0. The settings stay.
    virtual void Clear() = 0;
    // The history's two chat setting words.
    [[nodiscard]] virtual int32_t FirstSetting() const = 0;
    [[nodiscard]] virtual int32_t SecondSetting() const = 0;
    virtual void SetSettings(int32_t first, int32_t second) = 0;
};

// A list of texts kept for the scripts, with the set of their first bytes and the length of the
// shortest one (INT_MAX while the list is empty). Main thread only.
class TextPatternList {
public:
    void Add(const String& text);
    void Clear();

    [[nodiscard]] const std::vector<String>& Texts() const { return m_texts; }
    [[nodiscard]] bool HasFirstByte(uint8_t byte) const { return m_firstBytes[byte]; }
    [[nodiscard]] int32_t ShortestLength() const { return m_shortest; }

    // Whether overhead texts are filtered through the list; the scripts switch it.
    bool filterEnabled = false;

private:
    std::vector<String> m_texts;
    bool m_firstBytes[256] = {};
    int32_t m_shortest = INT_MAX;
};

// The local player's entity as the player operations read it: the orientation it is shown with
// (mid-turn, the step the turn has reached; after it, where the turn ended), its counter, its
// description record's value and its appearance's body type.
struct ScriptPlayerEntity {
    Quaternion orientation;
    int32_t counter = 0;
    bool hasDescription = false;
    int32_t descriptionValue = -1;
    bool hasAppearance = false;
    int32_t bodyType = 0;
};

// What the lobby and chat operations read and drive in the application: the chat channel
// records, the session login, the world endpoints and world list, the chat text codec, the chat
// history and the server grids. The application fills it with objects it owns (which outlive
// the runner); a null or empty field reads as absent (queries answer their neutral value, sends
// send nothing). Main thread only.
struct ScriptLobbyState {
    // Each store is looked up afresh on every use, since the application makes and releases
    // them at its own times; an unset or null-answering lookup reads as absent.
    std::function<ChatChannelSlots*()> chatChannels;
    std::function<SessionLogin*()> session;
    std::function<WorldEndpointList*()> worlds;
    std::function<HuffmanCodec*()> chatCodec;
    std::function<ScriptChatHistory*()> chatHistory;
    // The server grids: the server's value tables.
    std::function<const ValueTableList*()> grids;

    [[nodiscard]] ChatChannelSlots* Channels() const { return chatChannels ? chatChannels() : nullptr; }
    [[nodiscard]] SessionLogin* Session() const { return session ? session() : nullptr; }
    [[nodiscard]] WorldEndpointList* Worlds() const { return worlds ? worlds() : nullptr; }
    [[nodiscard]] HuffmanCodec* ChatCodec() const { return chatCodec ? chatCodec() : nullptr; }
    [[nodiscard]] ScriptChatHistory* ChatHistory() const { return chatHistory ? chatHistory() : nullptr; }
    [[nodiscard]] const ValueTableList* Grids() const { return grids ? grids() : nullptr; }
    // Changes the application mode through the application (its listeners are told).
    std::function<void(int32_t)> setMode;
    // The text value of client parameter 22 (empty until a game login stores it).
    std::function<String()> clientParam22;
    // The first flag byte of the account status that login success made; false before login.
    std::function<bool()> accountFirstFlag;
    // The account status's flags word; 0 before login.
    std::function<int32_t()> accountFlags;
    // The numbered client parameters; null reads every parameter as 0.
    std::function<const ClientParams*()> clientParams;
    // The application's tick count (one per 20 ms tick run).
    std::function<int32_t()> tickCount;
    // The search over the phrase names; null when there is none (a search then finds -1).
    std::function<NameSearch*()> phraseSearch;
    // The local player's entity; null when the player has none (or there is no player record).
    std::function<const ScriptPlayerEntity*()> playerEntity;
    // Whether the client-variable store holds its extra (server-made) variable domain.
    std::function<bool()> extraVarDomainPresent;

    [[nodiscard]] const ClientParams* Params() const { return clientParams ? clientParams() : nullptr; }
    [[nodiscard]] NameSearch* PhraseSearch() const { return phraseSearch ? phraseSearch() : nullptr; }
    [[nodiscard]] const ScriptPlayerEntity* PlayerEntity() const { return playerEntity ? playerEntity() : nullptr; }

    // The text patterns the scripts keep.
    TextPatternList textPatterns;

    // The variable domain id under which a bound chat channel record is entered in a run's
    // domain map, so that the chat channel variables of scripts read it.
    uint32_t chatChannelDomainId = 3;
    // The setting word of the name filter list that incoming chat senders are checked against.
    int32_t nameFilterSetting = 0;
    // The world list poll: a request outstanding longer than the retry interval is sent again,
    // and a received list is asked for again once the refresh interval has passed.
    uint64_t worldListRetryMs = 5000;
    uint64_t worldListRefreshMs = 60000;
};

} // namespace hvn
