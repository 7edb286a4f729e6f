// Archive format throughput: container decoding against the bare library call on the same
// payload (reported as a ratio), decoding a 200,000-group index, and index lookups.
#include "archive/ArchiveIndex.h"
#include "archive/Container.h"
#include "core/PacketBuffer.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace {

using namespace hvn;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Measures how fast archive containers and a large index decode, and how fast the decoded index
// answers lookups. One 64 MiB text from a fixed seed is compressed by three libraries and wrapped
// in containers; the container decoder and the bare library then take turns on each and must
// produce the same bytes. The text, the compressed containers and the index sit in function-local
// statics, so they are built once, on first use and ahead of the timed loops. PlainBytes also sets
// the size fields and output blocks.
constexpr size_t PlainBytes = 64u << 20;

// Text-like data that compresses about as well as game records: words, numbers and noise.
const Bytes& Plain()
{
    static const Bytes plain = [] {
        Bytes out;
        out.reserve(PlainBytes);
        std::mt19937 random(7);
        static const char* words[] = { "velmora ", "kiln ", "group ", "archive ", "index ", "\x01\x02\x03", "model " };
        // One random number serves twice: its remainder by 7 picks a word and bits 8 to 15 become
        // a noise byte. r = 0x1234 (4660, remainder 5) adds 01 02 03 and then 0x12.
        while (out.size() < PlainBytes) {
            const uint32_t r = random();
            const char* w = words[r % 7];
            out.insert(out.end(), w, w + std::strlen(w));
            out.push_back(uint8_t(r >> 8));
        }
        // The last round can overshoot by up to 8 bytes, an 8-character word and its noise byte;
        // the cut restores the exact size the containers declare.
        out.resize(PlainBytes);
        return out;
    }();
    return plain;
}

void PutU32(Bytes& out, size_t at, uint32_t v)
{
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}

// Lays out a 9-byte header: type at 0, packed size at 1, unpacked size at 5, both big-endian, then
// the payload. The unpacked size is fixed to PlainBytes, so the payload must be a compressed form
// of Plain().
Bytes Wrap(ContainerType type, const Bytes& payload)
{
    Bytes out(9 + payload.size());
    out[0] = uint8_t(type);
    PutU32(out, 1, uint32_t(payload.size()));
    PutU32(out, 5, uint32_t(PlainBytes));
    std::memcpy(out.data() + 9, payload.data(), payload.size());
    return out;
}

// A gzip member from zlib's gzip wrapper: its header is the plain 10 bytes.
const Bytes& GzipContainer()
{
    static const Bytes c = [] {
        const Bytes& plain = Plain();
        z_stream s {};
        deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        Bytes out(deflateBound(&s, plain.size()) + 32);
        s.next_in = const_cast<Bytef*>(plain.data());
        s.avail_in = uInt(plain.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        // One call can finish the stream because the output has at least deflateBound bytes;
        // total_out then gives the length to cut to.
        deflate(&s, Z_FINISH);
        out.resize(s.total_out);
        deflateEnd(&s);
        return Wrap(ContainerType::Gzip, out);
    }();
    return c;
}

// A bzip2 stream with block size 1, without its 4-byte header.
const Bytes& Bzip2Container()
{
    static const Bytes c = [] {
        const Bytes& plain = Plain();
        unsigned length = unsigned(plain.size() + plain.size() / 50 + 1024);
        Bytes out(length);
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                 const_cast<char*>(reinterpret_cast<const char*>(plain.data())), unsigned(plain.size()), 1, 0, 0);
        out.resize(length);
        // The dropped bytes are 'BZh1', the 1 being the block size passed above. RawBunzip feeds
        // the same four back, so the two must change together.
        return Wrap(ContainerType::Bzip2, Bytes(out.begin() + 4, out.end()));
    }();
    return c;
}

// An LZMA-alone stream without its 8-byte size field.
const Bytes& LzmaContainer()
{
    static const Bytes c = [] {
        const Bytes& plain = Plain();
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 1);
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_alone_encoder(&s, &options) != LZMA_OK)
            return Bytes {};
        Bytes out(plain.size() + plain.size() / 2 + 4096);
        s.next_in = plain.data();
        s.avail_in = plain.size();
        s.next_out = out.data();
        s.avail_out = out.size();
        while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
        }
        out.resize(s.total_out);
        lzma_end(&s);
        // Drop the size field: bytes 5 to 12 of the LZMA-alone header.
        std::memmove(out.data() + 5, out.data() + 13, out.size() - 13);
        // The tail moved down over itself, hence memmove, and left 8 stale bytes to cut. What
        // stays is 5 property bytes and then the compressed data.
        out.resize(out.size() - 8);
        return Wrap(ContainerType::Lzma, out);
    }();
    return c;
}

// The bare library calls on the same payloads. Each gets a fresh output block, as the container
// decoder allocates one per call, so both pay the same page faults.
void RawInflate(const Bytes& c, std::span<uint8_t> out)
{
    z_stream s {};
    inflateInit2(&s, -MAX_WBITS);
    // Skips the 9-byte container header and the 10-byte gzip header. The 27 taken off the size are
    // those 19 bytes plus the 8-byte gzip trailer, and the negative window bits above make zlib
    // expect raw deflate data.
    s.next_in = const_cast<Bytef*>(c.data() + 19);
    s.avail_in = uInt(c.size() - 27);
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
}

void RawBunzip(const Bytes& c, std::span<uint8_t> out)
{
    static const char header[4] = { 'B', 'Z', 'h', '1' };
    bz_stream s {};
    BZ2_bzDecompressInit(&s, 0, 0);
    s.next_in = const_cast<char*>(header);
    s.avail_in = 4;
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = unsigned(out.size());
    // This call only consumes the four header bytes the container leaves out. The stream keeps its
    // state, so the payload can follow as a second input buffer without joining the two.
    BZ2_bzDecompress(&s);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(c.data() + 9));
    s.avail_in = unsigned(c.size() - 9);
    while (BZ2_bzDecompress(&s) == BZ_OK && s.avail_in > 0) {
    }
    BZ2_bzDecompressEnd(&s);
}

void RawUnlzma(const Bytes& c, std::span<uint8_t> out)
{
    lzma_options_lzma options {};
    lzma_lzma_preset(&options, 1);
    // The first property byte packs three values as (pb * 5 + lp) * 9 + lc: 93 unpacks to lc 3, lp
    // 10 % 5 = 0 and pb 2. The dictionary size after it is little-endian, unlike the container's
    // own sizes.
    const uint8_t p = c[9];
    options.lc = p % 9;
    options.lp = p / 9 % 5;
    options.pb = p / 45;
    options.dict_size = uint32_t(c[10]) | uint32_t(c[11]) << 8 | uint32_t(c[12]) << 16 | uint32_t(c[13]) << 24;
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA1, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK)
        return;
    s.next_in = c.data() + 14;
    s.avail_in = c.size() - 14;
    s.next_out = out.data();
    s.avail_out = out.size();
    while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
    }
    lzma_end(&s);
}

// Times our decoder and the bare call alternately; the main time is ours, the counters give
// both rates and the ratio (our time over the library's, 1.0 = no overhead).
void DecodeAgainstLibrary(benchmark::State& state, const Bytes& container, void (*raw)(const Bytes&, std::span<uint8_t>))
{
    double ours = 0;
    double library = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        DataBlock out;
        const ContainerResult result = DecompressContainer(container, out);
        const auto b = Clock::now();
        std::unique_ptr<uint8_t[]> rawBlock(new uint8_t[PlainBytes]);
        std::span<uint8_t> rawOut(rawBlock.get(), PlainBytes);
        raw(container, rawOut);
        const auto c = Clock::now();
        // Checked after the last clock reading, so the comparison costs neither side time. The
        // status comes first, since the bytes are only worth comparing after a successful decode.
        if (result != ContainerResult::Ok || std::memcmp(out.Data(), rawOut.data(), PlainBytes) != 0) {
            state.SkipWithError("decoders disagree");
            break;
        }
        const double oursSeconds = std::chrono::duration<double>(b - a).count();
        ours += oursSeconds;
        library += std::chrono::duration<double>(c - b).count();
        state.SetIterationTime(oursSeconds);
    }
    const double runs = double(state.iterations());
    // 64 is PlainBytes in MiB and has to change with it: 4 runs taking 0.5 seconds in total give 4
    // * 64 / 0.5 = 512 MiB/s.
    state.counters["ours_MiBps"] = runs * 64 / ours;
    state.counters["library_MiBps"] = runs * 64 / library;
    state.counters["ratio"] = ours / library;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PlainBytes));
}

void BM_DecodeGzip(benchmark::State& state) { DecodeAgainstLibrary(state, GzipContainer(), RawInflate); }
void BM_DecodeBzip2(benchmark::State& state) { DecodeAgainstLibrary(state, Bzip2Container(), RawBunzip); }
void BM_DecodeLzma(benchmark::State& state) { DecodeAgainstLibrary(state, LzmaContainer(), RawUnlzma); }

void BM_DecodeStored(benchmark::State& state)
{
    // A stored container has no unpacked-size field, so its data starts at byte 5. The vector's
    // zero fill supplies the type byte.
    Bytes container(5);
    PutU32(container, 1, uint32_t(PlainBytes));
    container.insert(container.end(), Plain().begin(), Plain().end());
    double ours = 0;
    double library = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        DataBlock out;
        benchmark::DoNotOptimize(DecompressContainer(container, out));
        const auto b = Clock::now();
        std::unique_ptr<uint8_t[]> copy(new uint8_t[PlainBytes]);
        std::memcpy(copy.get(), container.data() + 5, PlainBytes);
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
        const auto c = Clock::now();
        ours += std::chrono::duration<double>(b - a).count();
        library += std::chrono::duration<double>(c - b).count();
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    state.counters["ratio_vs_memcpy"] = ours / library;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PlainBytes));
}

BENCHMARK(BM_DecodeStored)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGzip)->UseManualTime()->Unit(benchmark::kMillisecond);
// The fixed count replaces the library's own search for one, so this ratio rests on two decodes a
// side.
BENCHMARK(BM_DecodeBzip2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeLzma)->UseManualTime()->Unit(benchmark::kMillisecond);

// A format-7 index of 200,000 groups with names, digests and sizes; every eighth group leaves a
// gap in its file ids, every hundredth group id is skipped.
constexpr uint32_t IndexGroups = 200000;

const Bytes& LargeIndex()
{
    static const Bytes file = [] {
        PacketBuffer w(size_t(IndexGroups) * 120 + 64);
        // Values under 32,768 take two bytes; larger ones take four with the top bit set, which
        // marks the width. 200,000 is written as 0x80030D40, and values must stay below 2^31.
        auto smart = [&](uint32_t v) {
            if (v < 0x8000)
                w.WriteU16(v);
            else
                w.WriteU32(v | 0x80000000u);
        };
        w.WriteU8(7);
        w.WriteU32(1);
        w.WriteU8(1 | 2 | 4);
        smart(IndexGroups);
        // Ids are stored as steps from the one before: entry 99 has id 99, and entry 100 steps by
        // 2 to id 101. The 1,999 skips put the last id at 201,998. Data goes column by column, one
        // loop over the groups at a time, so the order of the loops is part of the format.
        for (uint32_t i = 0; i < IndexGroups; ++i)
            smart(i == 0 ? 0 : (i % 100 == 0 ? 2 : 1));
        for (uint32_t i = 0; i < IndexGroups; ++i)
            w.WriteU32(i * 2654435761u);
        for (uint32_t i = 0; i < IndexGroups; ++i)
            w.WriteU32(i);
        for (uint32_t i = 0; i < IndexGroups; ++i)
            for (int b = 0; b < 64; b += 4)
                w.WriteU32(i + uint32_t(b));
        for (uint32_t i = 0; i < IndexGroups; ++i) {
            w.WriteU32(1000);
            w.WriteU32(0);
        }
        for (uint32_t i = 0; i < IndexGroups; ++i)
            w.WriteU32(i + 1);
        for (uint32_t i = 0; i < IndexGroups; ++i)
            smart(4);
        for (uint32_t i = 0; i < IndexGroups; ++i) {
            // Dense 0-3, or 0, 1, 3, 6 in every eighth group.
            const bool sparse = i % 8 == 0;
            smart(0);
            smart(1);
            smart(sparse ? 2 : 1);
            smart(sparse ? 3 : 1);
        }
        return Bytes(w.Data(), w.Data() + w.Position());
    }();
    return file;
}

void BM_DecodeLargeIndex(benchmark::State& state)
{
    const Bytes& file = LargeIndex();
    for (auto _ : state) {
        PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
        ArchiveIndex index;
        if (DecodeArchiveIndexFile(index, buffer) != IndexResult::Ok) {
            state.SkipWithError("index did not decode");
            break;
        }
        benchmark::DoNotOptimize(index.MaxGroupId());
    }
    state.counters["groups"] = IndexGroups;
}
BENCHMARK(BM_DecodeLargeIndex)->Unit(benchmark::kMillisecond);

struct Lookup {
    uint32_t group;
    uint32_t file;
};

const ArchiveIndex& DecodedLargeIndex()
{
    static const ArchiveIndex index = [] {
        PacketBuffer buffer = PacketBuffer::View(LargeIndex().data(), LargeIndex().size());
        ArchiveIndex decoded;
        (void)DecodeArchiveIndexFile(decoded, buffer);
        return decoded;
    }();
    return index;
}

std::vector<Lookup> Lookups()
{
    std::mt19937 random(11);
    std::vector<Lookup> out(4096);
    // Ids run from 0 to 201,999, so about 1% hit a skipped group or lie past the last one. File
    // numbers 0 to 7 against four files a group make about half of the rest miss, so both outcomes
    // are timed.
    for (auto& l : out)
        l = { uint32_t(random() % (IndexGroups + 2000)), uint32_t(random() % 8) };
    return out;
}

void BM_FileExists(benchmark::State& state)
{
    const ArchiveIndex& index = DecodedLargeIndex();
    const auto lookups = Lookups();
    size_t i = 0;
    for (auto _ : state) {
        // The mask acts as a modulo because the table has 4,096 entries, a power of two: lookup
        // 4096 uses entry 0 again.
        const Lookup& l = lookups[i++ & 4095];
        benchmark::DoNotOptimize(index.FileExists(l.group, l.file));
    }
}
BENCHMARK(BM_FileExists);

// Lookups() starts from the same seed each time, so this walks the same pairs in the same order as
// BM_FileExists and the two times can be compared.
void BM_FileSlotOf(benchmark::State& state)
{
    const ArchiveIndex& index = DecodedLargeIndex();
    const auto lookups = Lookups();
    size_t i = 0;
    for (auto _ : state) {
        const Lookup& l = lookups[i++ & 4095];
        benchmark::DoNotOptimize(index.FileSlotOf(l.group, l.file));
    }
}
BENCHMARK(BM_FileSlotOf);

} // namespace

BENCHMARK_MAIN();
