#pragma once

#include "settings/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace hvn {

class BenchmarkResults;
class OptionEffectSet;
class OptionRenderer;

// What client scripts and the options screen reach of any option through the option table: the
// value as a signed 32-bit integer, whatever the option's own value type. Main thread only.
class GraphicsOptionBase {
public:
    virtual ~GraphicsOptionBase() = default;

    [[nodiscard]] virtual bool IsAvailable(OptionRenderer& renderer) const = 0;
    [[nodiscard]] virtual bool IsInRangeInt(int32_t value) const = 0;
    [[nodiscard]] virtual int32_t GetValueInt() const = 0;
    virtual void SetValueInt(int32_t value, OptionRenderer& renderer, OptionEffectSet& effects) = 0;
    [[nodiscard]] virtual std::string GetName() const = 0;

    // Turns an option's settings key into the key of its remembered ceiling.
    static std::string& AppendMaxLowerSuffix(std::string& key) { return key.append("_MaxLower"); }
};

// One player-changeable setting: a bounded integer with a saved name, a default, a remembered
// ceiling for automatic lowering, two optional change listeners and hooks through which the
// concrete option applies itself, recommends a level or vetoes a change. T is a 32-bit integer;
// unsigned options compare and clamp unsigned. Main thread only.
template<typename T>
class GraphicsOption : public GraphicsOptionBase {
    static_assert(std::is_integral_v<T> && sizeof(T) == 4);

public:
    using Listener = std::function<void(const T& newValue, const T& oldValue)>;

    GraphicsOption(SettingsStore* store, const char* name, T min, T max)
        : m_store(store)
        , m_name(name)
        , m_min(min)
        , m_max(max)
        , m_maxLower(max)
    {
    }
    GraphicsOption(const GraphicsOption&) = delete;
    GraphicsOption& operator=(const GraphicsOption&) = delete;

    bool IsAvailable(OptionRenderer&) const override { return m_min != m_max; }
    [[nodiscard]] virtual bool IsInRange(T v) const { return m_min <= v && v <= m_max; }
    [[nodiscard]] virtual T GetValue() const { return m_value; }
    virtual void SetValue(T v, OptionRenderer& renderer, OptionEffectSet& effects) { Set(v, renderer, effects, false); }
    std::string GetName() const override { return m_name; }
    [[nodiscard]] virtual T GetDefault() const { return m_max; }
    virtual T StepUp(OptionRenderer& renderer, OptionEffectSet& effects)
    {
        Set(m_value == m_max ? m_min : static_cast<T>(m_value + 1), renderer, effects, false);
        return m_value;
    }
    // Asks for 0, not one below: from any value above the minimum the option drops to 0 clamped
    // into the range, and from the minimum it wraps to the maximum.
    virtual T StepDown(OptionRenderer& renderer, OptionEffectSet& effects)
    {
        Set(m_value == m_min ? m_max : T { 0 }, renderer, effects, false);
        return m_value;
    }
    [[nodiscard]] virtual T GetRecommended(const BenchmarkResults&) const { return m_value; }

    bool IsInRangeInt(int32_t v) const override { return IsInRange(static_cast<T>(v)); }
    int32_t GetValueInt() const override { return static_cast<int32_t>(GetValue()); }
    void SetValueInt(int32_t v, OptionRenderer& renderer, OptionEffectSet& effects) override
    {
        SetValue(static_cast<T>(v), renderer, effects);
    }

    // The only way a value changes at run time: clamps, skips an unchanged value unless forced,
    // asks CanChange with the unclamped request, then notifies.
    void Set(T requested, OptionRenderer& renderer, OptionEffectSet& effects, bool force = false)
    {
        T clamped = Clamp(requested);
        if (!force && m_value == clamped)
            return;
        if (!CanChange(requested))
            return;
        T old = m_value;
        m_value = clamped;
        Commit(renderer, effects, old);
    }

    // The notification half of Set, for a value the caller has already stored.
    void Commit(OptionRenderer& renderer, OptionEffectSet& effects, T old)
    {
        if (m_preListener)
            m_preListener(m_value, old);
        Apply(renderer, effects, old);
        if (m_postListener)
            m_postListener(m_value, old);
        if (!m_preListener && !m_postListener)
            m_pendingOld = old;
        else
            m_pendingOld.reset();
    }

    // Reads the option from its store; the ceiling is read even when stored values are ignored.
    // Every load notifies, also when the value did not change.
    void Load(bool ignoreStored, OptionRenderer& renderer, OptionEffectSet& effects)
    {
        T candidate = GetDefault();
        int32_t stored = 0;
        if (!ignoreStored && m_store->GetInt(m_name, stored))
            candidate = static_cast<T>(stored);
        int32_t ceiling = 0;
        m_maxLower = m_store->GetInt(CeilingKey(), ceiling) ? static_cast<T>(ceiling) : m_max;
        if (CanChange(candidate)) {
            T old = m_value;
            m_value = Clamp(candidate);
            Commit(renderer, effects, old);
        }
        LoadExtra();
    }

    void Save()
    {
        (void)m_store->SetInt(m_name, static_cast<int64_t>(m_value));
        (void)m_store->SetInt(CeilingKey(), static_cast<int64_t>(m_maxLower));
        SaveExtra();
    }

    // A listener replaces both earlier ones; a change made while none was installed is then
    // reported to it once as (current value, old value of the latest change).
    void InstallPreListener(Listener listener)
    {
        m_preListener = std::move(listener);
        m_postListener = nullptr;
        ReportPending();
    }
    void InstallPostListener(Listener listener)
    {
        m_postListener = std::move(listener);
        m_preListener = nullptr;
        ReportPending();
    }

    [[nodiscard]] T Min() const { return m_min; }
    [[nodiscard]] T Max() const { return m_max; }
    [[nodiscard]] T MaxLower() const { return m_maxLower; }
    void SetMaxLower(T ceiling) { m_maxLower = ceiling; }
    [[nodiscard]] std::optional<T> PendingOld() const { return m_pendingOld; }
    [[nodiscard]] T Clamp(T v) const { return v < m_min ? m_min : (v > m_max ? m_max : v); }
    [[nodiscard]] std::string CeilingKey() const
    {
        std::string key(m_name);
        return AppendMaxLowerSuffix(key);
    }

    // Construction only: the device's limits lower the maximum; the ceiling keeps the maximum
    // the option was built with until a load or the hardware setup sets it.
    void LimitMax(T max) { m_max = max; }
    // Takes a value with no notification and no Apply (the in-effect copy of a saved option).
    void CopyValueSilently(T v) { m_value = v; }

protected:
    virtual void Apply(OptionRenderer&, OptionEffectSet&, T /*old*/) { }
    [[nodiscard]] virtual bool CanChange(T /*requested*/) const { return true; }
    virtual void SaveExtra() { }
    virtual void LoadExtra() { }

    [[nodiscard]] SettingsStore& Store() const { return *m_store; }

    SettingsStore* m_store;
    const char* m_name;
    T m_value = 0;
    T m_min;
    T m_max;
    T m_maxLower;
    Listener m_preListener;
    Listener m_postListener;
    std::optional<T> m_pendingOld;

private:
    void ReportPending()
    {
        if (!m_pendingOld)
            return;
        T old = *m_pendingOld;
        m_pendingOld.reset();
        if (m_preListener)
            m_preListener(m_value, old);
        if (m_postListener)
            m_postListener(m_value, old);
    }
};

}
