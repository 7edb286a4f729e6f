#pragma once

#include "ui/ObjectSprites.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace hvn {

class ObjectSpriteHost;
class ObjectSpriteSlot;

// The item icons the interface components ask for, drawn by object-sprite slots over a host: one
// slot per icon being made (item, count, outline mode and colour, appearance), kept while it
// answers Pending so its models stay requested, and let go once it answers Ready or NotFound.
// Icons already in the atlas are answered from it without a draw. Newly drawn icons are handed
// to the application's icon registry by RegisterIcon.
//
// Main thread only.
class ObjectSpriteService final : public ObjectSprites {
public:
    using IconRegistry = std::function<void(int64_t key)>;

    // The host outlives the service; `registry` may be empty.
    ObjectSpriteService(ObjectSpriteHost& host, IconRegistry registry);
    ~ObjectSpriteService();
    ObjectSpriteService(const ObjectSpriteService&) = delete;
    ObjectSpriteService& operator=(const ObjectSpriteService&) = delete;

    [[nodiscard]] IconResult Request(const IconRequest& request) override;
    void RegisterIcon(int64_t key) override;

    // Icons still being made.
    [[nodiscard]] size_t PendingCount() const { return m_slots.size(); }

private:
    using SlotKey = std::tuple<int32_t, int32_t, uint8_t, uint32_t, bool>;

    ObjectSpriteHost& m_host;
    IconRegistry m_registry;
    std::map<SlotKey, std::unique_ptr<ObjectSpriteSlot>> m_slots;
};

} // namespace hvn
