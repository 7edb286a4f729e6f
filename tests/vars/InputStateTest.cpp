/*
 * Feeds key codes, UTF-8 text, mouse input and controller input straight into the three state
 * objects and checks the held tables, counters and event rings that result. Each test builds its
 * own objects, so no state passes from one test to the next. The keyboard keeps live fields beside
 * a copy for the tick: a press shows in both at once, while a release reaches the copy only
 * through CopyForTick. Ring contents are checked by draining them, by counting unread events or by
 * looking at the oldest one.
 */
#include "vars/ControllerState.h"
#include "vars/KeyboardState.h"
#include "vars/MouseState.h"

#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Reads until the ring reports nothing left, so the events come back oldest first and the ring is
// empty afterwards.
std::vector<KeyEvent> Drain(EventRing<KeyEvent, 255>& ring)
{
    std::vector<KeyEvent> events;
    KeyEvent event;
    while (ring.Read(event))
        events.push_back(event);
    return events;
}

TEST(KeyboardState, KeyDownAndUpKeepHeldBytesCountsAndTheRing)
{
    KeyboardState keyboard;
    keyboard.OnKeyDown(SDLK_a, 100);
    // The second press of the same key in a row is marked as a repeat. It still writes an event,
    // which gives three events, but only two keys count as held.
    keyboard.OnKeyDown(SDLK_a, 130);
    keyboard.OnKeyDown(SDLK_b, 160);
    EXPECT_EQ(keyboard.keysHeld, 2);
    EXPECT_EQ(keyboard.held[48], 1);
    EXPECT_EQ(keyboard.held[68], 1);
    EXPECT_EQ(keyboard.lastKeyDown, 68);
    auto events = Drain(keyboard.keyRing);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].key, 48);
    EXPECT_EQ(events[0].repeat, 0);
    EXPECT_EQ(events[0].time, 100u);
    EXPECT_EQ(events[1].repeat, 1);
    EXPECT_EQ(events[2].key, 68);

    keyboard.OnKeyUp(SDLK_a);
    EXPECT_EQ(keyboard.held[48], 0);
    EXPECT_EQ(keyboard.keysHeld, 1);
    // Releasing a key that is already up must not lower the count: B is still held, so it stays 1.
    keyboard.OnKeyUp(SDLK_a);
    EXPECT_EQ(keyboard.keysHeld, 1);
}

TEST(KeyboardState, HeldKeyPressedAgainAfterAnotherKeyIsNotCountedTwice)
{
    KeyboardState keyboard;
    keyboard.OnKeyDown(SDLK_a, 1);
    keyboard.OnKeyDown(SDLK_b, 2);
    // A is still held; it is not the last key down, so this is no repeat, but also no new key.
    keyboard.OnKeyDown(SDLK_a, 3);
    EXPECT_EQ(keyboard.keysHeld, 2);
    keyboard.OnKeyUp(SDLK_a);
    // Had the third press counted A again, one would be left over after both releases.
    keyboard.OnKeyUp(SDLK_b);
    EXPECT_EQ(keyboard.keysHeld, 0);
}

TEST(KeyboardState, ModifierKeysOfBothSidesDriveOneBit)
{
    // hasRow tells whether the key code translates to a key number. Codes without one, such as
    // right shift, still set their modifier bit but write no key event.
    struct Case {
        int32_t keycode;
        uint32_t bit;
        bool hasRow;
    } cases[] = {
        {SDLK_LSHIFT, KeyboardState::Shift, true}, {SDLK_RSHIFT, KeyboardState::Shift, false},
        {SDLK_LALT, KeyboardState::Alt, true},     {SDLK_RALT, KeyboardState::Alt, false},
        {SDLK_LCTRL, KeyboardState::Ctrl, true},   {SDLK_RCTRL, KeyboardState::Ctrl, false},
        {SDLK_LGUI, KeyboardState::System, false}, {SDLK_RGUI, KeyboardState::System, false},
    };
    for (const Case& c : cases) {
        KeyboardState keyboard;
        // The press reaches tickModifiers without any CopyForTick.
        keyboard.OnKeyDown(c.keycode, 5);
        EXPECT_EQ(keyboard.modifiers, c.bit) << c.keycode;
        EXPECT_EQ(keyboard.tickModifiers, c.bit) << c.keycode;
        EXPECT_EQ(keyboard.keyRing.UnreadCount(), c.hasRow ? 1u : 0u) << c.keycode;
        keyboard.OnKeyUp(c.keycode);
        EXPECT_EQ(keyboard.modifiers, 0u) << c.keycode;
        // The tick keeps the modifier until it copies again.
        EXPECT_EQ(keyboard.tickModifiers, c.bit) << c.keycode;
        keyboard.CopyForTick();
        EXPECT_EQ(keyboard.tickModifiers, 0u) << c.keycode;
    }
}

TEST(KeyboardState, AKeyPressedAndReleasedBetweenTicksIsSeenByTheNextTick)
{
    KeyboardState keyboard;
    // Starts the tick from an empty keyboard. The press then enters the tick copy directly and the
    // release leaves it there, so a tap shorter than a tick is not lost; the next copy clears it.
    keyboard.CopyForTick();
    keyboard.OnKeyDown(SDLK_SPACE, 1);
    keyboard.OnKeyUp(SDLK_SPACE);
    EXPECT_EQ(keyboard.tick[83], 1);
    EXPECT_EQ(keyboard.tickKeysHeld, 1);
    keyboard.CopyForTick();
    EXPECT_EQ(keyboard.tick[83], 0);
    EXPECT_EQ(keyboard.tickKeysHeld, 0);
}

TEST(KeyboardState, ModifiersChangedMeanNoRepeat)
{
    KeyboardState keyboard;
    keyboard.OnKeyDown(SDLK_a, 1);
    keyboard.OnKeyDown(SDLK_LCTRL, 2);
    keyboard.OnKeyDown(SDLK_a, 3);
    auto events = Drain(keyboard.keyRing);
    // Left ctrl has a key number of its own, so it takes events[1] and the second press of A is
    // events[2].
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].repeat, 0);
    EXPECT_EQ(events[2].modifiers, KeyboardState::Ctrl);
}

TEST(KeyboardState, TypedTextDeliversEveryCharacter)
{
    KeyboardState keyboard;
    // Held so that the System bit is set while the text arrives; the loop below expects it to be
    // missing from the character events.
    keyboard.OnKeyDown(SDLK_LGUI, 1);
    keyboard.OnKeyDown(SDLK_LSHIFT, 1);
    // Holds sequences of one, two, three and four bytes. For example C3 A9 gives (0x03 << 6) |
    // 0x29 = 0xE9.
    keyboard.OnText("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 42);
    auto events = Drain(keyboard.characterRing);
    std::vector<int32_t> characters;
    for (const KeyEvent& event : events) {
        characters.push_back(event.character);
        EXPECT_EQ(event.key, -1);
        EXPECT_EQ(event.time, 42u);
        // Only shift, alt and ctrl travel with typed characters.
        EXPECT_EQ(event.modifiers, KeyboardState::Shift);
    }
    EXPECT_EQ(characters, (std::vector<int32_t> {'A', 0xE9, 0x20AC, 0x1F600}));
}

TEST(KeyboardState, MalformedTextBecomesReplacementCharacters)
{
    // Each byte that fits no valid sequence yields its own 0xFFFD: the overlong C0 AF gives two,
    // the encoded surrogate ED A0 80 three. A broken lead byte does not swallow the character
    // after it. The literals are split before "a" because a hex escape would otherwise take that
    // letter as another digit.
    struct Case {
        const char* text;
        std::vector<int32_t> characters;
    } cases[] = {
        {"\xFF" "a", {0xFFFD, 'a'}},
        {"\xC3", {0xFFFD}},
        {"\xC3" "a", {0xFFFD, 'a'}},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"", {}},
    };
    for (const Case& c : cases) {
        KeyboardState keyboard;
        keyboard.OnText(c.text, 0);
        std::vector<int32_t> characters;
        for (const KeyEvent& event : Drain(keyboard.characterRing))
            characters.push_back(event.character);
        EXPECT_EQ(characters, c.characters) << c.text;
    }
}

TEST(MouseState, MovesAndButtonsFillTheirRings)
{
    MouseState mouse;
    EXPECT_FLOAT_EQ(mouse.rawX, -1.0f);
    // The transform changes its arguments in place and affects only the scaled pair: raw x stays
    // 100 while scaled x becomes 50.
    mouse.coordinateTransform = [](float& x, float& y) {
        x *= 0.5f;
        y *= 0.5f;
    };
    mouse.OnMove(100.0f, 40.0f, 7);
    ASSERT_NE(mouse.moveRing.Oldest(), nullptr);
    const MouseEvent& move = *mouse.moveRing.Oldest();
    // Moves carry kind -1, whereas button events carry the button's number.
    EXPECT_EQ(move.kind, -1);
    EXPECT_FLOAT_EQ(move.rawX, 100.0f);
    EXPECT_FLOAT_EQ(move.scaledX, 50.0f);
    EXPECT_FLOAT_EQ(move.scaledY, 20.0f);
    EXPECT_EQ(move.time, 7u);

    mouse.OnButtonDown(2, 9);
    // Buttons 3 and -1 are out of range and write nothing, so one unread event remains.
    mouse.OnButtonDown(3, 9);
    mouse.OnButtonDown(-1, 9);
    EXPECT_EQ(mouse.buttonHeld[2], 1);
    EXPECT_EQ(mouse.buttonRing.UnreadCount(), 1u);
    EXPECT_EQ(mouse.buttonRing.Oldest()->kind, 2);
    // OnButtonDown was given no position here; the event takes that of the last move.
    EXPECT_FLOAT_EQ(mouse.buttonRing.Oldest()->scaledX, 50.0f);
    mouse.OnButtonUp(2);
    EXPECT_EQ(mouse.buttonHeld[2], 0);

    mouse.OnWheel(1.5f);
    mouse.OnWheel(-0.5f);
    EXPECT_FLOAT_EQ(mouse.wheelTotal, 1.0f);
    mouse.ClearRings();
    EXPECT_TRUE(mouse.moveRing.Empty());
    EXPECT_TRUE(mouse.buttonRing.Empty());
}

TEST(ControllerState, IndicesOutsideTheTablesAreIgnored)
{
    ControllerState controller;
    // 16, 4 and 2 are the first indices past the buttons, axes and hats; the calls further down
    // use the last valid ones, 15, 3 and 1.
    controller.OnButton(16, 1);
    controller.OnButton(-1, 1);
    controller.OnButton(1000, 1);
    controller.OnAxis(4, 123);
    controller.OnAxis(-3, 123);
    controller.OnHat(2, 1);
    EXPECT_EQ(controller.buttonsHeld, 0);
    EXPECT_TRUE(controller.buttonRing.Empty());
    EXPECT_EQ(controller.axes, (std::array<int16_t, 4> {}));
    EXPECT_EQ(controller.hats, (std::array<uint8_t, 2> {}));

    controller.OnButton(15, 1);
    // A second press of a held button writes another event but is not counted again, so a single
    // release brings the count back to 0.
    controller.OnButton(15, 1);
    controller.OnAxis(3, -200);
    controller.OnHat(1, 8);
    EXPECT_EQ(controller.buttonsHeld, 1);
    EXPECT_EQ(controller.buttons[15], 1);
    EXPECT_EQ(controller.buttonRing.UnreadCount(), 2u);
    EXPECT_EQ(controller.axes[3], -200);
    EXPECT_EQ(controller.hats[1], 8);
    controller.OnButton(15, 0);
    EXPECT_EQ(controller.buttonsHeld, 0);
}

}
}
