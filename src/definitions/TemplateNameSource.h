#pragma once

#include "definitions/NameSearch.h"

#include <functional>

namespace hvn {

class DualSourceCache;

// The phrase names the scripts search: the text templates of the registry's two record sources.
// A template's name is its pieces joined by "...", and a template whose record says so is kept
// out of searches. The cache is asked for each time, since the registry makes it while its
// managers are made and drops it on a reset; without one there is nothing to search.
//
// Main thread only (the cache is).
class TemplateNameSource : public NameSearchSource {
public:
    using CacheLookup = std::function<DualSourceCache*()>;

    explicit TemplateNameSource(CacheLookup cache)
        : m_cache(std::move(cache))
    {
    }

    [[nodiscard]] int32_t FirstCount() const override;
    [[nodiscard]] int32_t SecondCount() const override;
    [[nodiscard]] bool Describe(int32_t id, String& name, bool& searchable) override;

private:
    [[nodiscard]] DualSourceCache* Cache() const { return m_cache ? m_cache() : nullptr; }

    CacheLookup m_cache;
};

} // namespace hvn
