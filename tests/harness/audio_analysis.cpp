/*
 * Turns 16-bit stereo samples into floats and finds the sudden rises in loudness in them.
 * FindOnsets slides a peak window over both channels in 1 ms hops, compares each value with the
 * quietest of a look-back, and measures peak and channel energies at each rise. HeardPlace turns
 * those energies into a position, and GroupOnsets splits the list at long pauses, relying on the
 * time order FindOnsets gives it.
 */
#include "audio_analysis.h"

#include <QDataStream>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double kFloor = 0.01; // about -40 dBFS
constexpr double kRise = 2.5;
constexpr double kWindow = 0.025; // a full cycle of a bass drum's lowest partial
constexpr double kHop = 0.001;
constexpr double kRefractory = 0.060;
constexpr double kStrikeLength = 0.060;

} // namespace

StereoAudio StereoAudio::FromS16(const QByteArray& raw, int rate)
{
    StereoAudio audio;
    audio.rate = rate;
    // An unfinished frame at the end is dropped: 10 bytes give 2 frames. Dividing by 32768 below
    // maps -32768 to exactly -1.0 and keeps 32767 just under 1.0.
    const std::size_t frames = std::size_t(raw.size()) / 4;
    audio.left.resize(frames);
    audio.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t l, r;
        std::memcpy(&l, raw.constData() + 4 * i, 2);
        std::memcpy(&r, raw.constData() + 4 * i + 2, 2);
        audio.left[i] = l / 32768.0f;
        audio.right[i] = r / 32768.0f;
    }
    return audio;
}

bool StereoAudio::SaveWav(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    // QDataStream writes big-endian unless told otherwise, and WAV fields are little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 bytes = quint32(left.size() * 4);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36.
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    for (std::size_t i = 0; i < left.size(); ++i)
        out << qint16(std::lround(left[i] * 32767.0f)) << qint16(std::lround(right[i] * 32767.0f));
    return out.status() == QDataStream::Ok;
}

QString Name(Place place)
{
    return QLatin1String(place == Place::Left ? "left" : place == Place::Right ? "right" : "centre");
}

// Balance compares energies, not amplitudes: a right channel at 0.2 of the left's amplitude gives
// 0.04 / 1.04, about 0.04, which is still Left. An onset with no energy has balance 0.5 and so
// counts as Centre.
std::optional<Place> HeardPlace(const Onset& onset)
{
    const double b = onset.Balance();
    if (b < 0.05)
        return Place::Left;
    if (b > 0.95)
        return Place::Right;
    if (b > 0.4 && b < 0.6)
        return Place::Centre;
    return std::nullopt;
}

std::vector<Onset> FindOnsets(const StereoAudio& audio)
{
    const std::size_t hop = std::size_t(audio.rate * kHop);
    const std::size_t window = std::size_t(audio.rate * kWindow);
    const std::size_t frames = audio.left.size();
    if (frames < window || hop == 0)
        return {};

    std::vector<double> envelope;
    for (std::size_t start = 0; start + window <= frames; start += hop) {
        float peak = 0;
        for (std::size_t i = start; i < start + window; ++i)
            peak = std::max({peak, std::fabs(audio.left[i]), std::fabs(audio.right[i])});
        envelope.push_back(peak);
    }

    const std::size_t beforeFrom = std::size_t(0.060 / kHop), beforeTo = std::size_t(0.030 / kHop);
    const std::size_t refractory = std::size_t(kRefractory / kHop);
    const std::size_t length = std::size_t(audio.rate * kStrikeLength);
    std::vector<Onset> onsets;
    for (std::size_t k = 0; k < envelope.size();) {
        double before = 0;
        // The newest look-back window starts 30 ms earlier and is 25 ms long, so it ends 5 ms
        // before the current one begins and the two share no samples. In the first 30 hops there
        // is no look-back (the unsigned subtraction would wrap), so the floor alone decides.
        if (k >= beforeTo) {
            before = envelope[k - beforeTo];
            for (std::size_t j = k > beforeFrom ? k - beforeFrom : 0; j <= k - beforeTo; ++j)
                before = std::min(before, envelope[j]);
        }
        if (envelope[k] < kFloor || envelope[k] < kRise * before) {
            ++k;
            continue;
        }
        Onset onset;
        onset.time = double(k * hop) / audio.rate;
        // The window may reach the attack only at its very end, so the stretch measured is a
        // window plus the strike length: 1200 + 2880 frames at 48 kHz, cut at the end of the
        // audio.
        const std::size_t from = k * hop, to = std::min(frames, from + window + length);
        for (std::size_t i = from; i < to; ++i) {
            onset.peak = std::max({onset.peak, double(std::fabs(audio.left[i])), double(std::fabs(audio.right[i]))});
            onset.left += double(audio.left[i]) * audio.left[i];
            onset.right += double(audio.right[i]) * audio.right[i];
        }
        onsets.push_back(onset);
        // The envelope looks a window ahead, so it starts rising before the attack's loudest
        // part: count the refractory time from where it peaks, or a slow first millisecond
        // leaves the strike's own peak in the next look-back as if it were quiet.
        std::size_t top = k;
        for (std::size_t j = k; j < std::min(envelope.size(), k + window / hop); ++j)
            if (envelope[j] > envelope[top])
                top = j;
        k = top + refractory;
    }
    return onsets;
}

std::vector<std::vector<Onset>> GroupOnsets(const std::vector<Onset>& onsets, double gap)
{
    std::vector<std::vector<Onset>> groups;
    for (const Onset& onset : onsets) {
        // The pause is measured from the previous onset, not from the group's first: with a gap of
        // 0.5, onsets at 0, 0.4 and 0.8 form one group.
        if (groups.empty() || onset.time - groups.back().back().time > gap)
            groups.emplace_back();
        groups.back().push_back(onset);
    }
    return groups;
}

QString Describe(const std::vector<Onset>& onsets)
{
    QString text = QStringLiteral("%1 onsets:").arg(onsets.size());
    for (const Onset& o : onsets)
        text += QStringLiteral(" [%1 s peak %2 balance %3]")
                    .arg(o.time, 0, 'f', 3)
                    .arg(o.peak, 0, 'f', 3)
                    .arg(o.Balance(), 0, 'f', 2);
    return text;
}
