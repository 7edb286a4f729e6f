#pragma once

#include "definitions/DefinitionCache.h"
#include "definitions/DefinitionTypeManager.h"
#include "definitions/LruDefinitionCache.h"
#include "definitions/PagedDefinitionCache.h"
#include "definitions/PreloadedDefinitionTable.h"

#include <cstdint>
#include <memory>

namespace hvn {

// The manager of one definition class: the type manager plus the one cache that serves the type,
// of the kind the caller asks for (a paged cache takes its blocks from blockPool, the main
// thread's pool of 4128-byte buckets when null). The cache operations forward to it; Get is called on Cache()
// directly. A manager without a cache (a kind this build does not make) forwards nothing: Load
// answers NotFound and IsLoaded false, so a registry never waits for it.
//
// OnLoaded decides whether a freshly decoded definition is accepted (the default: Ready);
// OnLoadComplete runs once when a loading cache has everything. Front ends override them.
//
// Main thread only.
template <typename T>
class TypedDefinitionManager : public DefinitionTypeManager {
public:
    TypedDefinitionManager(DefinitionCacheKind kind, RecordSource* source, ArchiveHandle* archive,
                           const DefinitionTypeDescriptor* descriptor, uint32_t capacity,
                           const uint32_t* language = nullptr, BucketPool* blockPool = nullptr)
        : DefinitionTypeManager(source, archive, descriptor, language)
    {
        switch (kind) {
        case DefinitionCacheKind::Lru:
            m_cache = std::make_unique<LruDefinitionCache<T>>(this, capacity);
            break;
        case DefinitionCacheKind::Paged:
            m_cache = std::make_unique<PagedDefinitionCache<T>>(this, blockPool);
            break;
        case DefinitionCacheKind::Preloaded:
            m_cache = std::make_unique<PreloadedDefinitionTable<T>>(this);
            break;
        default:
            break;
        }
    }

    void SetCapacity(uint32_t entries) override
    {
        if (m_cache)
            m_cache->SetCapacity(entries);
    }
    [[nodiscard]] ArchiveStatus Load() override { return m_cache ? m_cache->Load() : ArchiveStatus::NotFound; }
    // The definitions, then every resource cache of the front end.
    void Clear() override
    {
        if (m_cache)
            m_cache->Clear();
        FrontEnd().ClearResources();
    }
    void AgeOut(uint32_t maxAge) override
    {
        if (m_cache)
            m_cache->AgeOut(maxAge);
        FrontEnd().AgeResources(maxAge);
    }
    [[nodiscard]] bool IsLoaded() const override { return m_cache && m_cache->IsLoaded(); }
    [[nodiscard]] uint32_t LoadProgress() const override { return m_cache ? m_cache->LoadProgress() : 0; }

    [[nodiscard]] virtual ArchiveStatus OnLoaded(SharedRef<T>&) { return ArchiveStatus::Ready; }
    virtual void OnLoadComplete() {}

    // Null when the kind made no cache.
    [[nodiscard]] DefinitionCache<T>* Cache() const { return m_cache.get(); }

    // The definition of id through the cache: the empty reference with NotFound when there is no cache.
    [[nodiscard]] const SharedRef<T>* Get(int32_t id, ArchiveStatus* status) const
    {
        if (m_cache)
            return m_cache->Get(id, status);
        if (status != nullptr)
            *status = ArchiveStatus::NotFound;
        return &EmptyDefinitionRef<T>();
    }

private:
    std::unique_ptr<DefinitionCache<T>> m_cache;
};

} // namespace hvn
