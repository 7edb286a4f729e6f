#pragma once
// Reads the reference vectors that tools/protocol_reference.py writes at build time: one record
// per line, a tag and whitespace-separated fields ("-" stands for an empty hex field).

#include "support/TreePaths.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kiln_test {

inline std::vector<std::vector<std::string>> ReadVectors(const char* file, const std::string& tag)
{
    std::vector<std::vector<std::string>> records;
    std::ifstream in(std::string(KILN_PROTOCOL_VECTORS) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string word;
        words >> word;
        if (word != tag)
            continue;
        while (words >> word)
            fields.push_back(word);
        records.push_back(fields);
    }
    return records;
}

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    if (hex == "-")
        return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline uint32_t Word(const std::string& hex)
{
    return uint32_t(std::stoul(hex, nullptr, 16));
}

} // namespace kiln_test
