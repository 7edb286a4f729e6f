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

// A ticket registry that numbers each group's tickets from 1 and writes what happens into a log.
class RecordingTickets : public EffectTicketRegistry {
public:
    int32_t CurrentGroup() const override { return currentGroup; }
    void Acquire(EffectTicket& ticket, int32_t group) override
    {
        ticket.done = false;
        if (group == 0)
            return;
        ticket.group = group;
        ticket.index = m_next[group]++ + 1;
        log.push_back("acquire " + std::to_string(group) + ":" + std::to_string(ticket.index));
    }
    void ReleaseAndClear(EffectTicket& ticket) override
    {
        if (ticket.group != 0)
            log.push_back("release " + std::to_string(ticket.group) + ":" + std::to_string(ticket.index));
        ticket.index = -1;
        ticket.group = 0;
    }

    int32_t currentGroup = 0;
    std::vector<std::string> log;

private:
    std::map<int32_t, int32_t> m_next;
};

} // namespace hvn::test
