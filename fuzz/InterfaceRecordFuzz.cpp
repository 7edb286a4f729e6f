// The interface record decoder over arbitrary bytes: the input is a list of records, each a u16
// big-endian length and that many bytes (a short tail is the last record), decoded as one
// interface. Nothing may read outside a record, crash or leak (parent cycles included).

#include "archive/DataBlock.h"
#include "core/ReportHook.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace hvn;

// Keeps the reports of refused records off the fuzzer's output.
class QuietHook final : public ReportHook {
public:
    void Report(const char*, const char*, int, const char*, va_list) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHook quiet;
    static ReportHook* previous = PushReportHook(&quiet);
    (void)previous;
    InterfaceRecordTable::RecordList records;
    size_t at = 0;
    while (at < size && records.size() < 512) {
        size_t length = size - at;
        if (length >= 2) {
            const size_t declared = size_t(data[at]) << 8 | data[at + 1];
            at += 2;
            length = declared < size - at ? declared : size - at;
        } else {
            at = size;
            break;
        }
        // Each record in a block of its own, so that a read past it leaves its allocation.
        records.push_back(length == 0 ? DataBlockRef() : MakeSharedBlock(std::span<const uint8_t>(data + at, length)));
        at += length;
    }
    DecodedInterface decoded;
    InterfaceStore::DecodeInterface(decoded, nullptr, 1, 0, records, MakeRecordComponent);
    return 0;
}
