// Font metrics and text measuring for interface scripts that lay out text before sizing
// components.

#include "script/ScriptOps.h"

#include "core/String.h"
#include "definitions/ConfigDefinitions.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/TextLayout.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// The registry's face of the font id, or null when the registry or the face is missing. Scripts
// name font ids from the network: an id that no interface has loaded must not be measured
// through an empty reference, so the lookup never inserts and the caller pushes zeros.
const FontFace* FaceOf(const ScriptVMState& state, int32_t fontId)
{
    if (state.runner == nullptr)
        return nullptr;
    const ConfigDefinitions* registry = state.runner->Environment().Definitions();
    if (registry == nullptr)
        return nullptr;
    const SharedRef<FontFace>* face = registry->Fonts().Find(fontId);
    return face != nullptr && *face ? face->Get() : nullptr;
}

const String& EmptyText()
{
    static const String empty;
    return empty;
}

// Pops the text object; a value of another kind reads as the empty text.
bool PopFontText(ScriptVMState& state, const String*& text)
{
    if (state.objectCount == 0)
        return false;
    const TypedValue& value = state.objectStack[--state.objectCount];
    text = value.value.TypeId() == AnyValue::TypeIdString() ? &value.value.AsString() : &EmptyText();
    return true;
}

const ScriptStatus* PushFontText(ScriptVMState& state, const char* text, size_t length)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    String copy(text, text + length);
    slot->value.AdoptString(copy);
    return ScriptStatuses::Ok();
}

} // namespace

const ScriptStatus* ScriptOp::FontMetrics(KilnApp*, ScriptVMState& state)
{
    int32_t font[1];
    if (!PopInts(state, font))
        return ScriptError::Raise();
    const FontFace* face = FaceOf(state, font[0]);
    const int32_t values[5] = {
        face ? face->lineHeight : 0,
        face ? int32_t(face->topExtent) : 0,
        face ? int32_t(face->bottomExtent) : 0,
        face ? int32_t(face->auxMetric1) : 0,
        face ? int32_t(face->auxMetric2) : 0,
    };
    for (int32_t v : values) {
        if (!state.PushInt(v))
            return ScriptError::Raise();
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* ScriptOp::TextWidth(KilnApp*, ScriptVMState& state)
{
    const String* text = nullptr;
    int32_t font[1];
    if (!PopFontText(state, text) || !PopInts(state, font))
        return ScriptError::Raise();
    const FontFace* face = FaceOf(state, font[0]);
    return PushIntResult(state, face ? Font::MeasureMarkupText(text->CStr(), text->Length(), *face) : 0);
}

const ScriptStatus* ScriptOp::WrappedTextWidth(KilnApp*, ScriptVMState& state)
{
    const String* text = nullptr;
    int32_t v[2]; // width, font
    if (!PopFontText(state, text) || !PopInts(state, v))
        return ScriptError::Raise();
    const FontFace* face = FaceOf(state, v[1]);
    return PushIntResult(state, face ? TextLayout::MeasureLine(text->CStr(), text->Length(), v[0], *face) : 0);
}

const ScriptStatus* ScriptOp::WrappedLineCount(KilnApp*, ScriptVMState& state)
{
    const String* text = nullptr;
    int32_t v[2]; // width, font
    if (!PopFontText(state, text) || !PopInts(state, v))
        return ScriptError::Raise();
    const FontFace* face = FaceOf(state, v[1]);
    if (face == nullptr)
        return PushIntResult(state, 0);
    TextLineList lines;
    return PushIntResult(state, TextLayout::BreakLines(lines, text->CStr(), text->Length(), *face, v[0], true, false));
}

const ScriptStatus* ScriptOp::WrappedLine(KilnApp*, ScriptVMState& state)
{
    const String* text = nullptr;
    int32_t v[3]; // width, font, line
    if (!PopFontText(state, text) || !PopInts(state, v))
        return ScriptError::Raise();
    const FontFace* face = FaceOf(state, v[1]);
    if (face == nullptr || v[2] < 0)
        return PushFontText(state, "", 0);
    TextLineList lines;
    const int32_t count = TextLayout::BreakLines(lines, text->CStr(), text->Length(), *face, v[0], true, false);
    if (v[2] >= count)
        return PushFontText(state, "", 0);
    const TextLine& line = lines[size_t(v[2])];
    return PushFontText(state, line.CStr(), line.Length());
}

} // namespace hvn
