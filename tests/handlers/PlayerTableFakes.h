#pragma once

// Stand-ins the player-table tests share: a highlight context with no local player or scene,
// and the appearance definitions tools/server_messages.py's player bodies assume.

#include "login/PlayerHighlight.h"
#include "scene/AppearanceBody.h"

#include <cstdint>
#include <vector>

namespace kiln_test {

class NoHighlightContext final : public hvn::HighlightContext {
public:
    const hvn::LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const hvn::PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const hvn::HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }

    hvn::HighlightStyleTable styles;
};

// Body slots of kinds 0, 1, 0, 0, 0 and worn object 7.
class PythonBodyDefinitions final : public hvn::AppearanceDefinitions {
public:
    PythonBodyDefinitions()
    {
        object.bodyByte = 2;
        object.recolours = {100, 101, 102};
        object.retextures = {200};
    }
    const std::vector<int32_t>& BodySlotKinds() const override { return kinds; }
    const std::vector<int32_t>* PaletteCounts(int32_t) const override { return nullptr; }
    const hvn::BodyObjectDefinition* FindBodyObject(int32_t id) const override { return id == 7 ? &object : nullptr; }
    bool HasTransform(int32_t) const override { return false; }

    std::vector<int32_t> kinds {0, 1, 0, 0, 0};
    hvn::BodyObjectDefinition object;
};

} // namespace kiln_test
