#pragma once

#include <cstdint>

namespace hvn {

// One sub-interface open inside a component of another interface, held by the manager's
// open-interface table under the parent component's uid. Kinds bound to a world target override
// CheckTarget to close themselves once their target is gone.
//
// Main thread only.
class InterfaceLink {
public:
    enum State : int32_t { Open = 0, Opening = 1, Closed = 2 };
    // The link type the script operation gives its links; type 0 is modal.
    static constexpr int32_t kModal = 0;
    static constexpr int32_t kByScript = 3;

    InterfaceLink(int32_t interfaceId, uint32_t parentUid, int32_t type, bool openedByScript)
        : interfaceId(interfaceId),
          parentUid(parentUid),
          type(type),
          openedByScript(openedByScript ? 1 : 0)
    {
    }
    virtual ~InterfaceLink() = default;
    InterfaceLink(const InterfaceLink&) = delete;
    InterfaceLink& operator=(const InterfaceLink&) = delete;

    [[nodiscard]] virtual bool CheckTarget() { return true; }

    int32_t state = Opening;
    int32_t interfaceId;
    // Its high 16 bits are the interface id of the interface the link is open in.
    uint32_t parentUid;
    int32_t type;
    uint8_t openedByScript;
};

} // namespace hvn
