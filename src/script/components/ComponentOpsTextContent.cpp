/*
 * Carries strings between the script's object stack and a component's text, hint, option texts and
 * option base, and measures laid-out text. Setters pop their text through PopContentText or, for
 * the hint, straight from the stack; getters answer through PushContentText, which enforces the
 * length cap. The text operations first ask whether the component is a text input, which has its
 * own edit text, and otherwise use the text block in slot 0. The caret operations also need a
 * loaded font face from the definition registry.
 */
#include "script/components/ComponentOpsTextContent.h"

#include "definitions/ConfigDefinitions.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOps.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "text/FontFace.h"
#include "text/SpriteSubstitution.h"
#include "text/TextLayout.h"
#include "ui/Component.h"
#include "ui/TextInputComponent.h"
#include "ui/TextProperties.h"

#include <cstring>

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

// The kind of change passed to RecordChange when a component takes a new text.
constexpr int32_t kTextChange = 3;
// Bounds the growth loop in SetOptionText, so a large n from a script cannot make the list grow
// without end.
constexpr int32_t kMaxOptionTexts = 10;

// Pops the text object up to its first NUL byte; a value of another kind reads as the empty
// text. False when the object stack is empty.
bool PopContentText(ScriptVMState& state, String& text)
{
    if (state.objectCount == 0)
        return false;
    // The value is consumed whatever its type, so a non-string operand still leaves the stack at
    // the right height.
    const TypedValue& value = state.objectStack[--state.objectCount];
    text.Clear();
    if (value.value.TypeId() == AnyValue::TypeIdString()) {
        const String& popped = value.value.AsString();
        // Searches the whole length, since the string may hold NUL bytes: "ab", NUL, "cd" is cut
        // to "ab". Without a NUL the full text is used.
        const void* nul = std::memchr(popped.Begin(), 0, popped.Length());
        const char* end = nul != nullptr ? static_cast<const char*>(nul) : popped.End();
        text.Assign(popped.Begin(), end);
    }
    return true;
}

// Pushes a copy of the text; a full stack or a text past the interpreter's cap is a script error.
const ScriptStatus* PushContentText(ScriptVMState& state, const char* text, size_t length)
{
    // Checked before a slot is taken, so a text that is too long does not leave an unfilled slot
    // on the stack.
    if (length > kMaxScriptTextLength)
        return ScriptError::Raise();
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    String copy(text, text + length);
    *slot = TypedValue::InitString(copy);
    return ScriptStatuses::Ok();
}

const ScriptStatus* PushContentText(ScriptVMState& state, const String& text)
{
    return PushContentText(state, text.Begin(), text.Length());
}

// Null for a null component, for another type number, or when the class does not match the number.
TextInputComponent* AsTextInput(const ComponentPtr& component)
{
    return component && component->type == 13 ? dynamic_cast<TextInputComponent*>(component.Get()) : nullptr;
}

// The text a getter answers: a text input's edit text whatever the slot, else slot 0's block.
const ScriptStatus* PushComponentText(const ComponentPtr& component, ScriptVMState& state, int32_t slot)
{
    // Has to come before the slot test: TextBlockOf also finds a block in a text input, but the
    // answer wanted here is the edit text.
    if (TextInputComponent* input = AsTextInput(component))
        return PushContentText(state, input->CurrentText());
    const TextProperties* block = slot == 0 ? TextBlockOf(component.Get()) : nullptr;
    return block != nullptr ? PushContentText(state, block->text) : PushContentText(state, "", 0);
}

// Stores the text through the text input's setter, or in slot 0's block; records it when taken.
void StoreComponentText(const ComponentPtr& component, const InterfacePtr& interface, ScriptVMState& state,
                        int32_t slot, const String& text)
{
    if (TextInputComponent* input = AsTextInput(component)) {
        // Goes through the setter instead of writing the block, so the input handles its own edit
        // text.
        input->SetText(text);
    } else {
        TextProperties* block = slot == 0 ? TextBlockOf(component.Get()) : nullptr;
        // Returns before RecordChange, so a text that nobody took is not reported as a change.
        if (block == nullptr)
            return;
        block->text = text;
    }
    RecordChange(component, interface, state, kTextChange);
}

// The loaded face of the text block's font in the definition registry; null when there is none.
// The lookup never inserts: a font no interface has loaded has no face to measure with.
const FontFace* ContentFaceOf(const ScriptVMState& state, int32_t fontId)
{
    if (state.runner == nullptr)
        return nullptr;
    const ConfigDefinitions* registry = state.runner->Environment().Definitions();
    if (registry == nullptr)
        return nullptr;
    // Two things can be missing: the registry entry and the face it refers to. Both are tested,
    // and the result is a borrowed pointer that the registry's reference keeps alive.
    const SharedRef<FontFace>* face = registry->Fonts().Find(fontId);
    return face != nullptr && *face ? face->Get() : nullptr;
}

} // namespace

#define KILN_TEXT_OP(name)                                                                                   \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,         \
                             ScriptVMState& state)

KILN_TEXT_OP(GetTextSlot)
{
    (void)interface;
    int32_t slot[1];
    if (!PopInts(state, slot))
        return ScriptError::Raise();
    return PushComponentText(component, state, slot[0]);
}

KILN_TEXT_OP(GetText)
{
    (void)interface;
    return PushComponentText(component, state, 0);
}

KILN_TEXT_OP(SetTextSlot)
{
    int32_t slot[1];
    String text;
    // The slot is popped first and the text only if that worked; the order of the two calls
    // decides which operand is reported missing first.
    if (!PopInts(state, slot) || !PopContentText(state, text))
        return ScriptError::Raise();
    StoreComponentText(component, interface, state, slot[0], text);
    return ScriptStatuses::Ok();
}

KILN_TEXT_OP(SetText)
{
    String text;
    if (!PopContentText(state, text))
        return ScriptError::Raise();
    StoreComponentText(component, interface, state, 0, text);
    return ScriptStatuses::Ok();
}

KILN_TEXT_OP(SetHintText)
{
    (void)interface;
    int32_t v[2];
    if (!PopInts(state, v) || state.objectCount == 0)
        return ScriptError::Raise();
    // The hint is the whole string, NUL bytes included.
    const TypedValue& value = state.objectStack[--state.objectCount];
    TextInputComponent* input = AsTextInput(component);
    // Tested after both pops, so the operands are already used when this error is raised.
    if (input == nullptr)
        return ScriptError::Raise();
    input->placeholder = value.value.TypeId() == AnyValue::TypeIdString() ? value.value.AsString() : String();
    input->placeholderColour = uint32_t(v[0]) | uint32_t(v[1]);
    return ScriptStatuses::Ok();
}

KILN_TEXT_OP(GetOptionBase)
{
    (void)interface;
    if (!component)
        return PushContentText(state, "", 0);
    return PushContentText(state, component->opBaseText);
}

KILN_TEXT_OP(SetOptionBase)
{
    (void)interface;
    String text;
    if (!PopContentText(state, text))
        return ScriptError::Raise();
    // The pop comes first, so a null component still uses up the text.
    if (component)
        component->opBaseText.AssignRange(text.Begin(), text.End());
    return ScriptStatuses::Ok();
}

KILN_TEXT_OP(GetOptionText)
{
    (void)interface;
    int32_t n[1];
    if (!PopInts(state, n))
        return ScriptError::Raise();
    // Rejecting n below 1 protects the subtraction below: size_t(0) - 1 would wrap to a huge
    // index.
    if (!component || n[0] < 1 || size_t(n[0]) > component->options.Size())
        return PushContentText(state, "", 0);
    return PushContentText(state, component->options[size_t(n[0]) - 1]);
}

KILN_TEXT_OP(SetOptionText)
{
    (void)interface;
    int32_t n[1];
    String text;
    if (!PopInts(state, n) || !PopContentText(state, text))
        return ScriptError::Raise();
    // Out of range is no error; both operands have been popped and the list stays as it was.
    if (!component || n[0] < 1 || n[0] > kMaxOptionTexts)
        return ScriptStatuses::Ok();
    Vector<String>& options = component->options;
    // With two options and n = 5, three empty texts are added and the last of them is overwritten,
    // leaving options 3 and 4 empty.
    while (options.Size() < size_t(n[0]))
        options.EmplaceBack();
    options[size_t(n[0]) - 1] = text;
    return ScriptStatuses::Ok();
}

KILN_TEXT_OP(CaretPosition)
{
    (void)interface;
    int32_t n[1];
    if (!PopInts(state, n))
        return ScriptError::Raise();
    const TextProperties* block = TextBlockOf(component.Get());
    const FontFace* face = block != nullptr ? ContentFaceOf(state, block->fontId) : nullptr;
    // One test covers a null component, a missing block and a missing face, because each leaves
    // face null. The component can therefore be dereferenced below.
    if (face == nullptr)
        return PushInts(state, { 0, 0 });
    // Wraps at the component's computed width, so the answer depends on that width being up to
    // date.
    const TextLayout::CaretPoint caret = TextLayout::CaretPosition(
        block->text.Begin(), block->text.Length(), component->computedWidth, block->lineHeight, *face, n[0]);
    return PushInts(state, { caret.x, caret.y });
}

KILN_TEXT_OP(CaretIndexAtPoint)
{
    (void)interface;
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const TextProperties* block = TextBlockOf(component.Get());
    const FontFace* face = block != nullptr ? ContentFaceOf(state, block->fontId) : nullptr;
    // Same single test as in CaretPosition, but the script expects one value here, not two.
    if (face == nullptr)
        return PushIntResult(state, 0);
    return PushIntResult(state, TextLayout::CaretIndexAtPoint(block->text.Begin(), block->text.Length(),
                                                              component->computedWidth, block->lineHeight, *face,
                                                              v[0], v[1], false));
}

#undef KILN_TEXT_OP

const ScriptStatus* SubjectOverheadText(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.Subject(1).subject;
    String text;
    // OverheadText fills text and reports whether there is any; a false result means the string is
    // not used.
    if (subject == nullptr || !subject->OverheadText(text))
        return PushContentText(state, "", 0);
    const SpriteSubstitution* codes = state.runner != nullptr ? &state.runner->Environment().SpriteCodes() : nullptr;
    if (codes == nullptr || !codes->IsEnabled())
        return PushContentText(state, text);
    String substituted;
    // Writes to a separate string, since the input is still being read while the output is built.
    codes->Apply(substituted, text.Begin(), text.Length());
    return PushContentText(state, substituted);
}

} // namespace hvn::ComponentOps
