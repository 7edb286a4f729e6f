#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace hvn {

// The process-wide map from SDL keycodes to client key codes. Built once by the first user; the
// key-up path may insert rows that translate to 0. Main thread only.
class KeyTranslationTable {
public:
    // The keycode the event pump reports for the key left of 1, whatever the layout makes of it.
    static constexpr int32_t kConsoleKeycode = 7331;

    // The table, built on first use.
    static KeyTranslationTable& Instance();

    // The client key code of an SDL keycode, or 0 when it has no row.
    [[nodiscard]] int32_t Translate(int32_t sdlKeycode) const;
    // The row of the keycode, inserted with client key code 0 when absent.
    int32_t& FindOrInsert(int32_t sdlKeycode);
    [[nodiscard]] size_t Size() const { return m_rows.size(); }

    // Fills the rows; done by Instance.
    void Build();

private:
    std::unordered_map<int32_t, int32_t> m_rows;
};

}
