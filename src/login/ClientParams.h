#pragma once

#include "core/String.h"
#include "login/LaunchTables.h"

#include <array>
#include <cstdint>

namespace hvn {

// How the value text of one numbered client parameter is read.
enum class ClientParamKind : uint8_t {
    Flag,        // true exactly for the text "true"
    Integer,     // strtol base 10, kept as a signed 32-bit value
    Text,        // the text unchanged
    Game,        // integer, selects an entry of the game table
    Environment, // integer, selects an entry of the environment table
    Language,    // integer, selects an entry of the language table
};

// The 57 numbered client parameters with their typed values, and the switches that the launch
// arguments carry besides them. Filled by ParseLaunchArguments from the command line and again
// from the client configuration page.
//
// Main thread only.
class ClientParams {
public:
    static constexpr int kFirstId = 1;
    static constexpr int kLastId = 57;

    // Parameters with a meaning of their own in the shell and the login.
    static constexpr int kGame = 5;
    static constexpr int kLanguage = 6;
    static constexpr int kEnvironment = 25;
    static constexpr int kRequiredNumber = 27;
    static constexpr int kServerAddress = 35;

    ClientParams() = default;

    [[nodiscard]] static ClientParamKind KindOf(int id);
    [[nodiscard]] static bool IsValidId(int id) { return id >= kFirstId && id <= kLastId; }

    // Typed reads. Asking for a value of another kind, or of an id outside 1 to 57, answers the
    // kind's empty value (false, 0, the empty text).
    [[nodiscard]] bool GetFlag(int id) const;
    [[nodiscard]] int32_t GetInt(int id) const;
    [[nodiscard]] const String& GetText(int id) const;

    // Table entries of parameters 5, 25 and 6: null until a parse has set them.
    [[nodiscard]] const GameRecord* Game() const { return m_game; }
    [[nodiscard]] const int32_t* Environment() const { return m_environment; }
    [[nodiscard]] const LocaleRecord* Language() const { return m_language; }

    // Sets a parameter from its value text according to its kind.
    void SetFromText(int id, const String& text);
    // Replaces a text parameter (the login stores the display name it receives).
    void SetText(int id, String text);

    uint64_t launcherId = 0;
    bool instanceLockingOff = false;
    bool secure = false;
    bool complete = false;

private:
    struct Value {
        bool flag = false;
        int32_t integer = 0;
        String text;
    };

    std::array<Value, kLastId + 1> m_values {};
    const GameRecord* m_game = nullptr;
    const int32_t* m_environment = nullptr;
    const LocaleRecord* m_language = nullptr;
};

} // namespace hvn
