#pragma once

#include <cstdint>

namespace hvn {

// The option menu's built-in texts of one language (UTF-8).
struct MiniMenuTexts {
    const char* chooseOption;
    const char* faceHere;
    const char* cancel;
    const char* separator;
    const char* moreOptions;
    const char* continueText;
    const char* level;
    const char* self;
    const char* attack;
    const char* examine;
    const char* skill;
    const char* walkHere;
};

// Language ids 0 English, 1 German, 2 French, 3 Portuguese, 6 Spanish; 4 and 5 are empty; any
// other id reads English.
[[nodiscard]] const MiniMenuTexts& MiniMenuTextsFor(int32_t language);

} // namespace hvn
