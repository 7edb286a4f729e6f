#pragma once

namespace hvn {

struct AudioOutputConfig;
struct SampleFormat;
class AudioEngine;
class DecoderSlot;
class Mixer;
class MixerChannel;
class MixerGroup;
class MixerWorker;
class ResultSink;
class SampleBuffer;
class SampleBufferReader;
class SampleSource;

} // namespace hvn
