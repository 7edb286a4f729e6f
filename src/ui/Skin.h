#pragma once

#include "core/SharedPtr.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hvn {

// The hash of a skin key name: h = h * 31 + byte over the name's bytes taken as signed, wrapping
// in 32 bits.
// Scripts that ask for a key by name at run time use the same hash. Any thread.
[[nodiscard]] int32_t SkinKeyHash(std::string_view name);

// The skin keys readers address by index; the first key of each ten-key sprite group (sprite,
// edge.horizontal, edge.vertical, edge.left, edge.top, edge.right, edge.bottom, enabletiling,
// rgb, alpha) is named here.
namespace SkinKey {
inline constexpr int32_t kCount = 157;
inline constexpr int32_t kButtonTintRgb = 0;
inline constexpr int32_t kButtonSprite = 12;
inline constexpr int32_t kCheckSprite = 24;
inline constexpr int32_t kListButtonSprite = 38;
inline constexpr int32_t kListEntryHeight = 47;
inline constexpr int32_t kListHeaderSprite = 54;
inline constexpr int32_t kListBodySprite = 64;
inline constexpr int32_t kListScrollbarButtonSprite = 74;
inline constexpr int32_t kListScrollbarBackgroundSprite = 84;
inline constexpr int32_t kListScrollbarHandleSprite = 94;
inline constexpr int32_t kInputSprite = 115;
inline constexpr int32_t kInputScrollbarButtonSprite = 125;
inline constexpr int32_t kInputScrollbarBackgroundSprite = 135;
inline constexpr int32_t kInputScrollbarHandleSprite = 145;
inline constexpr int32_t kPanelSpacing = 155;
inline constexpr int32_t kGridSpacing = 156;

// Offsets inside a sprite group.
inline constexpr int32_t kGroupEdgeHorizontal = 1;
inline constexpr int32_t kGroupEdgeVertical = 2;
inline constexpr int32_t kGroupEdgeLeft = 3;
inline constexpr int32_t kGroupEdgeTop = 4;
inline constexpr int32_t kGroupEdgeRight = 5;
inline constexpr int32_t kGroupEdgeBottom = 6;
inline constexpr int32_t kGroupTiling = 7;
inline constexpr int32_t kGroupRgb = 8;
inline constexpr int32_t kGroupAlpha = 9;

// The key name of an index; empty for an index outside the table.
[[nodiscard]] std::string_view Name(int32_t index);
// The hash of an index's name, computed once before main; 0 (and nothing found) outside.
[[nodiscard]] int32_t Hash(int32_t index);
} // namespace SkinKey

// A set of values by key hash, with an optional parent that supplies the keys it lacks. A child
// holds its parent weakly: a parent that is gone ends the chain.
//
// Main thread only (the parent lock is an atomic count).
class Skin {
public:
    struct Entry {
        uint32_t key = 0;
        int32_t value = 0;
    };
    struct Found {
        const Skin* skin = nullptr;
        const int32_t* value = nullptr;
    };

    // The entries are sorted by key; a key given twice keeps its last value.
    Skin(int32_t id, int32_t parentId, std::vector<Entry> entries);
    ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    [[nodiscard]] int32_t Id() const { return m_id; }
    [[nodiscard]] int32_t ParentId() const { return m_parentId; }
    void SetParent(const SharedPtr<Skin>& parent) { m_parent = parent; }

    // The value of a key hash here or, with followParent, in the nearest ancestor holding it.
    // A chain longer than the number of live skins must loop: it is reported and answers
    // nothing.
    [[nodiscard]] Found Find(uint32_t keyHash, bool followParent) const;
    // By key index; an index outside the table answers nothing.
    [[nodiscard]] Found FindIndex(int32_t index, bool followParent) const;
    [[nodiscard]] std::optional<int32_t> Value(int32_t index, bool followParent) const;
    // The low byte of the value (edges, flags, alignment).
    [[nodiscard]] std::optional<uint8_t> Byte(int32_t index, bool followParent) const;

    [[nodiscard]] static int32_t LiveCount();

private:
    [[nodiscard]] const int32_t* FindHere(uint32_t keyHash) const;

    int32_t m_id;
    int32_t m_parentId;
    std::vector<Entry> m_entries;
    WeakPtr<Skin> m_parent;
};

// Skins by id, sorted; Link points every skin at its parent. Main thread only.
class SkinRegistry {
public:
    void Add(const SharedPtr<Skin>& skin);
    // Sets each skin's parent from its parent id (missing parents leave the link empty).
    void Link();
    [[nodiscard]] SharedPtr<Skin> Get(int32_t id) const;
    [[nodiscard]] size_t Size() const { return m_skins.size(); }

private:
    std::vector<SharedPtr<Skin>> m_skins;
};

} // namespace hvn
