#pragma once

// The fixed 58-byte block in which the client tells the game servers its graphics and sound
// settings: the login bodies carry it, and the game is sent it again after every settings change.

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

class GraphicsSettings;
class PacketBuffer;

inline constexpr size_t kClientSettingsBlockSize = 58;
// The block as the login details keep it: raw bytes, never a C string (it holds zero bytes).
using ClientSettingsBlock = std::array<uint8_t, kClientSettingsBlockSize>;

// The option values the block reports, one per option. A byte field sends a value's low 8 bits,
// a 16-bit field its low 16 bits big-endian.
struct ClientSettingsValues {
    int32_t antialiasingQuality = 0;
    int32_t bloom = 0;
    int32_t brightness = 0;
    int32_t drawDistance = 0;
    int32_t flickeringEffects = 0;
    int32_t groundBlending = 0;
    int32_t groundDecor = 0;
    int32_t shadowQuality = 0;
    int32_t removeRoof = 0;
    int32_t texturing = 0;
    int32_t windowMode = 0;
    int32_t shadows = 0;
    int32_t lightingQuality = 0;
    int32_t antialiasingMode = 0;
    int32_t ambientOcclusion = 0;
    int32_t reflections = 0;
    int32_t vSync = 0;
    int32_t anisotropicFiltering = 0;
    int32_t volumetricLighting = 0;
    int32_t maxForegroundFps = 0;
    int32_t maxBackgroundFps = 0;
    int32_t gameRenderScale = 0;
    int32_t interfaceScale = 0;
    int32_t customCursors = 0;
    int32_t autoSetup = 0;
    int32_t diskCacheSize = 0;
    int32_t consoleKeyPress = 0;
    int32_t volumeMainEffects = 0;
    int32_t volumeBackgroundEffects = 0;
    int32_t volumeSpeech = 0;
    int32_t volumeMainMusic = 0;
    int32_t volumeLoginMusic = 0;
};

// The current value of every option the block reports. Main thread only.
[[nodiscard]] ClientSettingsValues ReadClientSettings(GraphicsSettings& settings);

// Makes the buffer a 58-byte area, writes the block from its start and answers the
// buffer. The caller writes the length byte (58) in its own message, then the block. Any thread.
PacketBuffer& WriteClientSettingsBlock(PacketBuffer& buffer, const ClientSettingsValues& values);
// The block of the settings' current values. Main thread only.
PacketBuffer& WriteClientSettingsBlock(PacketBuffer& buffer, GraphicsSettings& settings);
// The same block as the bytes the login details keep. Main thread only.
[[nodiscard]] ClientSettingsBlock MakeClientSettingsBlock(GraphicsSettings& settings);

} // namespace hvn
