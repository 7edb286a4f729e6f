#pragma once

#include "archive/QuillRequestQueue.h"
#include "core/String.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace hvn {

class HttpRequest;

// One request of the archive worker over HTTP.
struct QuillHttpEntry {
    QuillHttpEntry();
    ~QuillHttpEntry();
    QuillHttpEntry(const QuillHttpEntry&) = delete;
    QuillHttpEntry& operator=(const QuillHttpEntry&) = delete;

    int32_t archive = 0;
    int32_t group = 0;
    int32_t crc = 0;
    int32_t version = 0;
    bool urgent = false;
    int32_t extraBytes = 0;
    QuillRequestRecord record;
    uint8_t requestClass = 0;
    QuillReplyHandler onSuccess;
    QuillDropHandler onFailure;
    std::unique_ptr<HttpRequest> request;
    bool finished = false;
    bool failed = false;
};

// The archive requests that go over HTTP. Entries wait in a pending map until the next service,
// which starts them on the HTTP runner and then polls them; a finished body goes to the same reply
// handling as a TCP reply.
//
// Worker thread only. The transfers themselves run on the thread pool; an entry's request is
// read only once it has finished and freed only after its transfer has ended.
class QuillHttpList {
public:
    static constexpr const char* ContentType = "application/octet-stream";

    explicit QuillHttpList(String baseUrl);
    ~QuillHttpList();
    QuillHttpList(const QuillHttpList&) = delete;
    QuillHttpList& operator=(const QuillHttpList&) = delete;

    // "<base>/ms?m=0&a=<archive>&k=921&g=<group>&c=<crc>&v=<version>".
    [[nodiscard]] static String FormatUrl(const String& baseUrl, int32_t archive, int32_t group, int32_t crc,
                                          int32_t version);

    // Queues a request; one already pending for the same archive and group is replaced.
    void Enqueue(int32_t archive, int32_t group, int32_t crc, int32_t version, int32_t extraBytes, bool urgent,
                 QuillReplyHandler onSuccess, QuillDropHandler onFailure, QuillRequestRecord record,
                 uint8_t requestClass);

    // Polls the running requests, hands finished ones to their handlers, then starts the pending.
    void Service();

    // Stops every request and calls the failure handler of each, so none stays unanswered.
    void DropAll();

    // Pending plus running.
    [[nodiscard]] size_t Outstanding() const;
    [[nodiscard]] size_t PendingCount() const { return pending_.size(); }
    [[nodiscard]] size_t SlotCount() const { return running_.size(); }
    [[nodiscard]] const String& BaseUrl() const { return baseUrl_; }
    // Why the request whose failure handler runs now failed: its address and what the transport
    // or the server answered. Valid during a failure handler's call.
    [[nodiscard]] const String& LastFailure() const { return lastFailure_; }

private:
    void Start(QuillHttpEntry& entry);

    String baseUrl_;
    String lastFailure_;
    std::vector<std::pair<int32_t, std::unique_ptr<QuillHttpEntry>>> pending_;
    std::vector<std::unique_ptr<QuillHttpEntry>> running_;
};

} // namespace hvn
