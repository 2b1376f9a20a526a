/*
 * Plays the alarm file and the beep. Open reads and decodes a WAV or MIDI file into a PCM source
 * and wraps it in a stream. Play builds a fresh audio sink on the default output for every start.
 * StopSink is the one teardown path used by Play, Stop, Close, the sink's state handler and the
 * destructor. The beep uses its own separate sink and buffer, so it can sound while the file
 * plays.
 */
#include "app/alarm_sound.h"

#include "app/sound_beep.h"
#include "app/sound_midi.h"
#include "app/sound_stream.h"
#include "app/sound_wav.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>

#include <cstdio>

namespace karvel {

namespace {

// The bell of the controlling terminal, else of whatever the standard error is.
void TerminalBell()
{
    // Writing to the controlling terminal reaches the user even when stderr is redirected. If
    // there is no terminal, stderr is the fallback.
    if (FILE* tty = std::fopen("/dev/tty", "w")) {
        std::fputc('\a', tty);
        std::fclose(tty);
        return;
    }
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

QString SinkErrorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("Устройство вывода звука не открывается");
    case QAudio::IOError:
        return QStringLiteral("Ошибка вывода звука");
    case QAudio::FatalError:
        return QStringLiteral("Устройство вывода звука недоступно");
    default:
        // Underrun and no-error map to an empty text; callers only show texts for real failures.
        return QString();
    }
}

} // namespace

TAlarmSound::TAlarmSound(QObject* parent) : QObject(parent) { }

TAlarmSound::~TAlarmSound()
{
    // Stopping before the members are destroyed keeps the sink from reading a stream that is being
    // freed.
    StopSink();
    if (beepSink_)
        beepSink_->stop();
}

const QString& TAlarmSound::NoAudioOutputText()
{
    static const QString text = QStringLiteral("Нет устройства вывода звука");
    return text;
}

bool TAlarmSound::HasAudioOutput()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

std::optional<QString> TAlarmSound::Open(const QString& file)
{
    // The previous file is closed first, so a failed open leaves no file open.
    Close();
    if (file.isEmpty())
        return QStringLiteral("Не задан звуковой файл");
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return QStringLiteral("Звуковой файл \"%1\" не открывается: %2")
            .arg(file, input.errorString());
    const QByteArray bytes = input.readAll();
    std::unique_ptr<TPcmSource> source;
    QString error;
    // The format is chosen from the bytes' signature, not from the file extension.
    if (LooksLikeWav(bytes)) {
        TWavResult wav = ParseWav(bytes);
        source = std::move(wav.pcm);
        error = wav.error;
    } else if (LooksLikeMidi(bytes)) {
        TMidiSource::TResult midi = TMidiSource::Open(bytes);
        source = std::move(midi.source);
        error = midi.error;
    } else {
        error = QStringLiteral("Неизвестный формат звукового файла");
    }
    // A parser that gives no source supplies the error, and the file name is appended to it.
    if (!source)
        return QStringLiteral("%1: \"%2\"").arg(error, file);
    fileName_ = file;
    source_ = std::move(source);
    // The stream reads from source_, so source_ must outlive it; Close resets the stream first.
    stream_ = std::make_unique<TPcmStream>(*source_);
    connect(stream_.get(), &TPcmStream::PlayEnded, this, &TAlarmSound::PlayEnded);
    return std::nullopt;
}

void TAlarmSound::Close()
{
    StopSink();
    stream_.reset();
    source_.reset();
    fileName_.clear();
}

std::optional<QString> TAlarmSound::Play()
{
    if (!source_)
        return kNoDeviceOpen;
    // Any earlier sink is torn down so that only one plays the file at a time.
    StopSink();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return NoAudioOutputText();
    const QAudioFormat format = source_->Format();
    // An unsupported format is refused up front rather than letting the sink fail later.
    if (!device.isFormatSupported(format))
        return QStringLiteral("Устройство вывода звука не воспроизводит формат файла \"%1\"")
            .arg(fileName_);
    sink_ = std::make_unique<QAudioSink>(device, format);
    connect(sink_.get(), &QAudioSink::stateChanged, this, &TAlarmSound::SinkStateChanged);
    stream_->Start(true);
    playing_ = true;
    // The stream is restarted and playing_ set before the sink pulls from it.
    sink_->start(stream_.get());
    // An immediate start error is reported to the caller here; later errors arrive through
    // SinkStateChanged and PlayFailed.
    if (sink_->error() != QAudio::NoError) {
        const QString text = SinkErrorText(sink_->error());
        StopSink();
        return text;
    }
    return std::nullopt;
}

std::optional<QString> TAlarmSound::Stop()
{
    if (!source_)
        return kNoDeviceOpen;
    StopSink();
    return std::nullopt;
}

void TAlarmSound::StopSink()
{
    playing_ = false;
    // Repetition is switched off before the sink stops, so the stream does not start over.
    if (stream_)
        stream_->SetRepeat(false);
    if (sink_) {
        // Disconnecting first keeps the state change caused by stop() from re-entering
        // SinkStateChanged.
        sink_->disconnect(this);
        sink_->stop();
        sink_.reset();
    }
    if (stream_)
        stream_->close();
}

bool TAlarmSound::IsPlaying() const
{
    return playing_;
}

int TAlarmSound::CompletedPlays() const
{
    return stream_ ? stream_->CompletedPlays() : 0;
}

void TAlarmSound::SinkStateChanged()
{
    if (!sink_)
        return;
    const QAudio::Error error = sink_->error();
    // Idle with the stream ended is a normal finish that will not repeat. Idle alone can be a
    // momentary underrun.
    if (sink_->state() == QAudio::IdleState && stream_->Ended()) {
        // A sound without a single frame: it has ended and does not repeat.
        StopSink();
        return;
    }
    // An underrun is not treated as a failure; only a stop with some other error is reported.
    if (sink_->state() == QAudio::StoppedState && error != QAudio::NoError &&
        error != QAudio::UnderrunError) {
        StopSink();
        emit PlayFailed(SinkErrorText(error));
    }
}

void TAlarmSound::Beep()
{
    // Every request is counted, whether it went to the audio output or to the bell.
    ++beeps_;
    if (!BeepThroughAudio())
        TerminalBell();
}

bool TAlarmSound::BeepThroughAudio()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // The tone prefers 44100 Hz mono 16-bit but accepts whatever the device prefers. SineTone is
    // given the chosen format.
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    // The previous beep sink is stopped before its buffer is replaced, because that sink reads
    // from the buffer.
    if (beepSink_)
        beepSink_->stop();
    beepData_ = std::make_unique<QBuffer>();
    beepData_->setData(SineTone(format, kBeepHz, kBeepMs));
    beepData_->open(QIODevice::ReadOnly);
    beepSink_ = std::make_unique<QAudioSink>(device, format);
    beepSink_->start(beepData_.get());
    return beepSink_->error() == QAudio::NoError;
}

} // namespace karvel
