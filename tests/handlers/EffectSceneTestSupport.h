#pragma once

#include "handlers/EffectScene.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hvn::test {

// A scene tree that keeps every node it ever made, with its parent, its owner and how often it
// was removed, so that a test sees a node removed twice or never.
class RecordingTree : public EffectNodeTree {
public:
    struct Node {
        SceneNodeId parent = kNoSceneNode;
        const void* owner = nullptr;
        int removals = 0;
    };

    SceneNodeId AddChild(SceneNodeId parent) override
    {
        if (refuseNodes)
            return kNoSceneNode;
        SceneNodeId id = m_nextId++;
        nodes[id].parent = parent;
        return id;
    }
    void SetOwner(SceneNodeId node, const void* entity) override
    {
        ASSERT_TRUE(nodes.contains(node)) << "owner set on a node the tree never made: " << node;
        nodes[node].owner = entity;
    }
    void Remove(SceneNodeId node) override
    {
        ASSERT_TRUE(nodes.contains(node)) << "removed a node the tree never made: " << node;
        ++nodes[node].removals;
    }

    // Every node not removed exactly once, with its count.
    [[nodiscard]] std::vector<std::string> Misremoved() const
    {
        std::vector<std::string> wrong;
        for (const auto& [id, node] : nodes) {
            if (node.removals != 1)
                wrong.push_back(std::to_string(id) + " removed " + std::to_string(node.removals) + "x");
        }
        return wrong;
    }
    [[nodiscard]] size_t LiveCount() const
    {
        size_t live = 0;
        for (const auto& entry : nodes)
            live += entry.second.removals == 0 ? 1 : 0;
        return live;
    }

    std::map<SceneNodeId, Node> nodes;
    bool refuseNodes = false;

private:
    // The parents the tests use stay below this.
    SceneNodeId m_nextId = 1000;
};

} // namespace hvn::test
