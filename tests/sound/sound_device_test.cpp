// The alarm player on the machine's real audio output: a short file repeats until it is
// stopped, the beep sounds. Without an audio output these tests say so and are skipped.
#include "app/alarm_sound.h"
#include "tests/sound/sound_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace karvel {
namespace {

using test::RunFor;
using test::WaitUntil;

// Each test gets a fresh player and its own temporary folder, which QTemporaryDir removes when the
// fixture is destroyed.
class AlarmSound : public ::testing::Test {
protected:
    // Writes the bytes to the named file in the temporary folder and returns its path. A failed
    // open is recorded as a test failure, but the path is still returned.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir;
    TAlarmSound sound;
};

// The parameter is a file extension, and it selects which kind of sound file UntilStopped writes
// and plays.
class AlarmSoundRepeats : public AlarmSound, public ::testing::WithParamInterface<const char*> { };

TEST_P(AlarmSoundRepeats, UntilStopped)
{
    if (!TAlarmSound::HasAudioOutput())
        GTEST_SKIP()
            << "no audio output on this machine: the repetition cannot be heard or tested here";
    // "mid" selects the MIDI tune; any other parameter selects the WAV tone.
    const bool midi = QByteArray(GetParam()) == "mid";
    const QString file =
        midi ? Write("alarm.mid", test::MidiTune(200)) : Write("alarm.wav", test::ToneWav(200));
    ASSERT_EQ(sound.Open(file), std::nullopt);
    int ended = 0;
    QObject::connect(&sound, &TAlarmSound::PlayEnded, [&] { ++ended; });
    ASSERT_EQ(sound.Play(), std::nullopt);
    EXPECT_TRUE(sound.IsPlaying());
    // Four completed plays show that the short file keeps restarting by itself. On a timeout, the
    // count reached so far is printed.
    ASSERT_TRUE(WaitUntil([&] { return sound.CompletedPlays() >= 4; }, 20000))
        << sound.CompletedPlays();
    EXPECT_TRUE(sound.IsPlaying());
    // PlayEnded must fire exactly once per completed play, so the signal counter and the player's
    // own count must match.
    EXPECT_EQ(ended, sound.CompletedPlays());
    ASSERT_EQ(sound.Stop(), std::nullopt);
    EXPECT_FALSE(sound.IsPlaying());
    const int atStop = sound.CompletedPlays();
    // Waits a second, so that a play still running after the stop would have time to raise the
    // count.
    RunFor(1000);
    EXPECT_EQ(sound.CompletedPlays(), atStop) << "nothing plays after the stop";
    // The next alarm starts it again.
    ASSERT_EQ(sound.Play(), std::nullopt);
    // Compares against the count at the stop, so the new run must complete at least one more play
    // than before.
    ASSERT_TRUE(WaitUntil([&] { return sound.CompletedPlays() > atStop; }, 20000));
    sound.Stop();
}

// The name generator turns each parameter into the instance's suffix, so the two instances end in
// /wav and /mid.
INSTANTIATE_TEST_SUITE_P(Files, AlarmSoundRepeats, ::testing::Values("wav", "mid"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(AlarmSound, BeepGoesToTheAudioOutput)
{
    if (!TAlarmSound::HasAudioOutput())
        GTEST_SKIP() << "no audio output on this machine: the beep falls back to the terminal bell";
    EXPECT_TRUE(sound.BeepThroughAudio());
    // Gives the beep time to sound before the fixture's player is destroyed.
    RunFor(300);
}

} // namespace
} // namespace karvel
