/*
 * Answers capability probes from plain tables, so that probing code can be run against an invented
 * driver without a GL context. A test builds one with Make, adjusts the public tables if it needs
 * to and passes it on as a ProbeDriver. Names and indices without an entry are reported as absent,
 * and uploads or formats not listed are refused.
 */
#pragma once

#include "gl/ProbeDriver.h"

#include <GL/glew.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace hvn::test {

// A GL implementation made of tables: the strings, integers and extensions it answers and the
// compressed uploads and framebuffer formats it accepts.
class FakeProbeDriver final : public ProbeDriver {
public:
    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, std::vector<int32_t>> integers;
    std::vector<std::string> extensions;
    // Accepted uploads: {format, image size, sub-image size}.
    std::set<std::tuple<uint32_t, int32_t, int32_t>> acceptedUploads;
    std::set<int32_t> renderableFormats;
    // Grows by one entry per query, accepted or not, so a test can check which formats were asked
    // for and in what order.
    std::vector<int32_t> renderableQueries;

    // A driver of the given version and texts; the indexed extension list from GL 3 on.
    static FakeProbeDriver Make(int32_t major, int32_t minor, std::string renderer, std::string vendor,
                                std::string glsl, std::vector<std::string> extensionList)
    {
        FakeProbeDriver driver;
        // Version and extensions are stored in both their text and integer forms, whichever
        // version is given, so either way of asking gets the same answer.
        driver.integers[GL_MAJOR_VERSION] = {major};
        driver.integers[GL_MINOR_VERSION] = {minor};
        driver.strings[GL_VERSION] = std::to_string(major) + "." + std::to_string(minor) + " Fake";
        driver.strings[GL_RENDERER] = std::move(renderer);
        driver.strings[GL_VENDOR] = std::move(vendor);
        driver.strings[GL_SHADING_LANGUAGE_VERSION] = std::move(glsl);
        driver.extensions = std::move(extensionList);
        std::string joined;
        for (const auto& name : driver.extensions)
            joined += (joined.empty() ? "" : " ") + name;
        driver.strings[GL_EXTENSIONS] = joined;
        driver.integers[GL_NUM_EXTENSIONS] = {static_cast<int32_t>(driver.extensions.size())};
        return driver;
    }

    std::optional<std::string> GetString(uint32_t name) override
    {
        auto it = strings.find(name);
        if (it == strings.end())
            return std::nullopt;
        return it->second;
    }

    // An unknown name leaves the caller's values as they were, and a short entry fills only the
    // front of them.
    void GetIntegers(uint32_t name, int32_t* values, int32_t count) override
    {
        auto it = integers.find(name);
        if (it == integers.end())
            return;
        for (int32_t i = 0; i < count && i < static_cast<int32_t>(it->second.size()); ++i)
            values[i] = it->second[static_cast<size_t>(i)];
    }

    float GetFloat(uint32_t name) override { return name == GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT ? 16.0f : 0.0f; }

    std::optional<std::string> GetExtension(uint32_t index) override
    {
        if (index >= extensions.size())
            return std::nullopt;
        return extensions[index];
    }

    bool TryCompressedUpload(uint32_t format, int32_t, int32_t, int32_t imageSize, int32_t subImageSize) override
    {
        // The full image must be listed with a sub-image size of 0 before a sub-image is
        // considered. Accepting {format, 16, 8} therefore takes two entries: {format, 16, 0} and
        // {format, 16, 8}.
        if (!acceptedUploads.count({format, imageSize, 0}))
            return false;
        return subImageSize == 0 || acceptedUploads.count({format, imageSize, subImageSize}) > 0;
    }

    bool TryRenderableFormat(int32_t textureFormatId) override
    {
        renderableQueries.push_back(textureFormatId);
        return renderableFormats.count(textureFormatId) > 0;
    }
};

}
