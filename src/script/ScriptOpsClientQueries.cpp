// Client state the scripts read outside the machine: chat log messages by id and by type, the
// world view's size, a client parameter, the local player's names, the member list selected into
// subject slot 4; and numbers turned into display texts.

#include "core/String.h"
#include "login/ClientParams.h"
#include "login/LocalPlayerInfo.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptRunner.h"

#include <algorithm>
#include <ctime>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;
using social_op::PushText;

constexpr int kTextParameter = 30;
constexpr int32_t kLanguageEnglish = 0;
constexpr int32_t kLanguageFrench = 2;

// "%H:%M:%S" of the local time; empty when the time cannot be converted.
String TimeText(int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm local {};
    char buffer[256];
    if (localtime_r(&t, &local) == nullptr || std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local) == 0)
        return String();
    return String(buffer);
}

// Pushes a message record: `lead` first (the type or the id), then the fields in their order.
const ScriptStatus* PushMessage(ScriptVMState& state, int32_t lead, const ScriptChatMessage* message)
{
    const ScriptChatMessage none;
    const ScriptChatMessage& m = message != nullptr ? *message : none;
    const String time = message != nullptr ? TimeText(m.time) : String();
    if (!state.PushInt(message != nullptr ? lead : -1) || PushText(state, time) != ScriptStatuses::Ok() ||
        !state.PushInt(message != nullptr ? m.extra : 0))
        return ScriptError::Raise();
    for (const String* text : { &m.senderShown, &m.displayShown, &m.senderName, &m.channel }) {
        if (PushText(state, *text) != ScriptStatuses::Ok())
            return ScriptError::Raise();
    }
    if (!state.PushInt(message != nullptr ? m.phraseId : 0) || PushText(state, m.text) != ScriptStatuses::Ok())
        return ScriptError::Raise();
    return PushIntResult(state, message != nullptr ? m.rankId : -1);
}

const ScriptStatus* MessageById(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    ScriptChatMessage message;
    const bool found = social != nullptr && social->messageById && social->messageById(v[0], message);
    return PushMessage(state, message.type, found ? &message : nullptr);
}

const ScriptStatus* MessageOfType(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // v[0] the type (deeper), v[1] the step count from the newest.
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    ScriptChatMessage message;
    const bool found = social != nullptr && social->messageOfType && social->messageOfType(v[0], v[1], message);
    return PushMessage(state, message.id, found ? &message : nullptr);
}

const ScriptStatus* WorldViewSize(KilnApp*, ScriptVMState& state)
{
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    int32_t width = -1;
    int32_t height = -1;
    if (social == nullptr || !social->worldViewSize || !social->worldViewSize(width, height)) {
        width = -1;
        height = -1;
    }
    if (!state.PushInt(width))
        return ScriptError::Raise();
    return PushIntResult(state, height);
}

const ScriptStatus* TextParameter(KilnApp*, ScriptVMState& state)
{
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    const ClientParams* params = social != nullptr && social->params ? social->params() : nullptr;
    return PushText(state, params != nullptr ? params->GetText(kTextParameter) : String());
}

// The local player's display name; empty before the first login.
String DisplayNameOf(const ScriptVMState& state)
{
    const ScriptClientState& client = state.runner->Environment().Client();
    const LocalPlayerInfo* player = client.localPlayer ? client.localPlayer() : nullptr;
    if (player == nullptr)
        return String();
    return GetDisplayName(*player, ScriptOp::SocialStateOf(state)->playerNames);
}

const ScriptStatus* LocalDisplayName(KilnApp*, ScriptVMState& state)
{
    return PushText(state, state.runner != nullptr ? DisplayNameOf(state) : String());
}

const ScriptStatus* LocalComposedName(KilnApp*, ScriptVMState& state)
{
    if (state.runner == nullptr)
        return PushText(state, String());
    String composed;
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    if (social->composedDisplayName && social->composedDisplayName(composed))
        return PushText(state, composed);
    return PushText(state, DisplayNameOf(state));
}

const ScriptStatus* SelectedMemberName(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const auto* list = dynamic_cast<const ScriptMemberList*>(state.SubjectOf(4));
    const String* name = list != nullptr ? list->MemberName(v[0]) : nullptr;
    const ScriptStatus* pushed = PushText(state, name != nullptr ? *name : String());
    // An index outside the list, or no list selected, ends the run after the empty text.
    if (pushed != ScriptStatuses::Ok() || name == nullptr)
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

const ScriptStatus* GroupedDecimal(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t language = state.runner != nullptr ? state.runner->Environment().Language() : 0;
    return PushText(state, FormatGroupedInt(v[0], v[1] != 0, language));
}

const ScriptStatus* Base36Text(KilnApp*, ScriptVMState& state)
{
    int64_t value = 0;
    if (!state.PopLong(value))
        return ScriptError::Raise();
    if (value == -1)
        return PushText(state, String());
    // The magnitude in unsigned arithmetic: the smallest long has no positive counterpart.
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    char digits[72];
    size_t n = 0;
    do {
        const uint32_t d = uint32_t(magnitude % 36);
        digits[n++] = char(d < 10 ? '0' + d : 'A' + (d - 10));
        magnitude /= 36;
    } while (magnitude != 0);
    if (value < 0)
        digits[n++] = '-';
    std::reverse(digits, digits + n);
    return PushText(state, String(digits, digits + n));
}

} // namespace

String FormatGroupedInt(int32_t value, bool grouped, int32_t language)
{
    // French separates with the no-break space (U+00A0, one 0xA0 byte on the wire), English
    // with a comma, every other language with a full stop.
    // The digits are written last first, so the separator's bytes are too.
    const char* separator = language == kLanguageEnglish ? "," : language == kLanguageFrench ? "\xA0\xC2" : ".";
    // The magnitude in unsigned arithmetic, so the smallest int keeps its true digits.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    char reversed[48];
    size_t n = 0;
    int written = 0;
    do {
        if (grouped && written > 0 && written % 3 == 0) {
            for (const char* s = separator; *s != '\0'; ++s)
                reversed[n++] = *s;
        }
        reversed[n++] = char('0' + magnitude % 10);
        ++written;
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        reversed[n++] = '-';
    std::reverse(reversed, reversed + n);
    return String(reversed, reversed + n);
}

namespace ScriptOp {

void RegisterClientQueryOps(ScriptOpTable::Table& table)
{
    static constexpr OpBinding kBindings[] = {
        { 454, MessageById },      { 35, MessageOfType },      { 446, WorldViewSize },
        { 1037, TextParameter },   { 386, LocalDisplayName },  { 1093, LocalComposedName },
        { 1623, SelectedMemberName }, { 861, GroupedDecimal }, { 1125, Base36Text },
    };
    BindOps(table, kBindings);
}

} // namespace ScriptOp

} // namespace hvn
