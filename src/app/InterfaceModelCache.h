#pragma once

#include "app/StartupHolders.h"
#include "core/ByteArray.h"
#include "core/SharedPtr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// The models that interface model components share, kept by the interface model cache holder:
// the ids asked for and their built data, the one being built now, and per cached model a group
// of five shared references (the model and what it was built from). A reset forgets the lists
// and the current model; the slot groups go only when everything is released, so a reset between
// interfaces keeps what the next one will likely ask for again. Main thread only.
class InterfaceModelCache final : public HeldObject {
public:
    static constexpr size_t kSlotsPerGroup = 5;
    using SlotGroup = std::array<HeldRef, kSlotsPerGroup>;
    enum class Release : uint8_t { Lists, All };

    InterfaceModelCache() = default;
    InterfaceModelCache(const InterfaceModelCache&) = delete;
    InterfaceModelCache& operator=(const InterfaceModelCache&) = delete;
    ~InterfaceModelCache() override { Reset(Release::All); }

    // Frees the lists and arrays (their storage too), sets the current index to -1 and drops the
    // current model and data; with Release::All also every reference of the slot groups.
    void Reset(Release release);

    // The model ids asked for since the last reset, in order.
    std::vector<int32_t> requestedIds;
    // The bytes of the model being built.
    ByteArray buildData;
    // Position in requestedIds of the model being built; -1 when none is.
    int32_t currentIndex = -1;
    HeldRef currentModel;
    HeldRef currentData;
    std::vector<SlotGroup> slotGroups;
};

} // namespace hvn
