/*
 * Turns keyboard input into held flags, modifier bits and two event rings. Key presses and
 * releases update the live state, while the tick copy also gathers presses as they arrive and is
 * replaced by the live state in CopyForTick. Typed text is decoded separately from UTF-8 and
 * reaches only the character ring.
 */
#include "vars/KeyboardState.h"

#include "vars/KeyTranslationTable.h"

#include <SDL_keycode.h>

namespace hvn {

namespace {

constexpr int32_t kReplacementCharacter = 0xFFFD;

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes the code point at `text[i]` and advances `i` past it; a malformed sequence yields the
// replacement character and advances one byte.
int32_t DecodeNext(std::string_view text, size_t& i)
{
    auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    int32_t code = 0;
    int32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return kReplacementCharacter;
    }
    // Must come before the loop, which reads up to length - 1 bytes past the lead; a sequence cut
    // off by the end of the text is malformed.
    if (i + static_cast<size_t>(length) > text.size()) {
        ++i;
        return kReplacementCharacter;
    }
    for (int k = 1; k < length; ++k) {
        auto byte = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        if (!IsContinuation(byte)) {
            ++i;
            return kReplacementCharacter;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte & 0x3F);
    }
    // Rejects overlong forms, such as C0 80, which decodes to 0 but needs at least 0x80 in two
    // bytes, as well as surrogates and values past the Unicode range.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return kReplacementCharacter;
    }
    i += static_cast<size_t>(length);
    return code;
}

bool IsKeyIndex(int32_t key)
{
    // Key 0 is what an untranslated keycode yields, and the upper bound keeps indexing inside held
    // and tick.
    return key > 0 && key < KeyboardState::kKeyCount;
}

}

uint32_t ModifierBitOfKeycode(int32_t sdlKeycode)
{
    // The right-hand keycodes differ from the left-hand ones only in bit 2.
    switch (sdlKeycode & ~0x4) {
    case SDLK_LSHIFT & ~0x4:
        return KeyboardState::Shift;
    case SDLK_LALT & ~0x4:
        return KeyboardState::Alt;
    case SDLK_LCTRL & ~0x4:
        return KeyboardState::Ctrl;
    case SDLK_LGUI & ~0x4:
        return KeyboardState::System;
    default:
        return 0;
    }
}

KeyboardState::KeyboardState()
{
    (void)KeyTranslationTable::Instance();
}

void KeyboardState::OnKeyDown(int32_t sdlKeycode, uint64_t nowMs)
{
    uint32_t bit = ModifierBitOfKeycode(sdlKeycode);
    // Done before the key check, so a modifier counts even when its keycode has no client key
    // code.
    modifiers |= bit;
    tickModifiers |= modifiers;

    int32_t key = translate ? KeyTranslationTable::Instance().Translate(sdlKeycode) : sdlKeycode;
    if (!IsKeyIndex(key))
        return;
    uint8_t repeat = 0;
    // Needs the same key and modifiers as the last press: after A, B, A with all held, the second
    // A is not a repeat.
    if (held[key] && key == lastKeyDown && modifiers == m_lastKeyDownModifiers) {
        repeat = 1;
    } else if (!held[key]) {
        // The count follows the held bytes, so a held key pressed again is not counted twice.
        ++keysHeld;
    }
    // OnKeyUp leaves tick alone, so a key pressed and released between two copies still shows
    // until the next CopyForTick.
    if (!tick[key]) {
        tick[key] = 1;
        ++tickKeysHeld;
    }
    lastKeyDown = key;
    m_lastKeyDownModifiers = modifiers;
    held[key] = 1;
    keyRing.Write(KeyEvent {key, 0, repeat, modifiers, nowMs});
}

void KeyboardState::OnKeyUp(int32_t sdlKeycode)
{
    modifiers &= ~ModifierBitOfKeycode(sdlKeycode);
    int32_t key = translate ? KeyTranslationTable::Instance().FindOrInsert(sdlKeycode) : sdlKeycode;
    if (!IsKeyIndex(key))
        return;
    // A release without a recorded press must not lower the count.
    if (held[key]) {
        held[key] = 0;
        --keysHeld;
    }
}

void KeyboardState::OnCharacter(int32_t codePoint, uint64_t nowMs)
{
    characterRing.Write(KeyEvent {-1, codePoint, 0, modifiers & 7u, nowMs});
}

void KeyboardState::OnText(std::string_view utf8, uint64_t nowMs)
{
    size_t i = 0;
    // DecodeNext advances at least one byte on every path, so this loop ends on malformed text
    // too.
    while (i < utf8.size())
        OnCharacter(DecodeNext(utf8, i), nowMs);
}

void KeyboardState::CopyForTick()
{
    tick = held;
    tickKeysHeld = keysHeld;
    tickModifiers = modifiers;
}

}
