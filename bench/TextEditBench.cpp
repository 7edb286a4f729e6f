// 2,500 characters typed one by one into an edit buffer at a caret that has 40 lines of text
// after it, beside the same typing followed by a full relayout per keystroke.
#include "BenchRatio.h"

#include "core/SharedPtr.h"
#include "text/FontFace.h"
#include "text/TextEditBuffer.h"

#include <string>

namespace {

using namespace hvn;

constexpr int32_t kTyped = 2500;
constexpr int32_t kWrap = 400;

SharedPtr<FontFace> EditFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    for (int32_t b = 0; b < kGlyphCount; ++b)
        face->metrics[size_t(b)].advance = uint8_t(5 + b % 7);
    face->lineHeight = 14;
    face->kerning = std::make_unique<KerningTable>();
    face->kerning->Set('a', 'v', -1);
    return face;
}

// A buffer holding 40 short lines, the caret at its start.
TextEditBuffer Prepared(const SharedPtr<FontFace>& face)
{
    TextEditBuffer buffer(face, kWrap);
    std::string lines;
    for (int i = 0; i < 40; ++i)
        lines += "a line of text that stays below the caret\n";
    (void)buffer.Insert(lines.data(), lines.size(), 0, {}, false, 0, 0);
    return buffer;
}

void Type(benchmark::State& state, bool fullRelayout)
{
    SharedPtr<FontFace> face = EditFace();
    const char typed[] = "the quick brown fox jumps over a lazy dog\n";
    for (auto _ : state) {
        state.PauseTiming();
        TextEditBuffer buffer = Prepared(face);
        state.ResumeTiming();
        size_t caret = 0;
        for (int32_t i = 0; i < kTyped; ++i) {
            caret = size_t(buffer.Insert(&typed[i % (sizeof typed - 1)], 1, caret, {}, false, 0, 0).position);
            if (fullRelayout)
                buffer.LayoutRange(0, buffer.Count(), false);
        }
        benchmark::DoNotOptimize(buffer.GetContentWidth());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTyped);
}

void KilnTyping(benchmark::State& state)
{
    Type(state, false);
}

void FullRelayoutTyping(benchmark::State& state)
{
    Type(state, true);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("EditBufferTyping", KilnTyping, FullRelayoutTyping);
    return hvn::bench::RunPairs(argc, argv);
}
