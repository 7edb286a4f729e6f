#pragma once
// The Ogg Vorbis fixtures built by tools/sound_fixtures.py: each sound's file, oggdec's decoding of
// it, the synthesised samples, and the file cut into pieces at packet-ending page boundaries.

#include "support/TreePaths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hvn::test {

struct SoundPiece {
    size_t offset;
    size_t length;
    uint32_t packets;
};

struct SoundFixture {
    std::string name;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t referenceFrames = 0;
    size_t fileBytes = 0;
    std::vector<double> frequencies;
    std::vector<SoundPiece> pieces;

    [[nodiscard]] std::string Path(const char* extension) const
    {
        return std::string(KILN_SOUND_FIXTURES) + "/" + name + extension;
    }
};

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    // One read of the size found first: a byte-wise stream copy takes seconds for the long disk
    // files of the audio device under the thread sanitiser, and such a file keeps growing.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// Interleaved 16-bit little-endian samples of a raw file, or of a WAV file's data after its
// 44-byte header.
inline std::vector<int16_t> ReadSigned16(const std::string& path, size_t skipBytes = 0)
{
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<int16_t> samples;
    samples.reserve(bytes.size() / 2);
    for (size_t i = skipBytes; i + 1 < bytes.size(); i += 2)
        samples.push_back(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8)));
    return samples;
}

inline std::vector<SoundFixture> LoadSoundFixtures()
{
    std::ifstream in(std::string(KILN_SOUND_FIXTURES) + "/manifest.txt");
    std::vector<SoundFixture> sounds;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        SoundFixture sound;
        if (!(words >> sound.name >> sound.channels >> sound.rate >> sound.referenceFrames >> sound.fileBytes))
            continue;
        std::string word;
        while (words >> word && word != "|")
            sound.frequencies.push_back(std::stod(word));
        while (words >> word) {
            SoundPiece piece{};
            if (std::sscanf(word.c_str(), "%zu:%zu:%u", &piece.offset, &piece.length, &piece.packets) == 3)
                sound.pieces.push_back(piece);
        }
        sounds.push_back(sound);
    }
    return sounds;
}

// Frequency of a signal from its zero crossings.
inline double ZeroCrossingFrequency(const std::vector<float>& samples, uint32_t rate)
{
    size_t crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return samples.empty() ? 0.0 : double(crossings) / 2.0 * rate / double(samples.size());
}

inline double Rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

} // namespace hvn::test
