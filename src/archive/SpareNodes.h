#pragma once

// Node handles of associative containers kept for reuse: a container whose elements come and go
// at a steady rate then takes no heap block per element.

#include <cstddef>
#include <utility>
#include <vector>

namespace hvn {

// Keeps a node taken out of a container for a later insertion, while fewer than `limit` are kept.
template <typename Node> void KeepSpareNode(std::vector<Node>& spares, Node&& node, size_t limit)
{
    if (!node.empty() && spares.size() < limit)
        spares.push_back(std::move(node));
}

// Inserts the key and its value into a map (which must not hold the key) through a kept node
// when there is one.
template <typename Map>
void InsertThroughSpare(Map& map, std::vector<typename Map::node_type>& spares, const typename Map::key_type& key,
                        const typename Map::mapped_type& mapped)
{
    if (spares.empty()) {
        map.emplace(key, mapped);
        return;
    }
    typename Map::node_type node = std::move(spares.back());
    spares.pop_back();
    node.key() = key;
    node.mapped() = mapped;
    map.insert(std::move(node));
}

// The same for a set.
template <typename Set>
void InsertValueThroughSpare(Set& set, std::vector<typename Set::node_type>& spares, const typename Set::value_type& value)
{
    if (spares.empty()) {
        set.insert(value);
        return;
    }
    typename Set::node_type node = std::move(spares.back());
    spares.pop_back();
    node.value() = value;
    set.insert(std::move(node));
}

} // namespace hvn
