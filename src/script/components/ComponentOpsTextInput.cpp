/*
 * Lets scripts configure text inputs and the scrollbar that text inputs and lists both have.
 * Setters pop all their operands first, then look up the component as the class they need and
 * write its fields; getters go straight to the lookup and push what they read. Unlike operations
 * that quietly skip an unsuitable component, these raise a script error when it is missing or of
 * the wrong type. Input looks up text inputs, and ScrollbarOf finds the scrollbar of either type.
 */
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentWidgetOps.h"
#include "script/components/ComponentWidgetSupport.h"
#include "ui/ListComponent.h"
#include "ui/TextInputComponent.h"

namespace hvn::ComponentWidgetOps {

using namespace component_op;
using widget_op::As;

namespace {

// Type numbers handed to As together with the class that belongs to each.
constexpr int32_t kTextInputType = 13;
constexpr int32_t kInputListType = 16;
// Text inputs and lists share the scrollbar block. The scrollbar's shown bit is the flag scripts
// read; the second bit marks a bar that is used for multi-line scrolling.
constexpr uint8_t kScrollbarUsed = 1 << 1;

TextInputComponent* Input(const ComponentPtr& component)
{
    return As<TextInputComponent>(component, kTextInputType);
}

// Tries the text input first and then the list. The pointer refers into the component, so it is
// valid only as long as the component is.
Scrollbar* ScrollbarOf(const ComponentPtr& component)
{
    if (TextInputComponent* input = Input(component))
        return &input->scrollbar;
    if (ListComponent* list = As<ListComponent>(component, kInputListType))
        return &list->scrollbar;
    return nullptr;
}

// RGB from a script as RGBA with full opacity.
uint32_t Opaque(int32_t rgb) { return uint32_t(rgb) * 256u + 255u; }

// The character limit a script asks for: 0 means the default, negatives and values above the
// limit mean the limit.
uint16_t LimitedLength(int32_t length)
{
    // Zero is handled before the range test, which would otherwise let it through as a limit of no
    // characters.
    if (length == 0)
        return TextInputComponent::kDefaultMaximumLength;
    // Tested while the value is still 32 bits wide: 70000 cast straight to uint16_t would come out
    // as 4464.
    if (length < 0 || length > TextInputComponent::kMaximumLengthLimit)
        return TextInputComponent::kMaximumLengthLimit;
    return uint16_t(length);
}

// Common path of the text input getters: one int is pushed for a text input, and anything else is
// an error with no fallback value.
template <typename Read>
const ScriptStatus* GetInput(const ComponentPtr& component, ScriptVMState& state, Read read)
{
    TextInputComponent* input = Input(component);
    if (input == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, read(*input));
}

} // namespace

const ScriptStatus* GetInputMode(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Operation and field names do not pair up by word: this one answers secondInputMode, while
    // GetInputVariant answers inputMode.
    return GetInput(component, state, [](TextInputComponent& c) { return int32_t(c.secondInputMode); });
}

const ScriptStatus* GetInputVariant(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return GetInput(component, state, [](TextInputComponent& c) { return int32_t(c.inputMode); });
}

const ScriptStatus* GetMaxLength(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return GetInput(component, state, [](TextInputComponent& c) { return int32_t(c.maximumLength); });
}

const ScriptStatus* SetInputModes(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Deepest first: mode, variant, max length. The range tests are signed: negatives pass.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    TextInputComponent* input = Input(component);
    // Mode may be at most 2 and variant at most 3. A failure leaves the input as it was, though
    // the operands are already popped.
    if (input == nullptr || v[0] > 2 || v[1] > 3)
        return ScriptError::Raise();
    // Mode, variant and limit go in through one call, so a script cannot change one without
    // supplying the other two. The limit is brought into range, not rejected.
    input->Configure(uint8_t(v[0]), uint8_t(v[1]), LimitedLength(v[2]));
    return ScriptStatuses::Ok();
}

const ScriptStatus* GetInputStyle(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return GetInput(component, state, [](TextInputComponent& c) { return int32_t(c.inputStyle); });
}

const ScriptStatus* SetInputStyle(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    TextInputComponent* input = Input(component);
    if (input == nullptr)
        return ScriptError::Raise();
    // Stored without a range test; only the low eight bits are kept.
    input->inputStyle = uint8_t(v[0]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCaretColours(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Deepest first: caret, error caret, selection.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    TextInputComponent* input = Input(component);
    if (input == nullptr)
        return ScriptError::Raise();
    // Scripts pass plain RGB, and the fields hold RGBA: 0x112233 becomes 0x112233ff. Anything
    // above the low 24 bits is shifted out.
    input->caretColour = Opaque(v[0]);
    input->errorCaretColour = Opaque(v[1]);
    input->selectionColour = Opaque(v[2]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* GetScrollbarShown(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    Scrollbar* bar = ScrollbarOf(component);
    if (bar == nullptr)
        return ScriptError::Raise();
    // Turns the masked bit into exactly 0 or 1, whatever the bit's position.
    return PushIntResult(state, (bar->flags & Scrollbar::kFlagShown) != 0 ? 1 : 0);
}

const ScriptStatus* SetScrollbarShown(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    Scrollbar* bar = ScrollbarOf(component);
    if (bar == nullptr)
        return ScriptError::Raise();
    // Only 1 sets the bit; any other value clears it. The remaining flags, including the used bit,
    // are preserved.
    bar->flags = uint8_t(v[0] == 1 ? bar->flags | Scrollbar::kFlagShown : bar->flags & ~Scrollbar::kFlagShown);
    return ScriptStatuses::Ok();
}

const ScriptStatus* GetScrollbarSettings(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                         ScriptVMState& state)
{
    Scrollbar* bar = ScrollbarOf(component);
    if (bar == nullptr)
        return ScriptError::Raise();
    // Same order as the operands of SetScrollbarSettings, with the used bit again reduced to 0 or
    // 1.
    return PushInts(state, { int32_t(bar->thickness), int32_t(bar->arrowLength),
                             (bar->flags & kScrollbarUsed) != 0 ? 1 : 0 });
}

const ScriptStatus* SetScrollbarSettings(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                         ScriptVMState& state)
{
    // Deepest first: width, the arrow length, the used flag.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    Scrollbar* bar = ScrollbarOf(component);
    if (bar == nullptr)
        return ScriptError::Raise();
    // Thickness and arrow length are single bytes, so 256 is stored as 0.
    bar->thickness = uint8_t(v[0]);
    bar->arrowLength = uint8_t(v[1]);
    // Changes just the used bit, so the shown state set by SetScrollbarShown survives.
    bar->flags = uint8_t(v[2] == 1 ? bar->flags | kScrollbarUsed : bar->flags & ~kScrollbarUsed);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetScrollbarTrack(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    // v[8] was popped first; only the first, second and seventh popped values are used.
    int32_t v[9];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    Scrollbar* bar = ScrollbarOf(component);
    if (bar == nullptr)
        return ScriptError::Raise();
    GraphicProperties& track = bar->track;
    // One operand covers a pair of edges: v[8] gives top and bottom, v[7] gives left and right.
    track.edgeTop = uint8_t(v[8]);
    track.edgeBottom = uint8_t(v[8]);
    track.edgeLeft = uint8_t(v[7]);
    track.edgeRight = uint8_t(v[7]);
    track.spriteId = v[2];
    // Reset along with the sprite and edges, so that a key kept for the earlier track does not
    // remain beside the new values.
    track.cachedAtlasKey = -1;
    return ScriptStatuses::Ok();
}

} // namespace hvn::ComponentWidgetOps
