/*
 * Pins down which key number each SDL key code translates to, and that codes without a row give 0.
 * Both tests only read the one shared table, so their order does not matter. The expected numbers
 * are written out by hand rather than taken from the table, so a changed row shows up as a
 * failure.
 */
#include "vars/KeyTranslationTable.h"

#include <SDL_keycode.h>
#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(KeyTranslationTable, EveryRowTranslates)
{
    // Several codes may share a key number, so a number cannot be turned back into one code:
    // SDLK_1 and SDLK_KP_1 both give 16, Return and keypad Enter 84, Delete and keypad period 101.
    // The numbers also have gaps, as from 13 to 16. Note that -1 is an ordinary key code here and
    // translates to 59, so it cannot stand for "no key".
    struct Row {
        int32_t keycode;
        int32_t key;
    } rows[] = {
        {SDLK_F1, 1},           {SDLK_F2, 2},          {SDLK_F3, 3},           {SDLK_F4, 4},
        {SDLK_F5, 5},           {SDLK_F6, 6},          {SDLK_F7, 7},           {SDLK_F8, 8},
        {SDLK_F9, 9},           {SDLK_F10, 10},        {SDLK_F11, 11},         {SDLK_F12, 12},
        {SDLK_ESCAPE, 13},
        {SDLK_1, 16},           {SDLK_2, 17},          {SDLK_3, 18},           {SDLK_4, 19},
        {SDLK_5, 20},           {SDLK_6, 21},          {SDLK_7, 22},           {SDLK_8, 23},
        {SDLK_9, 24},           {SDLK_0, 25},
        {SDLK_KP_1, 16},        {SDLK_KP_2, 17},       {SDLK_KP_3, 18},        {SDLK_KP_4, 19},
        {SDLK_KP_5, 20},        {SDLK_KP_6, 21},       {SDLK_KP_7, 22},        {SDLK_KP_8, 23},
        {SDLK_KP_9, 24},        {SDLK_KP_0, 25},
        {SDLK_MINUS, 26},       {SDLK_EQUALS, 27},     {7331, 28},
        {SDLK_q, 32},           {SDLK_w, 33},          {SDLK_e, 34},           {SDLK_r, 35},
        {SDLK_t, 36},           {SDLK_y, 37},          {SDLK_u, 38},           {SDLK_i, 39},
        {SDLK_o, 40},           {SDLK_p, 41},          {SDLK_LEFTBRACKET, 42}, {SDLK_RIGHTBRACKET, 43},
        {SDLK_a, 48},           {SDLK_s, 49},          {SDLK_d, 50},           {SDLK_f, 51},
        {SDLK_g, 52},           {SDLK_h, 53},          {SDLK_j, 54},           {SDLK_k, 55},
        {SDLK_l, 56},           {SDLK_SEMICOLON, 57},  {SDLK_QUOTE, 58},       {-1, 59},
        {SDLK_z, 64},           {SDLK_x, 65},          {SDLK_c, 66},           {SDLK_v, 67},
        {SDLK_b, 68},           {SDLK_n, 69},          {SDLK_m, 70},           {SDLK_COMMA, 71},
        {SDLK_PERIOD, 72},      {SDLK_SLASH, 73},      {SDLK_BACKSLASH, 74},
        {SDLK_TAB, 80},         {SDLK_LSHIFT, 81},     {SDLK_LCTRL, 82},       {SDLK_SPACE, 83},
        {SDLK_RETURN, 84},      {SDLK_KP_ENTER, 84},   {SDLK_BACKSPACE, 85},   {SDLK_LALT, 86},
        {SDLK_KP_PLUS, 87},     {SDLK_KP_MINUS, 88},   {SDLK_KP_MULTIPLY, 89}, {SDLK_KP_DIVIDE, 90},
        {SDLK_CLEAR, 91},
        {SDLK_LEFT, 96},        {SDLK_RIGHT, 97},      {SDLK_UP, 98},          {SDLK_DOWN, 99},
        {SDLK_INSERT, 100},     {SDLK_DELETE, 101},    {SDLK_KP_PERIOD, 101},  {SDLK_HOME, 102},
        {SDLK_END, 103},        {SDLK_PAGEUP, 104},    {SDLK_PAGEDOWN, 105},
    };
    const KeyTranslationTable& table = KeyTranslationTable::Instance();
    for (const Row& row : rows)
        EXPECT_EQ(table.Translate(row.keycode), row.key) << "keycode " << row.keycode;
    // Counts the list above, not the table itself; adding or dropping an expected row means
    // changing this number too.
    EXPECT_EQ(std::size(rows), 95u);
}

TEST(KeyTranslationTable, KeysWithoutARowTranslateToZero)
{
    const KeyTranslationTable& table = KeyTranslationTable::Instance();
    // The casts give all elements one type, without which the braced list could not be deduced.
    // Left shift, ctrl and alt do have rows; their right-hand partners do not.
    for (int32_t keycode : {int32_t(SDLK_RSHIFT), int32_t(SDLK_RCTRL), int32_t(SDLK_RALT), int32_t(SDLK_LGUI),
                            int32_t(SDLK_BACKQUOTE), int32_t(SDLK_F13), 0})
        EXPECT_EQ(table.Translate(keycode), 0) << keycode;
}

}
}
