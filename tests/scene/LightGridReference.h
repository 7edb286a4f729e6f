/*
 * Reads a JSON description and a binary grid image from one directory and turns each described
 * light into a scene node with a light entity on it, keeping the expected image and hash beside
 * them for comparison. Load fills everything in file order and Release takes the nodes down again.
 * The nodes are plain pointers that the lights were built on, so Release is needed after a failed
 * Load too, once lights have been made.
 */
#pragma once
// The lights of tools/world/light_grid.py as point-light entities, with the grid image and hash
// the model computed for them.

#include "core/HeapShared.h"
#include "scene/PointLight.h"
#include "scene/PointLightGrid.h"
#include "scene/SceneNode.h"

#include <json/json.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn::test {

struct LightGridReference {
    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<PointLightEntity>> lights;
    std::vector<GridTileOffset> offsets;
    size_t own = 0;
    std::vector<uint8_t> image;
    std::string hash;

    // False when the files are missing or malformed.
    bool Load(const std::string& dir)
    {
        std::ifstream in(dir + "/light-grid.json");
        Json::Value reference;
        Json::CharReaderBuilder builder;
        std::string errors;
        if (!Json::parseFromStream(builder, in, &reference, &errors) || !reference.isObject())
            return false;
        std::ifstream bin(dir + "/light-grid.bin", std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
        // Read before the loop, which needs it to tell which lights carry an offset.
        own = reference["own"].asUInt();
        hash = reference["hash"].asString();
        for (const Json::Value& l : reference["lights"]) {
            nodes.push_back(AllocateSceneNode(0));
            auto light = MakeHeapShared<PointLightEntity>(nodes.back(), SceneRef());
            // Links the node back to its light, so each can be reached from the other.
            nodes.back()->owner = light.Get();
            const Json::Value& w = l["world"];
            nodes.back()->SetLocalPosition(Vector3f {w[0].asFloat(), w[1].asFloat(), w[2].asFloat()});
            PointLightRecord& record = light->record;
            record.x = l["x"].asFloat();
            record.z = l["z"].asFloat();
            record.footprintSize = l["size"].asInt();
            // Takes at most 21 rows; with fewer in the file, the remaining rows keep their initial
            // value.
            for (Json::ArrayIndex row = 0; row < l["rows"].size() && row < 21; ++row)
                record.footprintRows[row] = l["rows"][row].asUInt();
            record.level = l["level"].asInt();
            record.extendsBelow = uint8_t(l["below"].asInt());
            record.extendsAbove = uint8_t(l["above"].asInt());
            record.falloff = l["falloff"].asFloat();
            record.wrap = l["wrap"].asFloat();
            light->radius = l["radius"].asUInt();
            light->colour = l["colour"].asUInt();
            light->shadowSlot = l["shadow"].asInt();
            lights.push_back(light);
            // The first own lights have no offset. With own at 2, the third light supplies
            // offsets[0], so offsets[i] belongs to lights[own + i].
            if (lights.size() > own)
                offsets.push_back({l["offset"][0].asInt(), l["offset"][1].asInt()});
        }
        // A missing image file reads as empty and fails here, after the lights were built.
        return image.size() == PointLightGridLayout::kBytes;
    }

    // Gives the nodes back; the lights go first.
    void Release()
    {
        lights.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        nodes.clear();
    }
};

} // namespace hvn::test
