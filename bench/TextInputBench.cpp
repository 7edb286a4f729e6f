// One character typed at the end of a text input that already holds 2,499 characters on many
// lines, then erased again, beside the same edit followed by a full relayout of the text: the
// input lays out only what follows the edit, so its cost per key stays flat as the text grows.
#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "text/FontFace.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/TextInputComponent.h"
#include "vars/KeyEvent.h"

namespace {

using namespace hvn;

constexpr int32_t kFontId = 1;
constexpr int32_t kFilled = 2499;

class BenchServices final : public ComponentServices {
public:
    BenchServices()
    {
        face = FontFace::MakeShared();
        for (int32_t b = 0; b < kGlyphCount; ++b)
            face->metrics[size_t(b)].advance = uint8_t(5 + b % 7);
        face->lineHeight = 14;
    }
    void SetKeyboardFocus(FocusTarget*) override {}
    void ClearKeyboardFocus() override {}
    SharedPtr<FontFace> FaceOfFont(int32_t id) override { return id == kFontId ? face : SharedPtr<FontFace>(); }
    Clipboard* SystemClipboard() override { return nullptr; }
    void PointerPosition(int32_t& x, int32_t& y) override { x = y = -1; }
    bool PendingPress(int32_t&, int32_t&) override { return false; }
    int32_t WheelNotches() const override { return 0; }
    int32_t CanvasHeight() const override { return 600; }

    SharedPtr<FontFace> face;
};

void TypeAtTheEnd(benchmark::State& state, bool fullRelayout)
{
    InterfaceRecordTable records;
    BenchServices services;
    InterfaceStore store(&records, MakeRecordComponent);
    store.SetServices(&services);
    SharedPtr<TextInputComponent> input = MakeHeapShared<TextInputComponent>(&store, 0);
    input->text.fontId = kFontId;
    input->text.maximumLines = 255;
    input->computedWidth = 400;
    input->computedHeight = 300;
    input->Configure(0, 0, 2500);
    input->Update(0, 0, false, false, false, 0);
    for (int32_t i = 0; i < kFilled; ++i)
        input->InsertCharacter(i % 60 == 59 ? '\n' : uint32_t('a' + i % 26), i % 60 == 59);
    KeyEvent typed;
    typed.key = -1;
    typed.character = 'x';
    KeyEvent backspace;
    backspace.key = TextInputComponent::kKeyBackspace;
    for (auto _ : state) {
        (void)input->HandleKeyEvent(typed);
        if (fullRelayout)
            input->buffer.LayoutRange(0, input->buffer.Count(), false);
        (void)input->HandleKeyEvent(backspace);
        // Backspace swallows the next typed character; a repeat of it clears the flag.
        input->swallowTextEvent = 0;
        benchmark::DoNotOptimize(input->buffer.Count());
    }
    store.SetServices(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void KilnKeyAtTheEnd(benchmark::State& state)
{
    TypeAtTheEnd(state, false);
}

void FullRelayoutKey(benchmark::State& state)
{
    TypeAtTheEnd(state, true);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("TextInputKeyAtTheEnd", KilnKeyAtTheEnd, FullRelayoutKey);
    return hvn::bench::RunPairs(argc, argv);
}
