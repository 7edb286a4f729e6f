#pragma once

#include "core/String.h"
#include "vars/ChatMessages.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

namespace hvn {

// One message of the chat log.
struct ChatLogEntry {
    // The ids of the messages added directly after and before this one; -1 when there is none
    // or it has been dropped.
    int32_t nextId = -1;
    int32_t previousId = -1;
    int32_t id = 0;
    // The application's tick count and the wall-clock seconds when the message was added.
    int32_t tick = 0;
    int64_t time = 0;
    int32_t type = 0;
    int32_t extra = 0;
    String senderShown;
    String displayShown;
    String senderName;
    String channel;
    // The quick-chat phrase; -1 for typed text.
    int32_t phraseId = 0;
    String text;
    // The sender's rank; null when the line has none.
    const ChatRank* rank = nullptr;
};

// The two chat filter modes, set by the server and by scripts; the log only keeps them.
struct ChatFilterModes {
    int32_t first = 0;
    int32_t second = 0;
};

// The client's chat and game messages: per message type the newest kMaxPerType, each with a
// sequence id chained to the ids added just before and after it, so scripts can walk the log in
// arrival order across types. Main thread only.
class ChatLog final : public ChatLogSink {
public:
    static constexpr size_t kMaxPerType = 100;
    // The tick count stamped on each message.
    using TickSource = std::function<int32_t()>;
    // The wall-clock seconds stamped on each message.
    using TimeSource = std::function<int64_t()>;

    // Called after every add, so that interface hooks waiting for chat changes run.
    using ChangeNotifier = std::function<void()>;

    explicit ChatLog(TickSource ticks, TimeSource time = [] { return int64_t(std::time(nullptr)); });

    void Add(int32_t type, int32_t extra, const String& senderShown, const String& displayShown,
             const String& senderName, const String& text, const ChatRank* rank, const String& channel,
             int32_t phraseId) override;
    void Add(int32_t type, int32_t extra, const String& senderShown, const String& displayShown,
             const String& senderName, const String& text, const String& channel, int32_t phraseId)
    {
        Add(type, extra, senderShown, displayShown, senderName, text, nullptr, channel, phraseId);
    }
    void AddSimple(int32_t type, int32_t extra, const String& senderShown, const String& displayShown,
                   const String& senderName, const String& text) override;
    void AddTexts(int32_t type, int32_t extra, ChatLogTexts&& texts, const ChatRank* rank, int32_t phraseId) override;

    void SetChangeNotifier(ChangeNotifier notifier) { m_changed = std::move(notifier); }

    // The entry of an id; null when it was never added or has been dropped.
    [[nodiscard]] const ChatLogEntry* Find(int32_t id) const;
    // The entry of an id, made empty (both links -1, phrase 0) when absent.
    ChatLogEntry& FindOrCreateEntry(int32_t id);
    // The id the newest message got: one below the next id, so -1 on an empty log.
    [[nodiscard]] int32_t NewestId() const { return m_nextId - 1; }
    // The ids of a type's messages, newest first.
    [[nodiscard]] const std::deque<int32_t>* IdsOfType(int32_t type) const;
    [[nodiscard]] size_t Size() const { return m_entries.size(); }

    // Drops every message and starts the ids at 0 again; the filter modes stay.
    void Clear();

    ChatFilterModes filterModes;

private:
    void DropOldest(std::deque<int32_t>& list);

    TickSource m_ticks;
    TimeSource m_time;
    ChangeNotifier m_changed;
    int32_t m_nextId = 0;
    std::map<int32_t, std::deque<int32_t>> m_byType;
    std::unordered_map<int32_t, ChatLogEntry> m_entries;
    // The node of the last dropped message, kept for the next add; empty when none.
    std::unordered_map<int32_t, ChatLogEntry>::node_type m_spareNode;
};

} // namespace hvn
