#pragma once

#include "core/String.h"
#include "net/IsaacCipher.h"
#include "settings/ClientSettingsBlock.h"

#include <array>
#include <cstdint>

namespace hvn {

class PacketBuffer;

// The hardware figures the login reports about the machine, filled at start-up by the probe.
struct MachineInfo {
    uint8_t value1 = 0;
    uint32_t value2 = 0;
    uint16_t value3 = 0;
    uint32_t memoryMegabytes = 0;
    String text1;
    String glRenderer;
    String text3;
    String glVersion;
    uint8_t month = 0;
    uint16_t year = 0;
    String cpuVendor;
    String cpuBrand;
    uint8_t physicalProcessors = 0;
    uint8_t logicalProcessors = 0;
    uint32_t value7 = 0;
    uint32_t value8 = 0;
    uint32_t value9 = 0;
    uint32_t cpuSignature = 0;
    String text7;
    String text8;
};

// Appends the machine-information block (version 9). Main thread.
void WriteMachineInfo(PacketBuffer& out, const MachineInfo& info);

// What the login bodies say about this client besides the credentials: display, install,
// client parameters and the archive index words. The owner fills it before a login starts.
struct LoginDetails {
    static constexpr size_t kArchiveWords = 43;

    uint8_t displayMode = 2;
    uint16_t windowWidth = 0;
    uint16_t windowHeight = 0;
    uint8_t graphicsOption = 0;
    std::array<uint8_t, 24> installId {};
    String parameter10;
    int32_t parameter7 = 0;
    // The client settings block, written by the application before every login and after
    // every settings change. It holds zero bytes: it is kept and copied as bytes only.
    ClientSettingsBlock graphicsSettings {};
    MachineInfo machine;
    uint32_t changeCount = 0;
    int32_t parameter18 = 0;
    int32_t parameter34 = 0;
    int32_t parameter51 = 0;
    int32_t parameter52 = 0;
    String parameter32;
    String parameter19;
    uint8_t parameter23 = 0;
    uint8_t clientId = 10;
    int32_t parameter28 = 0;
    String parameter29;
    int32_t environment = 0;
    uint8_t gameId = 0;
    uint8_t languageId = 0;
    // 1 when the endpoint list has no assigned world or it differs from the game endpoint's.
    bool worldDiffers = true;
    int16_t lobbyWorldId = -1;
    std::array<uint32_t, kArchiveWords> archiveWords {};

    // 2 for client id 7, 3 for client id 8, else 0.
    [[nodiscard]] uint8_t ClientIdMarker() const { return clientId == 7 ? 2 : clientId == 8 ? 3 : 0; }
};

// The five bytes that carry a one-time authenticator code or a remembered one: a 6-character
// decimal code goes as marker (1 trusted, 3 not), the value in 24 bits and a zero byte; else a
// remembered value as 0 and 32 bits; else 2 and four zeros. Main thread.
void WriteAuthenticatorField(PacketBuffer& out, const String& code, bool trust, bool rememberedPresent,
                             uint32_t rememberedValue);

// Enciphers with the seeds, in place, the whole 8-byte blocks from start to the end of what
// the buffer holds; the last 0-7 bytes stay clear. Main thread.
void EncryptTail(PacketBuffer& out, const IsaacSeed& seeds, size_t start);

// The session login's tail grows by seven zero bytes before its whole blocks are enciphered,
// so all of its data travels enciphered and the padding never carries stale bytes.
void PadAndEncryptTail(PacketBuffer& out, const IsaacSeed& seeds, size_t start);

} // namespace hvn
