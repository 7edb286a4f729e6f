/*
 * Keeps client variables in memory, backed by a settings store for permanent ones and a changed-id
 * set for tracked ones. A read goes through GetValue, which pulls a permanent value from the store
 * once per id and then answers from the base domain. A write goes through SetValue, which cuts,
 * persists or marks the value according to its lifetime before storing it. The m_storeLoaded flag
 * gates both directions, and it is raised only by the completion callback of OpenStore.
 */
#include "vars/ClientVarDomain.h"

#include "core/String.h"
#include "core/TextEncoding.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hvn {
namespace {

std::string KeyOf(int32_t id)
{
    // The longest key, "-2147483648", takes 11 characters and a terminator, so 16 bytes hold any
    // id.
    char key[16];
    std::snprintf(key, sizeof key, "%d", id);
    return key;
}

} // namespace

ClientVarDomain::~ClientVarDomain()
{
    CloseStore();
}

void ClientVarDomain::OpenStore(std::string_view subfolder)
{
    // Cleared before the open, so that a completion is not overwritten however early it arrives.
    // The callback holds a plain this, which must still be alive when it runs.
    m_storeLoaded = false;
    m_store.OpenWithCallback(subfolder, "vt-cvar", [this](SettingsStore&) { m_storeLoaded = true; });
}

void ClientVarDomain::CloseStore()
{
    // Ids already marked in m_loaded stay marked, so opening a store again does not reload them
    // until ResetForLogin.
    m_store.Close();
    m_storeLoaded = false;
}

String ClientVarDomain::CutText(const String& text, size_t limit)
{
    if (Utf8CodePointCount(text.CStr(), text.Length()) <= limit)
        return text;
    // With a limit of 3, the text a, a four-byte form, b, c, d becomes "ab": the dropped form
    // still uses up one of the three counts.
    String out;
    size_t position = 0;
    for (size_t count = 0; count < limit && position < text.Length(); ++count) {
        // The decoder answers a four-byte form (a code point above 0xFFFF) as one replacement
        // character, so such forms are recognised by their lead byte.
        bool beyondBmp = uint8_t(text[position]) >= 0xF0;
        uint32_t cp = Utf8DecodeNext(text.CStr(), position, text.Length());
        if (cp != 0 && !beyondBmp)
            Utf8AppendCodePoint(cp, out);
    }
    return out;
}

void ClientVarDomain::Load(const VarRef& variable)
{
    std::string key = KeyOf(variable.id);
    const VarBaseType* baseType = variable.type != nullptr ? variable.type->baseType : nullptr;
    switch (KindOf(baseType)) {
    case VarKind::Int: {
        int32_t stored = 0;
        // An id the store does not hold gets the default of its definition, so a value is in place
        // after either branch.
        if (m_store.GetInt(key, stored))
            StoreValue(variable.id, MakeIntValue(stored));
        else
            StoreValue(variable.id, DefaultOf(variable));
        return;
    }
    case VarKind::Long:
    case VarKind::String: {
        uint64_t size = m_store.GetValueSize(key);
        // One zeroed byte beyond the stored size leaves room for the terminator written below,
        // even when the text fills its whole size.
        std::vector<char> buffer(size_t(size) + 1, '\0');
        uint64_t length = buffer.size();
        bool read = size > 0 && m_store.GetValue(buffer.data(), length, key);
        if (!read) {
            StoreValue(variable.id, DefaultOf(variable));
            return;
        }
        // The text ends at the first NUL whatever the stored length says.
        size_t textLength = strnlen(buffer.data(), size_t(size));
        if (KindOf(baseType) == VarKind::String) {
            StoreValue(variable.id, MakeStringValue(String(buffer.data(), buffer.data() + textLength)));
        } else {
            // Base-10 of the leading digits; a text that is no number reads as 0.
            buffer[textLength] = '\0';
            errno = 0;
            long long v = std::strtoll(buffer.data(), nullptr, 10);
            StoreValue(variable.id, MakeLongValue(int64_t(v)));
        }
        return;
    }
    case VarKind::Coord:
    case VarKind::None: return;
    }
}

TypedValue ClientVarDomain::GetValue(const VarRef& variable)
{
    if (m_storeLoaded) {
        // The mark is made for every lifetime, but only lifetime 1 touches the store. Before the
        // store has loaded no mark is made, so the load still happens on a later read.
        bool& loaded = m_loaded[variable.id];
        if (!loaded) {
            if (variable.lifetime == 1)
                Load(variable);
            loaded = true;
        }
    }
    return VarDomain::GetValue(variable);
}

void ClientVarDomain::Persist(const VarRef& variable, const TypedValue& value)
{
    std::string key = KeyOf(variable.id);
    switch (KindOf(value.baseType)) {
    case VarKind::Int: (void)m_store.SetInt(key, int64_t(IntOf(value))); return;
    case VarKind::Long: (void)m_store.SetInt(key, LongOf(value)); return;
    case VarKind::String: {
        const String& text = value.value.AsString();
        (void)m_store.SetBytes(key, text.CStr(), strnlen(text.CStr(), text.Length()));
        return;
    }
    case VarKind::Coord:
    case VarKind::None: return;
    }
}

void ClientVarDomain::SetValue(const VarRef& variable, const TypedValue& input)
{
    TypedValue value;
    if (variable.lifetime == 2 && KindOf(input.baseType) == VarKind::String)
        value = MakeStringValue(CutText(input.value.AsString(), kTrackedTextLimit));
    else
        AssignValue(value, input);

    if (variable.lifetime == 1 && m_storeLoaded)
        Persist(variable, value);
    // The comparison has to come before StoreValue, or old and new would always match. The base
    // GetValue is named explicitly to bypass this class's loading. An id set from 1 to 2 and back
    // to 1 stays marked.
    if (variable.lifetime == 2 && !ValuesEqual(VarDomain::GetValue(variable), value))
        m_changed.insert(variable.id);
    StoreValue(variable.id, value);
}

void ClientVarDomain::ReleaseBatchIfApplied()
{
    // A batch of 200 entries with 120 applied is kept, and the next upload goes on from entry 120.
    if (appliedCount >= int32_t(pendingBatch.size())) {
        pendingBatch.clear();
        appliedCount = 0;
    }
}

void ClientVarDomain::ResetForLogin()
{
    VarDomain::Clear();
    m_loaded.clear();
    m_changed.clear();
    pendingBatch.clear();
    appliedCount = 0;
    // Zero makes the next UploadChanges call due at once.
    m_nextUploadTime = 0;
}

} // namespace hvn
