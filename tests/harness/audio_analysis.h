// What a listener hears in a captured stereo stream: where the strikes start, how loud each is,
// and how it sits between left and right.
#pragma once

#include <QString>

#include <optional>
#include <vector>

struct StereoAudio {
    int rate = 48000;
    std::vector<float> left, right; // full scale is 1.0

    // Raw interleaved signed 16-bit little-endian frames, as the capture file holds them.
    static StereoAudio FromS16(const QByteArray& raw, int rate);
    double Seconds() const { return rate ? double(left.size()) / rate : 0.0; }
    bool SaveWav(const QString& path) const;
};

struct Onset {
    double time = 0; // seconds from the start of the capture
    double peak = 0; // the louder channel's peak over the strike's first 60 ms
    double left = 0; // energy of each channel over the same stretch
    double right = 0;

    // 0 is hard left, 1 hard right, 0.5 centred.
    double Balance() const { return left + right > 0 ? right / (left + right) : 0.5; }
};

// Where a strike is heard between the speakers. This is what a capture can tell, not who struck:
// the program pans wrestler A's strikes (Side::WrestlerA, "player A" in the tests' prose) hard
// left, wrestler B's hard right, and a tick where both strike to the centre.
enum class Place { Left, Right, Centre };
QString Name(Place place);
// Left below 0.05, right above 0.95, centred between 0.4 and 0.6; anywhere else is none of them.
std::optional<Place> HeardPlace(const Onset& onset);

// A strike is a jump of the 25 ms envelope to at least 2.5 times where it stood 30-60 ms before,
// above a floor well clear of silence; strikes closer than 60 ms count once.
std::vector<Onset> FindOnsets(const StereoAudio& audio);

// Onsets split where more than `gap` seconds pass between two.
std::vector<std::vector<Onset>> GroupOnsets(const std::vector<Onset>& onsets, double gap);

QString Describe(const std::vector<Onset>& onsets);
