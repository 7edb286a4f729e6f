// Sounds served by the archive stand-in (tools/archive_server.py) over the builder's archives 14
// and 40, read by the real archive store, played by the audio manager into SDL's disk driver and
// measured in the written file by python3.

#include "audio/AudioManager.h"
#include "audio/Sound.h"
#include "audio/SoundArchive.h"
#include "audio/engine/MixerWorker.h"

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "core/ThreadRegistry.h"

#include "AudioTestSupport.h"
#include "audio/engine/SoundFixtures.h"
#include "core/ProcessOutput.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace hvn {
namespace {

constexpr float kOrigin[3] = {0, 0, 0};
constexpr uint32_t kDeviceRate = 44100;

std::string TreePath(const std::string& name) { return std::string(KILN_SOUND_ARCHIVES) + "/" + name; }

struct PackedSound {
    int32_t id = 0;
    std::string kind;
    std::string name;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t frames = 0;
    double frequency = 0;
    double amplitude = 0;
    uint32_t parts = 0;
};

PackedSound FindPacked(int32_t id, const std::string& kind)
{
    std::ifstream in(TreePath("sounds.txt"));
    PackedSound s;
    while (in >> s.id >> s.kind >> s.name >> s.channels >> s.rate >> s.frames >> s.frequency >> s.amplitude >> s.parts) {
        if (s.id == id && s.kind == kind)
            return s;
    }
    return {};
}

// Peak and RMS of one channel of the disk file, from `skip` frames on for `frames`, by python3.
struct Measure {
    double peak = 0;
    double rms = 0;
};

Measure MeasureFile(const std::string& path, int channel, size_t skip, size_t frames)
{
    std::ostringstream command;
    command << "python3 " << hvn::test::SourceDir() << "/tools/sound_fixtures.py measure " << path << " 2 " << channel << " "
            << skip << " " << frames;
    std::vector<std::string> lines = test::RunCommandLines(command.str());
    Measure m;
    if (lines.size() == 1) {
        std::istringstream words(lines[0]);
        words >> m.peak >> m.rms;
    }
    return m;
}

// The first frame of the file with sound in it.
size_t FirstSoundingFrame(const std::vector<int16_t>& samples)
{
    size_t first = 0;
    while (first < samples.size() && std::abs(samples[first]) < 300)
        ++first;
    return first / 2;
}

// The longest stretch of frames in [from, to) in which the channel never holds three zero samples
// in a row: the device plays silence whenever the mixer falls behind (a loaded machine), and the
// tone is measured where it played without a break. {first frame, frames}.
std::pair<size_t, size_t> LongestUnbroken(const std::vector<int16_t>& samples, int channel, size_t from, size_t to)
{
    to = std::min(to, samples.size() / 2);
    std::pair<size_t, size_t> best{from, 0};
    size_t start = from;
    size_t zeros = 0;
    for (size_t frame = from; frame < to; ++frame) {
        zeros = samples[frame * 2 + size_t(channel)] == 0 ? zeros + 1 : 0;
        if (zeros >= 3) {
            start = frame + 1;
            continue;
        }
        if (frame + 1 - start > best.second)
            best = {start, frame + 1 - start};
    }
    return best;
}

// The tone's frequency from the median time between upward zero crossings (interpolated): a few
// periods broken by a late device do not move the median.
double MedianPeriodFrequency(const std::vector<int16_t>& samples, int channel, size_t from, size_t frames)
{
    std::vector<double> crossings;
    for (size_t frame = from + 1; frame < from + frames && frame * 2 + 1 < samples.size(); ++frame) {
        const double a = samples[(frame - 1) * 2 + size_t(channel)];
        const double b = samples[frame * 2 + size_t(channel)];
        if (a < 0 && b >= 0)
            crossings.push_back(double(frame - 1) + (b == a ? 0.0 : -a / (b - a)));
    }
    std::vector<double> periods;
    for (size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    if (periods.empty())
        return 0;
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return kDeviceRate / periods[periods.size() / 2];
}

// The last frame of the file with sound in it.
size_t LastSoundingFrame(const std::vector<int16_t>& samples)
{
    size_t last = samples.size();
    while (last > 0 && std::abs(samples[last - 1]) < 300)
        --last;
    return last / 2;
}

class AudioEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path().string() + "/kiln-audio-" + std::to_string(getpid());
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::filesystem::create_directories(home + "/cache");
        ASSERT_TRUE(server.Start("archive_server.py", {"--root", TreePath("sounds"), "--log", home + "/server.log",
                                                       "--lifetime", "120"}));
        tree = std::make_unique<test::ArchiveTreeHarness>(
            home, server.Port(), TreePath("key.txt"), "sounds",
            std::initializer_list<uint32_t> { SoundArchive::kWholeSounds, SoundArchive::kStreamedSounds });
        ASSERT_TRUE(tree->store);
        tree->handles.Find(SoundArchive::kWholeSounds)->requestClass = 1;
        tree->handles.Find(SoundArchive::kStreamedSounds)->requestClass = 1;
        archive = std::make_unique<StoreSoundArchive>(*tree->store, tree->handles);
    }

    void TearDown() override
    {
        managers.clear();
        archive.reset();
        tree.reset();
        server.Stop();
        // The threads of the dropped outputs and the store end and are retired.
        Tick([] { return ThreadRegistry::Instance().RunningCount() == 0; }, 10);
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    // A manager playing into its own disk file.
    AudioManager& MakeManager(const std::string& file)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        AudioManager::Setup setup;
        setup.archive = archive.get();
        setup.volumes = &volumes;
        managers.push_back(std::make_unique<AudioManager>(std::move(setup)));
        return *managers.back();
    }

    // The application's frame: worker results, the store's pump, the audio update.
    bool Tick(const std::function<bool()>& condition, int seconds = 30)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            ThreadRegistry::Instance().DeliverMessages();
            if (tree)
                tree->store->Pump();
            if (AudioManager* manager = AudioManager::Instance())
                manager->Update(0.005f);
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool TickUntilFileHas(const std::string& path, size_t frames)
    {
        return Tick([&] {
            std::error_code error;
            return std::filesystem::file_size(path, error) >= frames * 4 && !error;
        });
    }

    std::string home;
    kiln_test::StandIn server;
    std::unique_ptr<test::ArchiveTreeHarness> tree;
    std::unique_ptr<StoreSoundArchive> archive;
    test::FakeVolumes volumes;
    std::vector<std::unique_ptr<AudioManager>> managers;
};

TEST_F(AudioEndToEnd, ServedSoundsAreHeardAtTheirLevelsAndMissingOnesLoadAgain)
{
    // A whole tone on group 6 at option 255: sample x volume / 255 x 0.375 x 0.7071.
    const PackedSound tone = FindPacked(5, "whole");
    ASSERT_EQ(tone.frequency, 440.0);
    const std::string wholeFile = home + "/whole.raw";
    AudioManager& first = MakeManager(wholeFile);
    ASSERT_TRUE(first.IsConfigured());
    AudioVoice* voice = first.PlaySound(&first, 9, 5, 1, 255, 6, 4, 0, 0, kOrigin, -1, 256, false);
    ASSERT_TRUE(voice);
    AudioVoice::Start(voice);
    ASSERT_TRUE(Tick([&] { return voice->state == AudioVoice::kPlaying; }));

    // A missing id stops its voice; asking again loads again.
    AudioVoice* missing = first.PlaySound(&first, 9, 9, 1, 255, 6, 4, 0, 0, kOrigin, -1, 256, false);
    ASSERT_TRUE(missing);
    std::weak_ptr<Sound> missingSound = missing->sound;
    ASSERT_TRUE(Tick([&] { return missingSound.expired(); }));
    EXPECT_EQ(first.Voices().Count(), 1);
    AudioVoice* again = first.PlaySound(&first, 9, 9, 1, 255, 6, 4, 0, 0, kOrigin, -1, 256, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sound->State(), Sound::kFetching) << "a new load, not a cached failure";
    ASSERT_TRUE(Tick([&] { return first.Voices().Count() == 1; }));

    ASSERT_TRUE(TickUntilFileHas(wholeFile, 2 * kDeviceRate));
    const size_t start = FirstSoundingFrame(test::ReadSigned16(wholeFile));
    ASSERT_TRUE(TickUntilFileHas(wholeFile, start + 2 * kDeviceRate));
    // The device goes on writing: its file is read once and measured as it stood.
    const std::vector<int16_t> whole = test::ReadSigned16(wholeFile);
    const double expectedPeak = tone.amplitude * 0.375 * 0.70710678 * 32767;
    for (int channel = 0; channel < 2; ++channel) {
        auto [from, frames] = LongestUnbroken(whole, channel, start + kDeviceRate / 20, start + 2 * kDeviceRate);
        ASSERT_GE(frames, kDeviceRate / 10) << channel;
        Measure m = MeasureFile(wholeFile, channel, from, std::min<size_t>(frames, kDeviceRate / 2));
        EXPECT_NEAR(m.peak, expectedPeak, expectedPeak * 0.05) << channel;
        EXPECT_NEAR(m.rms, expectedPeak / std::sqrt(2.0), expectedPeak * 0.03) << channel;
        EXPECT_NEAR(MedianPeriodFrequency(whole, channel, from, frames), 440.0, 4.4) << channel;
    }

    // A second manager shuts the first down and plays a streamed track across all its parts.
    const PackedSound track = FindPacked(7, "streamed");
    ASSERT_GE(track.parts, 3u);
    std::weak_ptr<MixerWorker> firstOutput = first.Engine().GetOutput();
    const std::string streamFile = home + "/streamed.raw";
    AudioManager& second = MakeManager(streamFile);
    EXPECT_FALSE(first.IsConfigured());
    EXPECT_TRUE(firstOutput.expired()) << "the first output and its threads are gone";
    ASSERT_TRUE(second.IsConfigured());
    AudioVoice* music = second.PlaySound(&second, 9, 7, 1, 255, 6, 4, 0, 0, kOrigin, -1, 256, true);
    ASSERT_TRUE(music);
    AudioVoice::Start(music);
    ASSERT_TRUE(Tick([&] { return music->state == AudioVoice::kPlaying; }));
    std::shared_ptr<Sound> trackSound = music->sound;
    // Played once: the voice finishes and is recycled when the last part has been heard.
    ASSERT_TRUE(Tick([&] { return second.Voices().Count() == 0; }, 60));
    EXPECT_EQ(trackSound->State(), Sound::kReady);
    EXPECT_EQ(int32_t(trackSound->GetData()->size()), int32_t(track.parts));
    // The voice ends once the mixer has taken its last part; the device's ring buffers still hold
    // up to a few tenths of a second of it, which the file receives only later.
    std::error_code sizeError;
    const size_t framesAtEnd = std::filesystem::file_size(streamFile, sizeError) / 4;
    ASSERT_FALSE(sizeError);
    ASSERT_TRUE(TickUntilFileHas(streamFile, framesAtEnd + kDeviceRate / 2));
    const std::vector<int16_t> streamed = test::ReadSigned16(streamFile);
    const size_t trackStart = FirstSoundingFrame(streamed);
    const size_t trackEnd = LastSoundingFrame(streamed);
    const double seconds = double(track.frames) / track.rate;
    EXPECT_GE(trackEnd - trackStart, size_t((seconds - 0.1) * kDeviceRate)) << "every part was heard";
    const double trackPeak = track.amplitude * 0.375 * 0.70710678 * 32767;
    // Early in part 0, and in the last part (well under a second before the end).
    const std::pair<size_t, size_t> windows[] = {{trackStart + kDeviceRate / 20, trackStart + kDeviceRate},
                                                 {trackEnd - kDeviceRate / 2, trackEnd - kDeviceRate / 20}};
    for (auto [from, to] : windows) {
        auto [at, frames] = LongestUnbroken(streamed, 0, from, to);
        ASSERT_GE(frames, kDeviceRate / 20) << from;
        Measure m = MeasureFile(streamFile, 0, at, std::min<size_t>(frames, kDeviceRate / 4));
        EXPECT_NEAR(m.peak, trackPeak, trackPeak * 0.06) << from;
        EXPECT_NEAR(MedianPeriodFrequency(streamed, 0, at, frames), track.frequency, track.frequency * 0.01) << from;
    }
}

} // namespace
} // namespace hvn
