// The alarm player's answers that need no sound to be heard: files that cannot be opened,
// playing and stopping without a file, playing without an audio output.
#include "app/alarm_sound.h"
#include "tests/sound/sound_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

// Each test gets a fresh player and a temporary folder, which QTemporaryDir removes when the
// fixture is destroyed.
class AlarmSound : public ::testing::Test {
protected:
    // A failed open is recorded as a test failure, but the path is still returned.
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

// A new player has no file open, so Play and Stop each return kNoDeviceOpen instead of nullopt.
TEST_F(AlarmSound, WithoutAnOpenFilePlayAndStopReportNoDeviceOpen)
{
    EXPECT_EQ(sound.Play(), TAlarmSound::kNoDeviceOpen);
    EXPECT_EQ(sound.Stop(), TAlarmSound::kNoDeviceOpen);
    EXPECT_FALSE(sound.IsPlaying());
}

// A good file is opened first, so each bad open must also leave nothing open from before.
TEST_F(AlarmSound, AFileThatCannotBeOpenedLeavesNoFileOpen)
{
    ASSERT_FALSE(sound.Open(Write("a.wav", test::ToneWav(50))).has_value());
    for (const QString& file :
         {QString(), dir.filePath("missing.wav"), Write("text.wav", "not a sound")}) {
        const std::optional<QString> error = sound.Open(file);
        ASSERT_TRUE(error.has_value()) << file.toStdString();
        // The error must carry a message, not just be present.
        EXPECT_FALSE(error->isEmpty());
        EXPECT_FALSE(sound.IsOpen());
        EXPECT_EQ(sound.Play(), TAlarmSound::kNoDeviceOpen);
    }
}

// Runs only on a machine without an audio output; the device tests cover the other case.
TEST_F(AlarmSound, WithoutAnAudioOutputPlayingSaysSo)
{
    if (TAlarmSound::HasAudioOutput())
        GTEST_SKIP() << "this machine has an audio output";
    ASSERT_FALSE(sound.Open(Write("a.wav", test::ToneWav(50))).has_value());
    EXPECT_EQ(sound.Play(), TAlarmSound::NoAudioOutputText());
    EXPECT_FALSE(sound.IsPlaying());
    EXPECT_FALSE(sound.BeepThroughAudio());
}

} // namespace
} // namespace karvel
