// Sound files to PCM, the repetition of a sound, the beep tone and the alarm decision,
// none of which needs an audio output.
#include "app/sound_alarm.h"
#include "app/sound_beep.h"
#include "app/sound_midi.h"
#include "app/sound_stream.h"
#include "app/sound_wav.h"
#include "tests/sound/sound_files.h"

#include <gtest/gtest.h>

#include <mutex>

namespace karvel {
namespace {

using namespace karvel::test;

TEST(Wav, SixteenBitMonoKeepsItsSamples)
{
    // The expected size treats the tone as 2205 frames of 2 bytes, a tenth of a second at 22050 Hz
    // mono.
    const TWavResult wav = ParseWav(ToneWav(100));
    ASSERT_TRUE(wav.pcm) << wav.error.toStdString();
    EXPECT_EQ(wav.pcm->Format().sampleRate(), 22050);
    EXPECT_EQ(wav.pcm->Format().channelCount(), 1);
    EXPECT_EQ(wav.pcm->Format().sampleFormat(), QAudioFormat::Int16);
    EXPECT_EQ(wav.pcm->Data().size(), 2205 * 2);
}

struct FormatCase {
    uint16_t tag;
    uint16_t bits;
    QAudioFormat::SampleFormat format;
    // Bytes per stereo frame after conversion.
    int bytesPerFrameOut;
};

class WavFormats : public ::testing::TestWithParam<FormatCase> { };

TEST_P(WavFormats, EachSampleWidthBecomesAnOutputFormat)
{
    const auto [tag, bits, format, bytesPerFrameOut] = GetParam();
    // 4 frames * 2 channels * bits / 8 bytes; every byte is 0x01, so only the sizes matter.
    const QByteArray data(4 * 2 * bits / 8, '\x01'); // four stereo frames
    const TWavResult wav =
        ParseWav(Riff("WAVE", {{"fmt ", FmtChunk(tag, 2, 8000, bits)}, {"data", data}}));
    ASSERT_TRUE(wav.pcm) << wav.error.toStdString();
    EXPECT_EQ(wav.pcm->Format().sampleFormat(), format);
    EXPECT_EQ(wav.pcm->Data().size(), 4 * bytesPerFrameOut);
}

// 8-bit data stays UInt8 at 2 bytes a stereo frame, 16-bit stays Int16 at 4, 24- and 32-bit
// integers both become Int32 at 8, and tag 3 with 32 bits becomes Float at 8.
INSTANTIATE_TEST_SUITE_P(Widths, WavFormats,
                         ::testing::Values(FormatCase {1, 8, QAudioFormat::UInt8, 2},
                                           FormatCase {1, 16, QAudioFormat::Int16, 4},
                                           FormatCase {1, 24, QAudioFormat::Int32, 8},
                                           FormatCase {1, 32, QAudioFormat::Int32, 8},
                                           FormatCase {3, 32, QAudioFormat::Float, 8}));

TEST(Wav, TwentyFourBitSamplesAreWidenedInPlace)
{
    QByteArray data;
    // One 24-bit little-endian sample: bytes 56 34 12.
    PutLe(data, 0x123456, 3);
    const TWavResult wav =
        ParseWav(Riff("WAVE", {{"fmt ", FmtChunk(1, 1, 8000, 24)}, {"data", data}}));
    ASSERT_TRUE(wav.pcm);
    // The sample is widened to 32 bits with a zero low byte, 00 56 34 12, which shifts its value
    // up by 8 bits.
    EXPECT_EQ(wav.pcm->Data(), QByteArray::fromHex("00563412"));
}

TEST(Wav, BrokenAndUnsupportedFilesAreRefusedWithAText)
{
    // A RIFF header of size 4 with WAVE and no chunks at all.
    EXPECT_FALSE(ParseWav("RIFF\x04\0\0\0WAVE").pcm);
    EXPECT_FALSE(ParseWav(Riff("WAVE", {{"fmt ", FmtChunk(1, 1, 8000, 16)}})).pcm); // no data
    EXPECT_FALSE(
        ParseWav(Riff("WAVE", {{"fmt ", FmtChunk(2, 1, 8000, 4)}, {"data", "ab"}})).pcm); // ADPCM
    // Zero channels.
    EXPECT_FALSE(ParseWav(Riff("WAVE", {{"fmt ", FmtChunk(1, 0, 8000, 16)}, {"data", "ab"}})).pcm);
    // 12-bit samples, refused with an error text.
    const TWavResult wav =
        ParseWav(Riff("WAVE", {{"fmt ", FmtChunk(1, 1, 8000, 12)}, {"data", "ab"}}));
    EXPECT_FALSE(wav.pcm);
    EXPECT_FALSE(wav.error.isEmpty());
}

TEST(Midi, RmiCarriesAStandardMidiFile)
{
    const QByteArray smf = MidiTune();
    // A plain standard MIDI file comes back unchanged and is taken out of an RMI wrapper; an RMID
    // without it, or a WAV, gives an empty result.
    EXPECT_EQ(StandardMidiBytes(smf), smf);
    EXPECT_EQ(StandardMidiBytes(RmiOf(smf)), smf);
    EXPECT_TRUE(StandardMidiBytes(Riff("RMID", {{"LIST", "xx"}})).isEmpty());
    EXPECT_TRUE(StandardMidiBytes(ToneWav(10)).isEmpty());
    EXPECT_FALSE(LooksLikeMidi(ToneWav(10)));
}

// Renders until the end; the samples and their peak.
qint64 RenderAll(TPcmSource& source, int& peak)
{
    // A 16384-byte buffer, which Read may fill only in part.
    std::vector<char> buffer(4096 * 4);
    qint64 total = 0;
    peak = 0;
    // At most 10000 reads; if the source never returns 0, the result is -1, so a source that never
    // ends fails the test instead of hanging it.
    for (int guard = 0; guard < 10000; ++guard) {
        const qint64 n = source.Read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n == 0)
            return total;
        // Samples are read as 16-bit little-endian pairs; i + 1 < n skips a trailing odd byte.
        for (qint64 i = 0; i + 1 < n; i += 2)
            peak = std::max(
                peak, std::abs(static_cast<int>(qFromLittleEndian<int16_t>(buffer.data() + i))));
        total += n;
    }
    return -1;
}

class MidiRender : public ::testing::TestWithParam<bool> { };

TEST_P(MidiRender, PlaysTheTuneToItsEndAndAgainAfterARewind)
{
    // Skipped rather than failed when no soundfont is found.
    if (GeneralMidiSoundfont().isEmpty())
        GTEST_SKIP() << "no General MIDI soundfont installed (fluid-soundfont-gm)";
    const QByteArray file = GetParam() ? RmiOf(MidiTune(300)) : MidiTune(300);
    TMidiSource::TResult midi = TMidiSource::Open(file);
    ASSERT_TRUE(midi.source) << midi.error.toStdString();
    EXPECT_EQ(midi.source->Format().sampleRate(), 44100);
    int peak = 0;
    const qint64 first = RenderAll(*midi.source, peak);
    // 300 ms of stereo 16-bit sound, give or take one rendering block.
    EXPECT_GT(first, 44100 * 4 * 250 / 1000);
    // At 44100 frames of 4 bytes a second, the bounds are 44100 bytes (250 ms) and 105840 bytes
    // (600 ms).
    EXPECT_LT(first, 44100 * 4 * 600 / 1000);
    EXPECT_GT(peak, 500) << "the note is heard";
    midi.source->Rewind();
    int peakAgain = 0;
    // After Rewind, exactly the same number of bytes must come out again.
    EXPECT_EQ(RenderAll(*midi.source, peakAgain), first);
    EXPECT_GT(peakAgain, 500);
}

INSTANTIATE_TEST_SUITE_P(MidAndRmi, MidiRender, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Rmi" : "Mid"; });

TEST(Midi, NotMidiOrNoSoundfontIsAnError)
{
    EXPECT_FALSE(TMidiSource::Open("MThx").source);
    // A soundfont path that does not exist makes Open fail with an error text.
    const TMidiSource::TResult midi = TMidiSource::Open(MidiTune(), "/nonexistent/sf.sf2");
    EXPECT_FALSE(midi.source);
    EXPECT_FALSE(midi.error.isEmpty());
}

TEST(PcmStream, RepeatsWithoutGapUntilRepetitionEnds)
{
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // Six bytes: three 16-bit samples.
    TMemoryPcm source(format, QByteArray("aabbcc", 6));
    TPcmStream stream(source);
    int ends = 0;
    QObject::connect(&stream, &TPcmStream::PlayEnded, [&] { ++ends; });
    stream.Start(true);
    // Asked for 15, the read gives 14, cut at a whole 2-byte sample: the sound twice and one
    // sample more, and each finished pass emits PlayEnded, so ends is 2.
    EXPECT_EQ(stream.read(15), QByteArray("aabbccaabbccaa"));
    EXPECT_EQ(ends, 2);
    stream.SetRepeat(false);
    // With repetition off, the pass under way still finishes with its last 4 bytes, and after that
    // nothing comes.
    EXPECT_EQ(stream.read(100), QByteArray("bbcc"));
    EXPECT_EQ(stream.read(100), QByteArray());
    EXPECT_TRUE(stream.Ended());
    // Three completed plays, counting the last one.
    EXPECT_EQ(stream.CompletedPlays(), 3);
    stream.Start(true); // the next alarm starts it from the beginning
    EXPECT_EQ(stream.read(4), QByteArray("aabb"));
}

TEST(PcmStream, AnEmptySoundEndsInsteadOfSpinning)
{
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    TMemoryPcm source(format, QByteArray());
    TPcmStream stream(source);
    stream.Start(true);
    // An empty source ends at the first read and counts as one completed play instead of looping
    // forever.
    EXPECT_EQ(stream.read(100), QByteArray());
    EXPECT_TRUE(stream.Ended());
    EXPECT_EQ(stream.CompletedPlays(), 1);
}

TEST(Beep, A1400HzToneOf150Ms)
{
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    const QByteArray tone = SineTone(format, kBeepHz, kBeepMs);
    // 44100 * 150 / 1000 = 6615 samples of 2 bytes, 13230 bytes.
    ASSERT_EQ(tone.size(), 44100 * 150 / 1000 * 2);
    int crossings = 0;
    int16_t previous = 0;
    for (qsizetype i = 0; i < tone.size(); i += 2) {
        const int16_t s = qFromLittleEndian<int16_t>(tone.constData() + i);
        // Counts each change of sign; since previous starts at 0, a first negative sample also
        // counts.
        if ((previous < 0) != (s < 0))
            ++crossings;
        previous = s;
    }
    // Two crossings a period: 1400 Hz for 0.15 s gives 420.
    EXPECT_NEAR(crossings, 420, 4);
}

TEST(Beep, FloatStereoHasEqualChannels)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Float);
    const QByteArray tone = SineTone(format, kBeepHz, kBeepMs);
    // 48000 * 150 / 1000 = 7200 frames of two 4-byte floats, 57600 bytes.
    ASSERT_EQ(tone.size(), 48000 * 150 / 1000 * 8);
    const auto* samples = reinterpret_cast<const float*>(tone.constData());
    // Only the first 1000 frames are compared.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(samples[2 * i], samples[2 * i + 1]);
}

// The player as the alarm sees it; records calls and whether the lock was held.
class RecordingPlayer : public TAlarmPlayer {
public:
    explicit RecordingPlayer(std::mutex& cs) : cs_(cs) { }
    bool IsPlaying() const override { return playing; }
    std::optional<QString> Play() override
    {
        ++plays;
        // try_lock fails if the caller holds cs during Play; if it succeeds, the mutex is unlocked
        // at once so the state stays as it was.
        lockedDuringPlay = !cs_.try_lock();
        if (!lockedDuringPlay)
            cs_.unlock();
        // A set error becomes Play's result, and playing stays false.
        if (error)
            return error;
        playing = true;
        return std::nullopt;
    }
    void Beep() override { ++beeps; }

    bool playing = false;
    int plays = 0;
    int beeps = 0;
    bool lockedDuringPlay = false;
    std::optional<QString> error;

private:
    std::mutex& cs_;
};

// The options and player state to set up, then the beeps, plays, button and error expected from
// them.
struct AlarmCase {
    bool soundStop;
    bool soundMode;
    bool alreadyPlaying;
    bool playFails;
    int beeps;
    int plays;
    bool buttonShown;
    bool error;
};

class StopAlarm : public ::testing::TestWithParam<AlarmCase> { };

TEST_P(StopAlarm, SoundsAsTheOptionsSay)
{
    const AlarmCase c = GetParam();
    std::mutex cs;
    RecordingPlayer player(cs);
    player.playing = c.alreadyPlaying;
    if (c.playFails)
        player.error = QStringLiteral("no device open");
    bool shown = false;
    // The last argument is what SoundStopAlarm calls to show the button; shown records whether it
    // was called.
    const auto error =
        SoundStopAlarm(TAlarmOptions {c.soundStop, c.soundMode}, cs, player, [&] { shown = true; });
    EXPECT_EQ(player.beeps, c.beeps);
    EXPECT_EQ(player.plays, c.plays);
    EXPECT_EQ(shown, c.buttonShown);
    EXPECT_EQ(error.has_value(), c.error);
    // The lock state is known only when Play was called.
    if (c.plays > 0) {
        EXPECT_TRUE(player.lockedDuringPlay);
    }
    // SoundStopAlarm must have released cs on every path.
    EXPECT_TRUE(cs.try_lock()) << "the lock is left";
    cs.unlock();
}

// With soundStop off nothing sounds; with it on, soundMode true beeps once, while false plays the
// file and shows the button unless a sound already plays, and a failing play returns an error and
// shows no button.
INSTANTIATE_TEST_SUITE_P(
    Options, StopAlarm,
    ::testing::Values(AlarmCase {false, true, false, false, 0, 0, false, false}, // alarm off
                      AlarmCase {false, false, false, false, 0, 0, false, false}, // alarm off
                      AlarmCase {true, true, false, false, 1, 0, false, false}, // beeper
                      AlarmCase {true, false, false, false, 0, 1, true, false}, // file starts
                      AlarmCase {true, false, true, false, 0, 0, false, false}, // already playing
                      AlarmCase {true, false, false, true, 0, 1, false, true})); // player error

} // namespace
} // namespace karvel
