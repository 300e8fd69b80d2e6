// Reading a long raw capture while it grows, without holding it in memory: slices of it on
// demand, a streaming search for dropouts (digital silence inside a sounding strike) and the
// loudest sample of a stretch; and telling a program's dropouts from its server's.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

#include "audio_analysis.h"

// Interleaved signed 16-bit little-endian stereo at 48 kHz, as parec writes it, from a byte
// offset on; times are seconds from that offset.
class RawCapture {
public:
    static constexpr int kRate = 48000;

    RawCapture(const QString& path, qint64 startByte);

    // Whole frames on disk now.
    std::int64_t Frames();
    double Seconds() { return double(Frames()) / kRate; }
    // Frames [from, from + count), clipped to what is on disk.
    std::vector<std::int16_t> ReadFrames(std::int64_t from, std::int64_t count);
    // Frames from `from` to `to` seconds, as on disk.
    std::vector<std::int16_t> ReadSliceFrames(double from, double to);
    StereoAudio ReadSlice(double from, double to);
    // The largest absolute sample of either channel in [from, to), streamed.
    int PeakBetween(double from, double to);

private:
    QFile m_file;
    qint64 m_startByte;
};

struct Dropout {
    double time = 0;   // seconds, where the silence starts
    double length = 0; // seconds
    double before = 0; // louder channel's peak over the 5 ms before, full scale 1.0
    double after = 0;  // and over the 5 ms after
};

// Finds runs of at least 2 ms in which both channels are exactly zero, with sound clearly above
// the floor on both sides of the run: what an output that misses its deadline leaves in a mix.
// A strike that dies away into silence, or starts out of it, has no sound on one side.
class DropoutScanner {
public:
    static constexpr double kMinLength = 0.002;
    // About -38 dBFS: a voice that ends (FluidSynth 2.4 ends the small General MIDI font's bass
    // drum at some -45 dBFS) followed by a new strike is no gap in a sound.
    static constexpr double kSounding = 0.012;

    explicit DropoutScanner(int rate = RawCapture::kRate);

    // Interleaved stereo frames, in order, in chunks of any size.
    void Feed(const std::int16_t* frames, std::size_t count);
    const std::vector<Dropout>& Dropouts() const { return m_dropouts; }
    std::int64_t FramesSeen() const { return m_frame; }

private:
    int m_rate;
    std::size_t m_minRun, m_edge;
    std::int64_t m_frame = 0;
    std::vector<int> m_history; // each frame's louder magnitude, the last m_edge frames
    std::size_t m_historyNext = 0;
    std::int64_t m_runStart = -1;
    int m_runBefore = 0;
    // A long enough run that had sound before it waits for the sound after it.
    struct Pending {
        Dropout dropout;
        std::size_t framesLeft;
        int after;
    };
    std::vector<Pending> m_pending;
    std::vector<Dropout> m_dropouts;
};

// Every dropout in `count` frames of interleaved 16-bit stereo at RawCapture::kRate.
std::vector<Dropout> ScanDropouts(const std::int16_t* frames, std::size_t count);

// A gap the server makes shows in every stream it mixes, the control tone's too; one that only
// the program's stream has is the program's own. Splits the program's dropouts into those that
// overlap one of the server's gaps (with `slack` seconds either side) and its own.
struct DropoutsByCause {
    std::vector<Dropout> own, servers;
};
DropoutsByCause SplitByServer(const std::vector<Dropout>& program, const std::vector<Dropout>& serverGaps,
                              double slack = 0.005);

// Onsets that are only the program's sound coming back after a gap in it (`gaps`: the server's,
// from SplitByServer, or every dropout), left out: a strike already sounding, not a new one.
std::vector<Onset> WithoutResumptions(const std::vector<Onset>& onsets, const std::vector<Dropout>& gaps);

// The strikes in interleaved 16-bit stereo at RawCapture::kRate, times in seconds from its
// start: its onsets, less the sound coming back after a dropout inside a strike, which is that
// dropout (counted by the scan) and not a second strike.
std::vector<Onset> StrikesIn(const std::vector<std::int16_t>& frames);
