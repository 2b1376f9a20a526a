/*
 * Builds a sine tone as raw PCM in the sample format of the given QAudioFormat. Each sample is
 * computed as a double within -0.5..0.5, and PutSample encodes that same value into every channel
 * of the frame.
 */
#include "app/sound_beep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace karvel {

namespace {

template <typename T> void Put(char* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

void PutSample(char* at, QAudioFormat::SampleFormat format, double v)
{
    switch (format) {
    case QAudioFormat::UInt8:
        // Unsigned 8-bit audio centres on 128, so 0 maps to 128 and 0.5 maps to about 192.
        Put(at, static_cast<uint8_t>(std::lround(128 + v * 127)));
        break;
    case QAudioFormat::Int16:
        Put(at, static_cast<int16_t>(std::lround(v * 32767)));
        break;
    case QAudioFormat::Int32:
        Put(at, static_cast<int32_t>(std::lround(v * 2147483647.0)));
        break;
    case QAudioFormat::Float:
        Put(at, static_cast<float>(v));
        break;
    default:
        break;
    }
}

} // namespace

QByteArray SineTone(const QAudioFormat& format, int hz, int ms)
{
    const int rate = format.sampleRate();
    const int channels = format.channelCount();
    const int bytes = format.bytesPerSample();
    if (rate <= 0 || channels <= 0 || bytes <= 0)
        return {};
    // E.g. 44100 Hz for 200 ms gives 8820 frames with a 220-frame (5 ms) fade.
    const int frames = rate * ms / 1000;
    const int fade = rate * 5 / 1000;
    QByteArray out(static_cast<qsizetype>(frames) * channels * bytes, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        // The envelope rises linearly over the first fade frames and falls over the last ones,
        // which avoids clicks at either end.
        const double envelope = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        const double v = 0.5 * envelope * std::sin(2 * std::numbers::pi * hz * i / rate);
        for (int c = 0; c < channels; ++c)
            PutSample(out.data() + (static_cast<qsizetype>(i) * channels + c) * bytes,
                      format.sampleFormat(), v);
    }
    return out;
}

} // namespace karvel
