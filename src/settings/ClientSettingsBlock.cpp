/*
 * Packs the client's current settings into a fixed-size block of bytes and either writes it to a
 * packet buffer or returns it. The settings are first copied into a plain ClientSettingsValues,
 * and BlockOf then lays that out, so all the public functions share one layout and equal values
 * give equal bytes. Fields carry no tags: a byte's position alone tells what it is, so the order
 * of the writes in BlockOf is the format.
 */
#include "settings/ClientSettingsBlock.h"

#include "core/Assertions.h"
#include "core/PacketBuffer.h"
#include "settings/GraphicsSettings.h"

namespace hvn {

// The order of these lines does not matter to the block. A new setting needs a line here as well
// as its own write in BlockOf.
ClientSettingsValues ReadClientSettings(GraphicsSettings& s)
{
    ClientSettingsValues v;
    v.antialiasingQuality = s.AntialiasingQuality().GetValueInt();
    v.bloom = s.Bloom().GetValueInt();
    v.brightness = s.Brightness().GetValueInt();
    v.drawDistance = s.DrawDistance().GetValueInt();
    v.flickeringEffects = s.FlickeringEffects().GetValueInt();
    v.groundBlending = s.GroundBlending().GetValueInt();
    v.groundDecor = s.GroundDecor().GetValueInt();
    v.shadowQuality = s.ShadowQuality().GetValueInt();
    v.removeRoof = s.RemoveRoof().GetValueInt();
    v.texturing = s.Texturing().GetValueInt();
    v.windowMode = s.WindowMode().GetValueInt();
    v.shadows = s.Shadows().GetValueInt();
    v.lightingQuality = s.LightingQuality().GetValueInt();
    v.antialiasingMode = s.AntialiasingMode().GetValueInt();
    v.ambientOcclusion = s.AmbientOcclusion().GetValueInt();
    v.reflections = s.Reflections().GetValueInt();
    v.vSync = s.VSync().GetValueInt();
    v.anisotropicFiltering = s.AnisotropicFiltering().GetValueInt();
    v.volumetricLighting = s.VolumetricLighting().GetValueInt();
    v.maxForegroundFps = s.MaxForegroundFps().GetValueInt();
    v.maxBackgroundFps = s.MaxBackgroundFps().GetValueInt();
    v.gameRenderScale = s.GameRenderScale().GetValueInt();
    v.interfaceScale = s.InterfaceScale().GetValueInt();
    v.customCursors = s.CustomCursors().GetValueInt();
    v.autoSetup = s.AutoSetup().GetValueInt();
    v.diskCacheSize = s.DiskCacheSize().GetValueInt();
    v.consoleKeyPress = s.ConsoleKeyPress().GetValueInt();
    v.volumeMainEffects = s.VolumeMainEffects().GetValueInt();
    v.volumeBackgroundEffects = s.VolumeBackgroundEffects().GetValueInt();
    v.volumeSpeech = s.VolumeSpeech().GetValueInt();
    v.volumeMainMusic = s.VolumeMainMusic().GetValueInt();
    v.volumeLoginMusic = s.VolumeLoginMusic().GetValueInt();
    return v;
}

namespace {

// The block's bytes, written straight into place: the block is built as often as the settings
// change and before every login, and nothing in it can run past its fixed size.
ClientSettingsBlock BlockOf(const ClientSettingsValues& v)
{
    ClientSettingsBlock block;
    // Both helpers advance this one offset, so each call's place in the sequence decides where its
    // value lands.
    size_t at = 0;
    // The constant bytes stand for settings this client does not have; the servers expect the
    // values a client without them sends. Byte fields keep a value's low 8 bits.
    auto byte = [&block, &at](int32_t value) { block[at++] = uint8_t(uint32_t(value) & 0xFF); };
    // High byte first: 300 is written as 1 and 44, where a byte field would keep only the 44.
    // Values above 65,535 lose their upper bits.
    auto wide = [&block, &at](int32_t value) {
        block[at++] = uint8_t((uint32_t(value) >> 8) & 0xFF);
        block[at++] = uint8_t(uint32_t(value) & 0xFF);
    };
    byte(38);
    byte(1);
    byte(0);
    byte(v.antialiasingQuality);
    byte(v.bloom);
    byte(v.brightness);
    byte(5);
    byte(v.drawDistance);
    byte(v.flickeringEffects);
    byte(1);
    byte(v.groundBlending);
    byte(v.groundDecor);
    byte(2);
    byte(1);
    byte(2);
    byte(v.shadowQuality);
    byte(3);
    byte(0);
    byte(2);
    byte(v.removeRoof);
    byte(1);
    byte(1);
    byte(0);
    byte(v.texturing);
    byte(1);
    byte(0);
    byte(1);
    byte(v.windowMode);
    byte(v.shadows);
    byte(v.lightingQuality);
    byte(v.antialiasingMode);
    byte(v.ambientOcclusion);
    byte(v.reflections);
    byte(v.vSync);
    byte(v.anisotropicFiltering);
    byte(v.volumetricLighting);
    // These four take two bytes each and fill offsets 36 to 43; moving one shifts everything after
    // it.
    wide(v.maxForegroundFps);
    wide(v.maxBackgroundFps);
    wide(v.gameRenderScale);
    wide(v.interfaceScale);
    byte(v.customCursors);
    byte(v.autoSetup);
    byte(4);
    byte(0);
    byte(0);
    byte(0);
    byte(v.diskCacheSize);
    byte(v.consoleKeyPress);
    byte(v.volumeMainEffects);
    byte(v.volumeBackgroundEffects);
    byte(v.volumeSpeech);
    byte(v.volumeMainMusic);
    byte(v.volumeLoginMusic);
    byte(1);
    // The writes add up to 36 single bytes, four two-byte values and 14 more bytes, 58 in all.
    // Adding or removing a field means changing the block's size with it, or this check fails.
    KILN_VERIFY(at == block.size());
    return block;
}

} // namespace

PacketBuffer& WriteClientSettingsBlock(PacketBuffer& out, const ClientSettingsValues& v)
{
    // The block is complete before the buffer is touched.
    const ClientSettingsBlock block = BlockOf(v);
    // Every byte is written next, so the area need not be zeroed first.
    out.ResizeUninitialised(kClientSettingsBlockSize);
    out.WriteBytes(block.data(), block.size());
    return out;
}

PacketBuffer& WriteClientSettingsBlock(PacketBuffer& buffer, GraphicsSettings& settings)
{
    // The settings are read at the time of the call, so a later change needs a new block.
    return WriteClientSettingsBlock(buffer, ReadClientSettings(settings));
}

ClientSettingsBlock MakeClientSettingsBlock(GraphicsSettings& settings)
{
    return BlockOf(ReadClientSettings(settings));
}

} // namespace hvn
