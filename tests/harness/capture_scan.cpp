/*
 * Reads stretches of a raw capture from disk and searches samples for short runs of digital
 * silence with sound on both sides. RawCapture turns seconds into frames and clips each request to
 * the file's present size. DropoutScanner is a state machine fed in order: a zero run opens,
 * closes at the first nonzero frame, then waits for the sound after it before it is reported.
 * SplitByServer and WithoutResumptions work on the resulting times, and StrikesIn joins the scan
 * with the onset search.
 */
#include "capture_scan.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int64_t kBytesPerFrame = 4;
// 65536 frames, or 256 KiB, bound the memory that one step of PeakBetween takes.
constexpr std::int64_t kChunkFrames = 1 << 16;

// Widened first, because the magnitude of -32768 does not fit in 16 bits.
int Magnitude(std::int16_t sample)
{
    return std::abs(int(sample));
}

} // namespace

RawCapture::RawCapture(const QString& path, qint64 startByte) : m_file(path), m_startByte(startByte)
{
    m_file.open(QIODevice::ReadOnly);
}

// The size is looked up anew on each call, so a file still being written shows its growth; a frame
// written only in part is not counted.
std::int64_t RawCapture::Frames()
{
    const qint64 size = QFileInfo(m_file).size();
    return size > m_startByte ? (size - m_startByte) / kBytesPerFrame : 0;
}

std::vector<std::int16_t> RawCapture::ReadFrames(std::int64_t from, std::int64_t count)
{
    from = std::max<std::int64_t>(from, 0);
    // A start past the end makes the difference negative; the outer max turns that into 0 before
    // it becomes a vector size.
    count = std::max<std::int64_t>(0, std::min(count, Frames() - from));
    std::vector<std::int16_t> samples(std::size_t(count) * 2);
    if (count == 0 || !m_file.seek(m_startByte + from * kBytesPerFrame))
        return {};
    const qint64 got = m_file.read(reinterpret_cast<char*>(samples.data()), count * kBytesPerFrame);
    // A short read keeps only its whole frames, and a failed one (-1) gives none.
    samples.resize(std::size_t(std::max<qint64>(got, 0) / kBytesPerFrame) * 2);
    return samples;
}

std::vector<std::int16_t> RawCapture::ReadSliceFrames(double from, double to)
{
    // Each end is rounded on its own, so slices that share a boundary time meet without a gap or
    // an overlap.
    const std::int64_t first = std::llround(std::max(from, 0.0) * kRate);
    const std::int64_t last = std::llround(std::max(to, 0.0) * kRate);
    return ReadFrames(first, last - first);
}

StereoAudio RawCapture::ReadSlice(double from, double to)
{
    const std::vector<std::int16_t> samples = ReadSliceFrames(from, to);
    // fromRawData does not copy: the samples must live until FromS16 has converted them.
    return StereoAudio::FromS16(
        QByteArray::fromRawData(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2)), kRate);
}

int RawCapture::PeakBetween(double from, double to)
{
    std::int64_t frame = std::llround(std::max(from, 0.0) * kRate);
    const std::int64_t last = std::llround(std::max(to, 0.0) * kRate);
    int peak = 0;
    while (frame < last) {
        const std::vector<std::int16_t> samples = ReadFrames(frame, std::min(kChunkFrames, last - frame));
        // Nothing more on disk ends the search early; without this the loop would never advance.
        if (samples.empty())
            break;
        for (std::int16_t s : samples)
            peak = std::max(peak, Magnitude(s));
        frame += std::int64_t(samples.size() / 2);
    }
    return peak;
}

DropoutScanner::DropoutScanner(int rate)
    : m_rate(rate), m_minRun(std::size_t(std::lround(kMinLength * rate))),
      m_edge(std::size_t(std::lround(0.005 * rate))), m_history(m_edge, 0)
{
}

void DropoutScanner::Feed(const std::int16_t* frames, std::size_t count)
{
    // 0.005 * 32768 is 163.84, so a magnitude of 164 is the least that counts as sound.
    const int sounding = int(std::ceil(kSounding * 32768));
    for (std::size_t i = 0; i < count; ++i, ++m_frame) {
        const int left = Magnitude(frames[2 * i]), right = Magnitude(frames[2 * i + 1]);
        const int louder = std::max(left, right);

        // Runs closed on earlier frames take this frame into their 5 ms after. At 48 kHz a run
        // starts with 239 frames left, as the frame that closed it was the first of 240. One whose
        // 5 ms are not yet complete stays pending, across calls too, and is not in Dropouts().
        for (Pending& p : m_pending) {
            p.after = std::max(p.after, louder);
            --p.framesLeft;
        }
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->framesLeft > 0) {
                ++it;
                continue;
            }
            if (it->after >= sounding) {
                it->dropout.after = it->after / 32768.0;
                m_dropouts.push_back(it->dropout);
            }
            it = m_pending.erase(it);
        }

        if (louder == 0) {
            if (m_runStart < 0) {
                m_runStart = m_frame;
                // Taken once, as the run opens: the history still holds only the frames before it,
                // and a long run would fill it with zeros.
                m_runBefore = *std::max_element(m_history.begin(), m_history.end());
            }
        } else if (m_runStart >= 0) {
            // The current frame already sounds, so it is not part of the length. At 48 kHz 96 zero
            // frames are enough and 72 are not.
            const std::int64_t length = m_frame - m_runStart;
            if (length >= std::int64_t(m_minRun) && m_runBefore >= sounding) {
                Dropout d;
                d.time = double(m_runStart) / m_rate;
                d.length = double(length) / m_rate;
                d.before = m_runBefore / 32768.0;
                // This frame is the first of the 5 ms after.
                m_pending.push_back({d, m_edge - 1, louder});
            }
            m_runStart = -1;
        }

        m_history[m_historyNext] = louder;
        m_historyNext = (m_historyNext + 1) % m_history.size();
    }
}

std::vector<Dropout> ScanDropouts(const std::int16_t* frames, std::size_t count)
{
    DropoutScanner scanner;
    scanner.Feed(frames, count);
    return scanner.Dropouts();
}

DropoutsByCause SplitByServer(const std::vector<Dropout>& program, const std::vector<Dropout>& serverGaps, double slack)
{
    DropoutsByCause split;
    for (const Dropout& d : program) {
        // Two stretches overlap when each starts before the other ends, here with the slack added
        // to both ends. A server gap from 2.000 to 2.020 with 0.005 slack claims a program gap
        // starting at 2.023, but not one at 2.040.
        const bool servers = std::any_of(serverGaps.begin(), serverGaps.end(), [&](const Dropout& g) {
            return d.time < g.time + g.length + slack && g.time < d.time + d.length + slack;
        });
        (servers ? split.servers : split.own).push_back(d);
    }
    return split;
}

std::vector<Onset> WithoutResumptions(const std::vector<Onset>& onsets, const std::vector<Dropout>& gaps)
{
    // The onset search's envelope looks 25 ms ahead: sound coming back after a gap shows as an
    // onset from a little before the gap's end to a little after it.
    std::vector<Onset> kept;
    for (const Onset& o : onsets) {
        // For a gap from 0.400 to 0.440, onsets from about 0.410 to 0.470 are left out.
        const bool resumes = std::any_of(gaps.begin(), gaps.end(), [&](const Dropout& g) {
            return std::fabs(o.time - (g.time + g.length)) <= 0.030;
        });
        if (!resumes)
            kept.push_back(o);
    }
    return kept;
}

std::vector<Onset> StrikesIn(const std::vector<std::int16_t>& frames)
{
    const StereoAudio audio = StereoAudio::FromS16(
        QByteArray::fromRawData(reinterpret_cast<const char*>(frames.data()), qsizetype(frames.size() * 2)),
        RawCapture::kRate);
    // Both searches run over the same samples, so their times share one origin and can be compared
    // directly.
    return WithoutResumptions(FindOnsets(audio), ScanDropouts(frames.data(), frames.size() / 2));
}
