/*
 * Loads the image fixtures found under the directory KILN_IMAGE_FIXTURES. FixturePath builds the
 * path for both readers: ReadManifest parses a text list line by line, and ReadFixture returns a
 * file's raw bytes, which ReadExpected cuts into images. A file that cannot be opened gives an
 * empty result and no error, so callers see an empty list.
 */
#pragma once
// Reads the image fixtures of tools/image_fixtures.py: the files and the expected pictures (PAM
// images with a "# margins L T R B" line).

#include "support/TreePaths.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hvn::test {

struct ExpectedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> margins;
    std::vector<uint8_t> pixels;
};

struct FixtureLine {
    std::string name;
    bool ok = false;
    int32_t frames = -1; // sprites only: images expected in the list, -1 for "as it was"
};

inline std::string FixturePath(const std::string& file)
{
    return std::string(KILN_IMAGE_FIXTURES) + "/" + file;
}

inline std::vector<uint8_t> ReadFixture(const std::string& file)
{
    std::ifstream in(FixturePath(file), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<FixtureLine> ReadManifest(const std::string& file)
{
    std::vector<FixtureLine> lines;
    std::ifstream in(FixturePath(file));
    std::string name;
    std::string verdict;
    // Tokens are split at whitespace, and an incomplete last pair ends the loop without adding an
    // entry. Any verdict other than "ok" counts as false.
    while (in >> name >> verdict) {
        FixtureLine line {name, verdict == "ok", -1};
        if (file == "sprites.txt")
            in >> line.frames;
        lines.push_back(line);
    }
    return lines;
}

// Every PAM image of the file, in order.
inline std::vector<ExpectedImage> ReadExpected(const std::string& file)
{
    std::vector<uint8_t> bytes = ReadFixture(file);
    std::vector<ExpectedImage> images;
    size_t at = 0;
    while (at < bytes.size()) {
        ExpectedImage image;
        for (;;) {
            size_t end = at;
            while (end < bytes.size() && bytes[end] != '\n')
                ++end;
            std::string line(bytes.begin() + long(at), bytes.begin() + long(end));
            // Steps past the newline, so after ENDHDR this is the first pixel byte.
            at = end + 1;
            std::istringstream words(line);
            std::string key;
            words >> key;
            // The word after # is dropped unchecked, then numbers are taken up to the first word
            // that is not one: "# margins 1 2 3 4" gives {1, 2, 3, 4}. Without such a line the
            // margins stay empty.
            if (key == "#") {
                std::string what;
                words >> what;
                int32_t value = 0;
                while (words >> value)
                    image.margins.push_back(value);
            } else if (key == "WIDTH") {
                words >> image.width;
            } else if (key == "HEIGHT") {
                words >> image.height;
            } else if (key == "ENDHDR" || at >= bytes.size()) {
                break;
            }
        }
        // Four bytes per pixel: a 3 by 2 image takes 24 bytes, and the next header starts right
        // behind them.
        size_t count = size_t(image.width) * size_t(image.height) * 4;
        image.pixels.assign(bytes.begin() + long(at), bytes.begin() + long(at + count));
        at += count;
        images.push_back(std::move(image));
    }
    return images;
}

} // namespace hvn::test
