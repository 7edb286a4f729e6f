/*
 * Stores chat messages in a map by id, beside a list of ids per type with the newest at the front.
 * Entries also link to their neighbours in id order, across types. AddTexts takes the next id,
 * fills and links the entry, trims its type's list and then runs the change callback. Trimming
 * goes through DropOldest, which closes the gap in the links and keeps the removed map node for
 * the next add.
 */
#include "handlers/ChatLog.h"

#include <utility>

namespace hvn {

ChatLog::ChatLog(TickSource ticks, TimeSource time)
    : m_ticks(std::move(ticks))
    , m_time(std::move(time))
{
}

void ChatLog::Add(int32_t type, int32_t extra, const String& senderShown, const String& displayShown,
                  const String& senderName, const String& text, const ChatRank* rank, const String& channel,
                  int32_t phraseId)
{
    AddTexts(type, extra, ChatLogTexts {senderShown, displayShown, senderName, channel, text}, rank, phraseId);
}

void ChatLog::AddTexts(int32_t type, int32_t extra, ChatLogTexts&& texts, const ChatRank* rank, int32_t phraseId)
{
    std::deque<int32_t>& list = m_byType[type];
    const int32_t id = m_nextId++;

    // The node of the message dropped last time carries this one: a full log neither allocates
    // nor frees a node per message.
    ChatLogEntry* stored = nullptr;
    if (!m_spareNode.empty()) {
        // An extracted node lets its key be changed, so it can return under the new id; the insert
        // leaves m_spareNode empty. If FindOrCreateEntry already made this id, position names that
        // existing entry, and the assignments below overwrite it.
        m_spareNode.key() = id;
        stored = &m_entries.insert(std::move(m_spareNode)).position->second;
    } else {
        stored = &m_entries.try_emplace(id).first->second;
    }
    ChatLogEntry& entry = *stored;
    // A reused node still holds the dropped message's values, so a field not assigned here would
    // carry over into the new message.
    entry.nextId = -1;
    entry.previousId = -1;
    entry.id = id;
    entry.tick = m_ticks ? m_ticks() : 0;
    entry.time = m_time ? m_time() : 0;
    entry.type = type;
    entry.extra = extra;
    entry.senderShown = std::move(texts.senderShown);
    entry.displayShown = std::move(texts.displayShown);
    entry.senderName = std::move(texts.senderName);
    entry.channel = std::move(texts.channel);
    entry.phraseId = phraseId;
    entry.text = std::move(texts.text);
    entry.rank = rank;
    // A predecessor that was dropped leaves the new message unlinked backwards.
    if (auto previous = m_entries.find(id - 1); previous != m_entries.end()) {
        previous->second.nextId = id;
        entry.previousId = id - 1;
    }
    list.push_front(id);
    if (list.size() > kMaxPerType)
        DropOldest(list);
    // Runs last, so the callback sees the new message linked and its list already trimmed.
    if (m_changed)
        m_changed();
}

void ChatLog::AddSimple(int32_t type, int32_t extra, const String& senderShown, const String& displayShown,
                        const String& senderName, const String& text)
{
    Add(type, extra, senderShown, displayShown, senderName, text, nullptr, String(), -1);
}

// Takes the id from the back, the oldest of this type. Dropping 5 between 4 and 6 sets previousId
// of 6 to 4 and nextId of 4 to 6; if 5 had no predecessor, 6 gets -1.
void ChatLog::DropOldest(std::deque<int32_t>& list)
{
    const int32_t id = list.back();
    list.pop_back();
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    const ChatLogEntry& gone = found->second;
    // Its neighbours in id order, which may be of other types, now link to each other.
    if (gone.nextId != -1)
        if (auto next = m_entries.find(gone.nextId); next != m_entries.end())
            next->second.previousId = gone.previousId;
    if (gone.previousId != -1)
        if (auto previous = m_entries.find(gone.previousId); previous != m_entries.end())
            previous->second.nextId = gone.nextId;
    // Extracting takes the node out of the map without destroying it, so its strings stay
    // allocated until the node is reused or Clear runs.
    m_spareNode = m_entries.extract(found);
}

const ChatLogEntry* ChatLog::Find(int32_t id) const
{
    auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : &found->second;
}

ChatLogEntry& ChatLog::FindOrCreateEntry(int32_t id)
{
    // An entry made here is put in no type list and linked to no neighbour; an existing one is
    // returned unchanged.
    auto [at, made] = m_entries.try_emplace(id);
    if (made)
        at->second.id = id;
    return at->second;
}

const std::deque<int32_t>* ChatLog::IdsOfType(int32_t type) const
{
    auto found = m_byType.find(type);
    return found == m_byType.end() ? nullptr : &found->second;
}

void ChatLog::Clear()
{
    m_byType.clear();
    m_entries.clear();
    m_spareNode = {};
    // Ids restart at 0, so an id kept from before the call can later name a different message.
    m_nextId = 0;
}

} // namespace hvn
