// The joined chat channel at 2,000 members: one whole-channel message of 250 members appended to
// 1,750 already listed (decoding, folding each name and sorting the whole list) against
// std::sort of the same 2,000 folded keys; and folding 12-character player names against a plain
// ASCII lower-casing copy of them.

#include "BenchRatio.h"

#include "core/DisplayName.h"
#include "core/PacketBuffer.h"
#include "core/String.h"
#include "vars/ChatChannels.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int kListed = 1750;
// Sent as a single byte in the message, so it can be at most 255.
constexpr int kArriving = 250;

// Twelve-character names of letters, an accent (Windows-1252 0xE9 on the wire) and separators.
std::string NameOf(uint32_t i)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_- \xE9";
    std::string name;
    uint32_t state = i * 2654435761u + 1;
    for (int j = 0; j < 12; ++j) {
        state = state * 1103515245u + 12345u;
        // The size less one leaves out the string's closing zero, so the index runs from 0 to 55.
        // Bits 16 and up are used because the low ones repeat quickly.
        name += kLetters[(state >> 16) % (sizeof kLetters - 1)];
    }
    // Fixed letters at both ends keep separators and the accent inside the name.
    name[0] = 'K';
    name[11] = 'z';
    return name;
}

std::vector<uint8_t> ChannelBody()
{
    // Seven leading bytes, the last of them the member count, then 19 bytes for each member: 12 of
    // name and 7 after it. 250 members make 7 + 4,750 = 4,757 bytes.
    std::vector<uint8_t> body = {'O', 0, 0, 'C', 0, 0, uint8_t(kArriving)};
    for (int i = 0; i < kArriving; ++i) {
        // Numbering goes on from the listed members, so the arrivals have seeds of their own.
        const std::string name = NameOf(uint32_t(kListed + i));
        body.insert(body.end(), name.begin(), name.end());
        body.insert(body.end(), {0, 0, 0, 1, 0, 'w', 0});
    }
    return body;
}

std::vector<JoinedChannelMember> ListedMembers()
{
    std::vector<JoinedChannelMember> members;
    for (int i = 0; i < kListed; ++i) {
        JoinedChannelMember& m = members.emplace_back();
        std::string utf8;
        // The single wire byte 0xE9 becomes the UTF-8 pair C3 A9; the other characters are ASCII
        // and stay as they are.
        for (char c : NameOf(uint32_t(i)))
            utf8 += c == '\xE9' ? std::string("\xC3\xA9") : std::string(1, c);
        m.name = String(utf8.c_str());
        m.normalisedName = NormaliseDisplayName(m.name, 1);
    }
    JoinedChannel::SortMembers(members.data(), members.data() + members.size());
    return members;
}

void KilnChannel(benchmark::State& state)
{
    const std::vector<uint8_t> body = ChannelBody();
    const std::vector<JoinedChannelMember> listed = ListedMembers();
    const String self("nobody");
    JoinedChannel channel;
    for (auto _ : state) {
        state.PauseTiming();
        // Applying the message adds to the list, so the 1,750 members are put back outside the
        // timing; otherwise the list would grow from one iteration to the next.
        channel.members = listed;
        state.ResumeTiming();
        // A new view starts reading at the first byte again.
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        benchmark::DoNotOptimize(channel.ApplyChannel(in, self));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kListed + kArriving));
}

void SortFoldedKeys(benchmark::State& state)
{
    std::vector<std::string> keys;
    // The keys keep the channel's starting order, 1,750 sorted ones and then 250 unsorted. They
    // are folded before the timing, so only the sort is measured.
    for (const JoinedChannelMember& m : ListedMembers())
        keys.emplace_back(m.normalisedName.CStr());
    for (int i = 0; i < kArriving; ++i) {
        std::string utf8;
        for (char c : NameOf(uint32_t(kListed + i)))
            utf8 += c == '\xE9' ? std::string("\xC3\xA9") : std::string(1, c);
        keys.emplace_back(NormaliseDisplayName(String(utf8.c_str()), 1).CStr());
    }
    std::vector<std::string> work;
    for (auto _ : state) {
        state.PauseTiming();
        // std::sort works in place; without a new copy, later iterations would sort keys already
        // in order.
        work = keys;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kListed + kArriving));
}

std::vector<String> TwelveCharacterNames()
{
    std::vector<String> names;
    for (uint32_t i = 0; i < 1000; ++i) {
        std::string name = NameOf(i);
        // Without the accent every name is plain ASCII, so twelve characters are twelve bytes and
        // the lower-casing loop can treat each byte alone.
        std::replace(name.begin(), name.end(), '\xE9', 'e');
        names.emplace_back(name.c_str());
    }
    return names;
}

void KilnFold(benchmark::State& state)
{
    const std::vector<String> names = TwelveCharacterNames();
    for (auto _ : state)
        for (const String& name : names)
            benchmark::DoNotOptimize(NormaliseDisplayName(name, 1));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

void LowerCaseCopy(benchmark::State& state)
{
    const std::vector<String> names = TwelveCharacterNames();
    for (auto _ : state)
        for (const String& name : names) {
            String lowered;
            // ASCII capitals lie 32 below their small letters: 'A' is 65 and 'a' is 97. Separators
            // and small letters are copied unchanged.
            for (const char* c = name.Begin(); c != name.End(); ++c)
                lowered.PushBack(*c >= 'A' && *c <= 'Z' ? char(*c + 32) : *c);
            benchmark::DoNotOptimize(lowered);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("JoinedChannel2000", KilnChannel, SortFoldedKeys);
    hvn::bench::RegisterPair("FoldTwelveCharacterNames", KilnFold, LowerCaseCopy);
    return hvn::bench::RunPairs(argc, argv);
}
