/*
 * Forward declarations of the audio types, so that a header which only points to them or names
 * them in a signature compiles without their definitions; creating one or calling its members
 * still needs the full type.
 */
#pragma once

namespace hvn {

struct AudioOutputConfig;
struct SampleFormat;
struct FramesResult;
struct ConsumedResult;
struct StreamInput;
class AudioEngine;
class AudioManager;
class AudioVoice;
class AudioVoicePool;
class ListenerCamera;
class Sound;
class SoundArchive;
class SoundCache;
class StoreSoundArchive;
class VolumeOptionSource;
struct StreamedSoundHeader;
struct WholeSoundHeader;
class DecoderSlot;
class DeviceRingBuffers;
class Mixer;
class MixerChannel;
class MixerGroup;
class MixerThread;
class MixerWorker;
class ResultSink;
class SampleBuffer;
class SampleBufferReader;
class SampleSource;
class SdlAudioOutput;
class StreamMessage;
class StreamMessagePool;
class VorbisStream;

} // namespace hvn
