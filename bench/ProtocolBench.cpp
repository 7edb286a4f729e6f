// Game protocol primitives: the ISAAC keystream against a plain transcription of the published
// generator (checked to give the same words),
// outgoing client messages against a message built in a fresh heap vector (with the heap
// allocations each takes per message), and the chat code against zlib's fastest deflate and
// inflate of the same text.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/PacketBuffer.h"
#include "core/String.h"
#include "net/ClientMessage.h"
#include "net/HuffmanCodec.h"
#include "net/IsaacCipher.h"
#include "net/MessageTables.h"

#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// 1,048,576 words an iteration, or 4096 blocks of 256, so the cost of refilling a block is spread
// evenly over the words.
constexpr int kWords = 1 << 20;

void IsaacWords(benchmark::State& state)
{
    // Seeding stays outside the timing, and the keystream runs on from one iteration to the next
    // instead of restarting. Summing the words keeps each of them in use, and the unsigned sum may
    // wrap.
    hvn::IsaacCipher cipher(hvn::IsaacSeed { { 1, 2, 3, 4 } });
    for (auto _ : state) {
        uint32_t sum = 0;
        for (int i = 0; i < kWords; ++i)
            sum += cipher.Next();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWords);
}

// ISAAC as its author published it: the same generator, written the plain way, as the reference.
class PlainIsaac {
public:
    // Expands four seed words into the 256-word state. The seed fills r[0] to r[3] and the rest of
    // r stays zero; x is stirred four times before any of it is used. The first block of results
    // is produced at once, so Next can start handing out words.
    explicit PlainIsaac(const uint32_t (&seed)[4])
    {
        uint32_t r[256] = {};
        for (int i = 0; i < 4; ++i)
            r[i] = seed[i];
        uint32_t x[8];
        for (uint32_t& v : x)
            v = 0x9e3779b9u;
        for (int i = 0; i < 4; ++i)
            Mix(x);
        // Pass 0 folds the seed into the state, and pass 1 folds the state into itself, so that
        // late words also influence early ones. x carries over between groups and passes, which
        // makes the order of the loops part of the result.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 256; i += 8) {
                for (int j = 0; j < 8; ++j)
                    x[j] += pass == 0 ? r[i + j] : m_mem[i + j];
                Mix(x);
                for (int j = 0; j < 8; ++j)
                    m_mem[i + j] = x[j];
            }
        Block();
        m_count = 256;
    }

    uint32_t Next()
    {
        if (m_count == 0) {
            Block();
            m_count = 256;
        }
        // Words leave a block from the last to the first: index 255 after a refill, then 254, down
        // to 0. Reading upwards would give the same words in another order and fail the comparison
        // with the cipher.
        return m_results[--m_count];
    }

private:
    // The references alias v, so each statement sees what the ones before it have just written.
    // Reordering them changes the keystream.
    static void Mix(uint32_t (&v)[8])
    {
        uint32_t& a = v[0]; uint32_t& b = v[1]; uint32_t& c = v[2]; uint32_t& d = v[3];
        uint32_t& e = v[4]; uint32_t& f = v[5]; uint32_t& g = v[6]; uint32_t& h = v[7];
        a ^= b << 11; d += a; b += c;
        b ^= c >> 2;  e += b; c += d;
        c ^= d << 8;  f += c; d += e;
        d ^= e >> 16; g += d; e += f;
        e ^= f << 10; h += e; f += g;
        f ^= g >> 4;  a += f; g += h;
        g ^= h << 8;  b += g; h += a;
        h ^= a >> 9;  c += h; a += b;
    }

    // Makes the next 256 results and updates the state in place. m_a, m_b and m_c persist between
    // blocks, and the counter m_c rises by one a block, so it adds 1 to m_b before the first block
    // and 2 before the second.
    void Block()
    {
        m_b += ++m_c;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t x = m_mem[i];
            switch (i % 4) {
            case 0: m_a ^= m_a << 13; break;
            case 1: m_a ^= m_a >> 6; break;
            case 2: m_a ^= m_a << 2; break;
            default: m_a ^= m_a >> 16; break;
            }
            // The partner word lies half the state away: i = 5 reads word 133, not yet rewritten
            // in this block, while i = 200 reads word 72, which already is.
            m_a = m_mem[(i + 128) % 256] + m_a;
            // Bits 2 to 9 of the old word choose this entry; below, bits 10 to 17 of the new word
            // choose the other. m_mem[i] is stored in between, so the second lookup may hit the
            // word just written.
            uint32_t y = m_mem[(x >> 2) % 256] + m_a + m_b;
            m_mem[i] = y;
            m_b = m_mem[(y >> 10) % 256] + x;
            m_results[i] = m_b;
        }
    }

    uint32_t m_mem[256] = {};
    uint32_t m_results[256] = {};
    uint32_t m_a = 0;
    uint32_t m_b = 0;
    uint32_t m_c = 0;
    // Results not yet handed out; 0 makes Next run another block.
    uint32_t m_count = 0;
};

void PlainIsaacWords(benchmark::State& state)
{
    const uint32_t seed[4] = { 1, 2, 3, 4 };
    // The reference must do the same work: its first blocks equal the cipher's word for word.
    {
        PlainIsaac plain(seed);
        hvn::IsaacCipher cipher(hvn::IsaacSeed { { 1, 2, 3, 4 } });
        // 4096 words span 16 blocks, so the refill path is compared as well as the seeding.
        for (int i = 0; i < 4096; ++i)
            if (plain.Next() != cipher.Next()) {
                state.SkipWithError("the plain ISAAC disagrees with the cipher");
                return;
            }
    }
    // A fresh generator, so the timed words start from the seed just as they do in IsaacWords.
    PlainIsaac plain(seed);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (int i = 0; i < kWords; ++i)
            sum += plain.Next();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWords);
}

constexpr int kMessages = 1000;

// A typical short message: masked opcode and an 8-byte body, made and released.
void KilnMessages(benchmark::State& state)
{
    hvn::IsaacCipher cipher(hvn::IsaacSeed { { 1, 2, 3, 4 } });
    const hvn::ClientProtEntry& entry = hvn::ClientProt[0];
    uint64_t allocations = 0;
    for (auto _ : state) {
        uint64_t before = hvn::SystemAllocator::AllocationCount();
        for (int i = 0; i < kMessages; ++i) {
            // The message goes out of scope at the end of each pass, so its release is timed along
            // with its creation.
            auto message = hvn::ClientMessage::Create(entry, entry.sizeKind, &cipher);
            message->BeginBody();
            message->Buffer().WriteU64(uint64_t(i));
            benchmark::DoNotOptimize(message->EndBody());
        }
        allocations += hvn::SystemAllocator::AllocationCount() - before;
    }
    // An average over all iterations: the growth of the allocation count divided by the messages
    // made.
    state.counters["heap allocs/msg"] = double(allocations) / double(state.iterations() * kMessages);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}

void HeapVectorMessages(benchmark::State& state)
{
    hvn::IsaacCipher cipher(hvn::IsaacSeed { { 1, 2, 3, 4 } });
    uint64_t allocations = 0;
    for (auto _ : state) {
        uint64_t before = hvn::SystemAllocator::AllocationCount();
        for (int i = 0; i < kMessages; ++i) {
            auto message = std::make_shared<std::vector<uint8_t>>();
            // Room for the opcode byte and eight body bytes, so the vector does not grow while it
            // is filled.
            message->reserve(20);
            message->push_back(uint8_t(cipher.Next()));
            // Most significant byte first: i = 258 ends in the bytes 1, 2.
            for (int b = 7; b >= 0; --b)
                message->push_back(uint8_t(uint64_t(i) >> (8 * b)));
            benchmark::DoNotOptimize(message->data());
        }
        allocations += hvn::SystemAllocator::AllocationCount() - before;
    }
    state.counters["heap allocs/msg"] = double(allocations) / double(state.iterations() * kMessages);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}

// A chat code over printable text: shorter codes for the common letters.
hvn::HuffmanCodec& Codec()
{
    static hvn::HuffmanCodec codec(nullptr);
    static bool built = [] {
        // Code lengths must satisfy the prefix-code limit: 26/32 + 1/16 = 0.875 leaves 1/8 of the
        // code space, or 2048 codes of fourteen bits, for the 229 other byte values.
        std::vector<uint8_t> lengths(256, 14);
        for (int c = 'a'; c <= 'z'; ++c)
            lengths[size_t(c)] = 5;
        lengths[' '] = 4;
        // 26 five-bit codes and one four-bit code leave room for the rest at fourteen bits.
        return codec.Build(lengths.data(), lengths.size());
    }();
    (void)built;
    return codec;
}

const std::string& ChatText()
{
    static const std::string text = [] {
        // The fixed seed gives the same text on every run. About one character in six is a space
        // and the rest are evenly spread letters, so a character averages roughly 4.8 bits in the
        // chat code.
        std::mt19937 random(7);
        std::string out;
        while (out.size() < 30000)
            out.push_back(random() % 6 == 0 ? ' ' : char('a' + random() % 26));
        return out;
    }();
    return text;
}

void KilnChatEncode(benchmark::State& state)
{
    const std::string& text = ChatText();
    // Text of letters and spaces needs at most five bits a character, 18,750 bytes for 30,000
    // characters, which fits well within this buffer.
    hvn::PacketBuffer out(40000);
    for (auto _ : state) {
        // Rewinds, so that each iteration overwrites the same bytes instead of appending.
        out.SetPosition(0);
        benchmark::DoNotOptimize(Codec().Encode(out, text.data(), text.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void ZlibEncode(benchmark::State& state)
{
    const std::string& text = ChatText();
    std::vector<uint8_t> out(compressBound(uLong(text.size())));
    for (auto _ : state) {
        // compress2 takes the buffer's capacity in length and replaces it with the compressed
        // size, so the capacity has to be set again for each call.
        uLongf length = uLongf(out.size());
        compress2(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 1);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void KilnChatDecode(benchmark::State& state)
{
    const std::string& text = ChatText();
    hvn::PacketBuffer coded(40000);
    size_t length = Codec().Encode(coded, text.data(), text.size());
    hvn::String decoded;
    for (auto _ : state) {
        // A new view each time, so that decoding starts at the first coded byte. It covers only
        // the bytes Encode reported, not the whole buffer.
        hvn::PacketBuffer in = hvn::PacketBuffer::View(coded.Data(), length);
        benchmark::DoNotOptimize(Codec().Decode(decoded, in));
    }
    // Counts decoded text rather than coded bytes, so the rate compares directly with zlib's,
    // whose coded size differs.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void ZlibDecode(benchmark::State& state)
{
    const std::string& text = ChatText();
    std::vector<uint8_t> coded(compressBound(uLong(text.size())));
    uLongf codedLength = uLongf(coded.size());
    compress2(coded.data(), &codedLength, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 1);
    // uncompress needs room for the whole text; its size is known here, so the buffer matches it
    // exactly.
    std::vector<uint8_t> out(text.size());
    for (auto _ : state) {
        uLongf length = uLongf(out.size());
        uncompress(out.data(), &length, coded.data(), codedLength);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

} // namespace

int main(int argc, char** argv)
{
    // The pools the client's main thread has, from which message buffers come.
    (void)hvn::BucketAllocator::RegisterPoolSet(hvn::BucketAllocator::PoolSet::Main);
    // In each pair the client's routine comes first and its reference second. Both sides must do
    // the same amount of work per iteration, the amount the name states, for their times to be
    // comparable.
    hvn::bench::RegisterPair("Isaac1MWords", IsaacWords, PlainIsaacWords);
    hvn::bench::RegisterPair("ClientMessage1000", KilnMessages, HeapVectorMessages);
    hvn::bench::RegisterPair("ChatEncode30K", KilnChatEncode, ZlibEncode);
    hvn::bench::RegisterPair("ChatDecode30K", KilnChatDecode, ZlibDecode);
    return hvn::bench::RunPairs(argc, argv);
}
