// The chat log under steady traffic: 100,000 adds over five types into a log that keeps the 100
// newest of each, against a std::deque per type with the same cap; and a typed channel chat line
// (decode, repeat test, ignore test, escape, log) against decoding its text with the chat codec
// alone.

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "handlers/ChatLog.h"
#include "handlers/HandlerContext.h"
#include "handlers/SocialMessages.h"
#include "net/HuffmanCodec.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int kAdds = 100000;
constexpr int kTypes = 5;

void KilnLogAdds(benchmark::State& state)
{
    const String name("Somebody"), text("A line of chat of an ordinary length, forty-odd bytes");
    size_t kept = 0;
    for (auto _ : state) {
        ChatLog log([] { return 0; }, [] { return int64_t(0); });
        for (int i = 0; i < kAdds; ++i)
            log.AddSimple(i % kTypes, 0, name, name, name, text);
        kept = log.Size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = double(kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * kAdds);
}

// The same entries, kept per type in a capped std::deque, without ids, links or stamps.
void DequeModelAdds(benchmark::State& state)
{
    struct Entry {
        int32_t type;
        String a, b, c, text;
    };
    const String name("Somebody"), text("A line of chat of an ordinary length, forty-odd bytes");
    size_t kept = 0;
    for (auto _ : state) {
        std::map<int32_t, std::deque<Entry>> byType;
        for (int i = 0; i < kAdds; ++i) {
            std::deque<Entry>& list = byType[i % kTypes];
            list.push_front({i % kTypes, name, name, name, text});
            if (list.size() > ChatLog::kMaxPerType)
                list.pop_back();
        }
        kept = 0;
        for (const auto& [type, list] : byType)
            kept += list.size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = double(kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * kAdds);
}

class Lengths : public HuffmanTableSource {
public:
    bool FetchTable(Vector<uint8_t>& lengths) override
    {
        for (int c = 0; c < 256; ++c)
            lengths.PushBack(c == ' ' ? 2 : c >= 'a' && c <= 'z' ? 6 : 10);
        return true;
    }
};

constexpr char kText[] = "see you at the bridge in five minutes, bring the rope";

std::vector<uint8_t> CodedText(HuffmanCodec& codec)
{
    std::vector<uint8_t> bytes(256);
    PacketBuffer out = PacketBuffer::WritableView(bytes.data(), bytes.size());
    bytes.resize(codec.Encode(out, kText, sizeof kText - 1));
    return bytes;
}

// Whether the coded text decodes back to the text, so neither side measures a failure.
bool RoundTrips(HuffmanCodec& codec, const std::vector<uint8_t>& coded)
{
    PacketBuffer in = PacketBuffer::View(coded.data(), coded.size());
    String text;
    return !coded.empty() && codec.Decode(text, in) && !in.HasError() && std::string(text.CStr()) == kText;
}

void KilnChannelLine(benchmark::State& state)
{
    Lengths lengths;
    HuffmanCodec codec(&lengths);
    const std::vector<uint8_t> coded = CodedText(codec);
    if (!RoundTrips(codec, coded)) {
        state.SkipWithError("the coded text does not decode");
        return;
    }
    ChatLog log([] { return 0; }, [] { return int64_t(0); });
    HandlerContext context;
    context.chatCodec = &codec;
    context.chatLog = &log;
    // has-display 0, name, channel, uid (H, b0 b1 b2), rank 0, then the text.
    std::vector<uint8_t> body = {0, 'B', 'o', 'b', 0, 'C', 'h', 'a', 'n', 0, 0, 0, 0, 0, 0, 0};
    const size_t uidAt = 10;
    body.insert(body.end(), coded.begin(), coded.end());
    uint32_t uid = 0;
    for (auto _ : state) {
        // A new uid each time, so no line is a repeat.
        ++uid;
        body[uidAt + 2] = uint8_t(uid >> 16);
        body[uidAt + 3] = uint8_t(uid >> 8);
        body[uidAt + 4] = uint8_t(uid);
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        if (HandleChannelChatMessage(context, in, int(body.size()), nullptr) != HandlerStatus::Handled) {
            state.SkipWithError("the line was not handled");
            return;
        }
    }
    if (log.NewestId() + 1 != int32_t(state.iterations()))
        state.SkipWithError("a line was not logged");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void CodecDecodeOnly(benchmark::State& state)
{
    Lengths lengths;
    HuffmanCodec codec(&lengths);
    const std::vector<uint8_t> coded = CodedText(codec);
    if (!RoundTrips(codec, coded)) {
        state.SkipWithError("the coded text does not decode");
        return;
    }
    for (auto _ : state) {
        PacketBuffer in = PacketBuffer::View(coded.data(), coded.size());
        String text;
        benchmark::DoNotOptimize(codec.Decode(text, in));
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ChatLog100000Adds", KilnLogAdds, DequeModelAdds);
    hvn::bench::RegisterPair("ChannelChatLine", KilnChannelLine, CodecDecodeOnly);
    return hvn::bench::RunPairs(argc, argv);
}
