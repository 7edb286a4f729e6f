// The edit-distance operation on two 1,000-code-point texts (decoding the UTF-8 included) beside a
// plain two-row edit distance over the same code points already in arrays. The target is at most
// 1.5 times the reference: the difference is the decoding.

#include "BenchRatio.h"

#include "core/String.h"
#include "script/Script.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Both sides draw their texts from seeds 1 and 2, so they compare the same code points. The script
// side encodes them as UTF-8, pushes them as strings and calls the operation's handler directly,
// without an interpreter loop around it. The reference keeps them as arrays and fills the distance
// table row by row.
constexpr size_t kLength = 1000;
// Serves both as the script's single opcode and as the index of its handler in the operation
// table.
constexpr uint16_t kEditDistance = 116;

std::vector<uint32_t> RandomCodePoints(uint32_t seed)
{
    // Mostly ASCII with some two- and three-byte forms, as interface texts are.
    const uint32_t alphabet[] = { 'a', 'e', 'i', 'o', 'n', 's', 't', ' ', 0xE9, 0xFC, 0x20AC, 0x2014 };
    std::mt19937 random(seed);
    std::vector<uint32_t> out(kLength);
    for (uint32_t& c : out)
        c = alphabet[random() % std::size(alphabet)];
    return out;
}

// Handles code points up to 0xFFFF, which covers the alphabet above. For example, 0xE9 becomes C3
// A9 and 0x20AC becomes E2 82 AC.
std::string Utf8(const std::vector<uint32_t>& codes)
{
    std::string out;
    for (uint32_t c : codes) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void KilnEditDistance(benchmark::State& state)
{
    std::string a = Utf8(RandomCodePoints(1));
    std::string b = Utf8(RandomCodePoints(2));
    hvn::ScriptRef script = hvn::MakeScriptRecord();
    script->opcodes = { kEditDistance };
    script->operands = { 0 };
    hvn::ScriptVMState vm;
    if (!vm.Prepare(script))
        std::abort();
    vm.pc = 0;
    hvn::ScriptHandler handler = hvn::ScriptOpTable::Entries()[kEditDistance].handler;
    hvn::String textA(a.data(), a.data() + a.size());
    hvn::String textB(b.data(), b.data() + b.size());
    for (auto _ : state) {
        // Emptying both stacks puts the two texts in the first slots again and the result in
        // intStack[0], where it is read below.
        vm.intCount = 0;
        vm.objectCount = 0;
        vm.PushObjectSlot()->AssignString(textA);
        vm.PushObjectSlot()->AssignString(textB);
        if (handler(nullptr, vm)->code != hvn::ScriptStatusCode::Ok)
            std::abort();
        benchmark::DoNotOptimize(vm.intStack[0]);
    }
}

void ReferenceEditDistance(benchmark::State& state)
{
    std::vector<uint32_t> a = RandomCodePoints(1);
    std::vector<uint32_t> b = RandomCodePoints(2);
    for (auto _ : state) {
        std::vector<int32_t> previous(a.size() + 1);
        std::vector<int32_t> current(a.size() + 1);
        // Row zero: turning the first k code points of a into an empty text takes k deletions.
        for (size_t k = 0; k <= a.size(); ++k)
            previous[k] = int32_t(k);
        for (size_t i = 1; i <= b.size(); ++i) {
            current[0] = int32_t(i);
            // Takes the cheapest of a deletion, an insertion and a match or substitution, which
            // adds 0 for equal code points and 1 otherwise.
            for (size_t k = 1; k <= a.size(); ++k)
                current[k] = std::min({ previous[k] + 1, current[k - 1] + 1, previous[k - 1] + (a[k - 1] != b[i - 1] ? 1 : 0) });
            // The finished row becomes previous, so after the last pass the answer is there and
            // not in current.
            previous.swap(current);
        }
        benchmark::DoNotOptimize(previous[a.size()]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("EditDistance1000", KilnEditDistance, ReferenceEditDistance);
    return hvn::bench::RunPairs(argc, argv);
}
