/*
 * Carries archive requests over HTTP. Enqueue files a request under a key made of group and
 * archive in a sorted pending list. Service first polls the running slots, calls the handlers and
 * frees what has ended, and only then starts the pending requests in key order. A request's result
 * is therefore seen at the next Service call at the earliest, and nothing progresses without those
 * calls. DropAll empties both lists and reports the failures.
 */
#include "archive/QuillHttpList.h"

#include "archive/QuillMessages.h"
#include "core/BuildNumber.h"
#include "net/HttpRequest.h"

#include <algorithm>

namespace hvn {

// Defined here because the header only forward declares HttpRequest, and a unique_ptr to it needs
// the full type.
QuillHttpEntry::QuillHttpEntry() = default;

QuillHttpEntry::~QuillHttpEntry()
{
    if (request) {
        // A transfer still running is told to stop, so that freeing it waits only briefly.
        request->Abort();
        request->Reset();
    }
}

QuillHttpList::QuillHttpList(String baseUrl)
    : baseUrl_(std::move(baseUrl))
{
    running_.resize(4);
}

// Entries still held are freed without a call to their handlers; DropAll has to run first if they
// are to be answered.
QuillHttpList::~QuillHttpList() = default;

String QuillHttpList::FormatUrl(const String& baseUrl, int32_t archive, int32_t group, int32_t crc, int32_t version)
{
    String url;
    // CRC and version print as signed numbers, so a CRC with all bits set appears as c=-1, while
    // archive and group print as unsigned.
    url.Printf("%s/ms?m=0&a=%u&k=%d&g=%u&c=%d&v=%d", baseUrl.CStr(), uint32_t(archive), kClientBuildNumber,
               uint32_t(group), crc, version);
    return url;
}

void QuillHttpList::Enqueue(int32_t archive, int32_t group, int32_t crc, int32_t version, int32_t extraBytes,
                            bool urgent, QuillReplyHandler onSuccess, QuillDropHandler onFailure,
                            QuillRequestRecord record, uint8_t requestClass)
{
    auto entry = std::make_unique<QuillHttpEntry>();
    entry->archive = archive;
    entry->group = group;
    entry->crc = crc;
    entry->version = version;
    entry->urgent = urgent;
    entry->extraBytes = extraBytes;
    entry->record = std::move(record);
    entry->requestClass = requestClass;
    entry->onSuccess = std::move(onSuccess);
    entry->onFailure = std::move(onFailure);

    // The archive takes the low 8 bits and the group the bits above: archive 5, group 300 gives
    // 300 * 256 + 5 = 76805. Keys stay distinct while the archive fits 8 bits and the group 24.
    int32_t key = int32_t(uint32_t(group) << 8 | uint32_t(archive));
    auto it = std::lower_bound(pending_.begin(), pending_.end(), key,
                               [](const auto& item, int32_t k) { return item.first < k; });
    if (it != pending_.end() && it->first == key)
        it->second = std::move(entry);
    else
        pending_.insert(it, { key, std::move(entry) });
}

void QuillHttpList::Start(QuillHttpEntry& entry)
{
    entry.request = std::make_unique<HttpRequest>();
    entry.request->Init(uint64_t(entry.extraBytes));
    // A redirect is an answer without content: it must not be followed to some other body.
    entry.request->followRedirects = false;
    entry.request->StartAsync(FormatUrl(baseUrl_, entry.archive, entry.group, entry.crc, entry.version), String());
}

void QuillHttpList::Service()
{
    for (std::unique_ptr<QuillHttpEntry>& slot : running_) {
        if (!slot)
            continue;
        QuillHttpEntry& entry = *slot;
        HttpState state = entry.request ? entry.request->State() : HttpState::Failed;
        if (state == HttpState::Succeeded) {
            HttpRequest& request = *entry.request;
            if (request.contentType == ContentType) {
                entry.finished = true;
                // The span points into the request's own body, which is freed with the slot below,
                // so a handler must copy what it wants to keep. A handler may call Enqueue: that
                // touches pending_, not the list being walked.
                if (entry.onSuccess)
                    entry.onSuccess(entry.archive, entry.group, { request.body.Data(), request.body.Size() },
                                    entry.record, entry.urgent);
            } else {
                // A redirect or another kind of body: dropped without an answer.
                entry.failed = true;
            }
        } else if (state == HttpState::Failed) {
            entry.failed = true;
            if (entry.request)
                lastFailure_ = String::CreateFormatted("%s: %s", entry.request->url.CStr(),
                                                       HttpRunner::DescribeFailure(*entry.request).CStr());
            else
                lastFailure_ = String("the request could not be started");
            if (entry.onFailure)
                entry.onFailure(entry.archive, entry.group, entry.urgent);
        }
        if (entry.finished || entry.failed)
            slot.reset();
    }

    for (auto& [key, entry] : pending_) {
        Start(*entry);
        // Empty slots are reused before the list grows: five pending requests and four empty slots
        // leave five slots, and the list never shrinks again.
        auto empty = std::find(running_.begin(), running_.end(), nullptr);
        if (empty == running_.end())
            running_.push_back(std::move(entry));
        else
            *empty = std::move(entry);
    }
    pending_.clear();
}

size_t QuillHttpList::Outstanding() const
{
    size_t running = size_t(std::count_if(running_.begin(), running_.end(), [](const auto& slot) { return slot != nullptr; }));
    return running + pending_.size();
}

void QuillHttpList::DropAll()
{
    // Both lists are emptied before the first handler runs, so a request queued by a handler lands
    // in a fresh pending list and survives. The dropped entries, and with them their transfers,
    // end when this vector goes out of scope.
    std::vector<std::unique_ptr<QuillHttpEntry>> dropped;
    for (auto& [key, entry] : pending_)
        dropped.push_back(std::move(entry));
    for (auto& slot : running_) {
        if (slot)
            dropped.push_back(std::move(slot));
    }
    pending_.clear();
    lastFailure_ = String("dropped: the archive connection was reset");
    for (auto& entry : dropped) {
        if (entry->onFailure)
            entry->onFailure(entry->archive, entry->group, entry->urgent);
    }
}

} // namespace hvn
