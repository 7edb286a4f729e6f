#pragma once

#include <array>
#include <cstdint>

namespace hvn {

class ShaderEffectRegistry;

// Wanted on/off states by 8-bit feature id, visited in ascending id order. Scenes and sprites
// carry one. A plain value; any thread.
class EffectOverrideMap {
public:
    void Set(uint8_t id, bool on)
    {
        m_present[id / 64] |= Bit(id);
        if (on)
            m_on[id / 64] |= Bit(id);
        else
            m_on[id / 64] &= ~Bit(id);
    }
    [[nodiscard]] bool Contains(uint8_t id) const { return (m_present[id / 64] & Bit(id)) != 0; }
    [[nodiscard]] bool Wanted(uint8_t id) const { return (m_on[id / 64] & Bit(id)) != 0; }
    [[nodiscard]] bool IsEmpty() const { return (m_present[0] | m_present[1] | m_present[2] | m_present[3]) == 0; }
    void Clear()
    {
        m_present = {};
        m_on = {};
    }
    // Calls visit(id, wanted) for every entry in ascending id order.
    template <typename Visit>
    void ForEach(Visit&& visit) const
    {
        for (uint32_t id = 0; id < 256; ++id) {
            if (Contains(uint8_t(id)))
                visit(uint8_t(id), Wanted(uint8_t(id)));
        }
    }

private:
    [[nodiscard]] static uint64_t Bit(uint8_t id) { return uint64_t(1) << (id % 64); }

    std::array<uint64_t, 4> m_present {};
    std::array<uint64_t, 4> m_on {};
};

// Applies an override map to a registry and remembers the requested states it replaced, so that
// Restore puts them back; the draw code brackets a scene's or sprite's drawing with the two.
// Main thread.
class EffectOverrideScope {
public:
    // Forgets earlier saved states, then for each entry in ascending id order records whether the
    // feature is requested now and switches it to the wanted state.
    void Apply(ShaderEffectRegistry& registry, const EffectOverrideMap& overrides);
    // Switches every recorded feature back in ascending id order and forgets the records.
    void Restore();

    [[nodiscard]] const EffectOverrideMap& Saved() const { return m_saved; }

private:
    ShaderEffectRegistry* m_registry = nullptr;
    EffectOverrideMap m_saved;
};

}
