// The soak: the real velmiro on a private X display and PulseAudio null sink, played hard by
// both players for SOAK_SECONDS (default 1800) from a seeded random pattern (SOAK_SEED), its
// sound captured to a file and judged in slices as it grows. Prints a table; exits 0 when the
// program never crashed or hung, its resident memory grew at most 1 MiB after the warm-up, the
// capture has no dropout, every probe strike sounded where and as strong as it was asked to,
// the sound stopped after the last strike, and OK still closed the window promptly.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "audio_analysis.h"
#include "capture_scan.h"
#include "desktop_session.h"
#include "strike_pattern.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kBurstSeconds = 5.0;
// A strike sounds for about 0.3 s, and a key strikes at the next tick, up to 0.1 s after it is
// let go: after this much quiet nothing of the burst is left to add to the probe.
constexpr double kQuietBeforeProbe = 0.6;
constexpr double kQuietAfterProbe = 0.5;
constexpr int kCalibrationRounds = 2;
constexpr double kWarmUpCap = 60.0;
constexpr qint64 kMaxGrowthKiB = 1024;
constexpr double kVoiceGone = 2.0;       // seconds after the last strike by which all is silent
constexpr double kTailWait = 3.5;        // quiet recorded after the last strike
constexpr int kSilentPeak = 4;           // 16-bit steps: about -78 dBFS
constexpr double kLevelTolerance = 1.25; // a probe's peak against its calibrated strength
constexpr double kProgressEvery = 60.0;

QString Fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString MiB(qint64 kib)
{
    return Fixed(kib / 1024.0, 2) + QStringLiteral(" MiB");
}

bool IsMainWindow(const TopLevel& w)
{
    return w.title == QStringLiteral("Velmiro") && !w.dialog;
}

std::optional<qint64> ResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return std::nullopt;
}

std::optional<Place> HeardPlace(const Onset& onset)
{
    const double b = onset.Balance();
    if (b < 0.1)
        return Place::Left;
    if (b > 0.9)
        return Place::Right;
    if (b > 0.4 && b < 0.6)
        return Place::Centre;
    return std::nullopt;
}

struct Options {
    int seconds = 1800;
    std::uint64_t seed = 0;
};

std::optional<Options> ReadOptions()
{
    Options o;
    if (const char* s = std::getenv("SOAK_SECONDS"); s && *s) {
        bool ok = false;
        o.seconds = QString::fromLocal8Bit(s).toInt(&ok);
        if (!ok || o.seconds < 10) {
            std::fprintf(stderr,
                         "velmiro_soak: SOAK_SECONDS must be a whole number of seconds, at least 10 (got '%s')\n", s);
            return std::nullopt;
        }
    }
    if (const char* s = std::getenv("SOAK_SEED"); s && *s) {
        bool ok = false;
        o.seed = QString::fromLocal8Bit(s).toULongLong(&ok);
        if (!ok) {
            std::fprintf(stderr, "velmiro_soak: SOAK_SEED must be a whole number (got '%s')\n", s);
            return std::nullopt;
        }
    } else {
        o.seed = std::random_device{}() % 1000000000u;
    }
    return o;
}

QString SoakArtifact(const QString& name)
{
    const QString dir = QStringLiteral(VELMIRO_SOAK_ARTIFACTS);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

class Soak {
public:
    explicit Soak(const Options& options) : m_options(options) {}
    int Run();

private:
    double Now() const { return std::chrono::duration<double>(Clock::now() - m_t0).count(); }
    void Fail(const QString& what);
    void Note(const QString& what)
    {
        std::printf("%s\n", qPrintable(what));
        std::fflush(stdout);
    }
    bool Alive();
    // Runs one xdotool command line to its end; the wall times around it.
    bool Play(const QStringList& args, double* start = nullptr, double* end = nullptr);
    void Rest(double seconds) { Sleep(std::chrono::milliseconds(std::lround(seconds * 1000))); }

    struct Heard {
        std::optional<Onset> onset;
        QString problem;
    };
    // The one strike a probe made, found in the capture near where its wall times put it.
    Heard Listen(const Probe& probe, double start, double end, int number);
    bool Calibrate();
    bool Judge(const Probe& probe, const Onset& onset, QString* why) const;
    void SampleMemory();
    // Feeds what has reached the file to the dropout scan and the onset count.
    void ScanCapture(bool toTheEnd);
    bool CloseWithOk();
    void Report();

    Options m_options;
    DesktopSession m_session;
    std::unique_ptr<ChildProcess> m_velmiro;
    std::optional<ButtonMap> m_buttons;
    std::unique_ptr<RawCapture> m_capture;
    Clock::time_point m_t0;
    qint64 m_pid = 0;

    std::optional<double> m_offset; // capture time minus wall time, followed as the sink's clock drifts
    std::map<std::pair<Place, Strength>, double> m_levels;

    double m_playStart = 0, m_playEnd = 0, m_warmUp = 0;
    int m_bursts = 0, m_clicks = 0;
    double m_keysHeld = 0;
    int m_probes = 0, m_probesAsAsked = 0;

    std::vector<std::pair<double, qint64>> m_memory; // wall time, VmRSS in KiB
    std::optional<qint64> m_memoryAfterWarmUp, m_memoryAtEnd;

    DropoutScanner m_dropouts;
    int m_warmUpDropouts = 0;
    std::int64_t m_scannedFrames = 0;
    double m_countedTo = 0;
    int m_onsets = 0;
    double m_lastOnset = -1;

    std::optional<int> m_tailPeak;
    double m_closeGone = -1, m_closeExit = -1;
    std::optional<int> m_exitStatus;

    QStringList m_failures;
};

void Soak::Fail(const QString& what)
{
    m_failures << what;
    std::printf("FAIL: %s\n", qPrintable(what));
    std::fflush(stdout);
}

bool Soak::Alive()
{
    if (m_velmiro->Running())
        return true;
    QProcess& p = m_velmiro->Process();
    Fail(p.exitStatus() == QProcess::CrashExit
             ? QStringLiteral("velmiro crashed at %1 s").arg(Fixed(Now(), 1))
             : QStringLiteral("velmiro ended by itself at %1 s with status %2").arg(Fixed(Now(), 1)).arg(p.exitCode()));
    return false;
}

bool Soak::Play(const QStringList& args, double* start, double* end)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(m_session.Environment());
    xdotool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xdotool.setStandardOutputFile(QProcess::nullDevice());
    if (start)
        *start = Now();
    xdotool.start(QStringLiteral("xdotool"), args);
    const bool done = xdotool.waitForFinished(int(kBurstSeconds * 1000) + 15000);
    if (end)
        *end = Now();
    if (!done) {
        xdotool.kill();
        xdotool.waitForFinished(3000);
        Fail(QStringLiteral("xdotool did not finish: %1").arg(args.mid(0, 8).join(QLatin1Char(' '))));
        // Nothing may stay held into the next burst.
        m_session.Xdotool({"keyup", "1", "2", "3", "0", "9", "8"});
        return false;
    }
    if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
        Fail(QStringLiteral("xdotool failed (%1): %2")
                 .arg(xdotool.exitCode())
                 .arg(args.mid(0, 8).join(QLatin1Char(' '))));
        return false;
    }
    return true;
}

Soak::Heard Soak::Listen(const Probe& probe, double start, double end, int number)
{
    // The first strike finds where the capture stands against the wall clock; it sounds alone.
    const double from = m_offset ? start + *m_offset - 0.30 : start - 0.2;
    const double to = m_offset ? end + *m_offset + 0.35 : end + 1.5;
    const auto deadline = Clock::now() + 5s;
    while (m_capture->Seconds() < to + 0.05 && Clock::now() < deadline)
        Sleep(20ms);

    constexpr double kPreRoll = 0.1; // envelope history the onset search needs
    const StereoAudio slice = m_capture->ReadSlice(from - kPreRoll, to);
    std::vector<Onset> onsets;
    for (Onset o : FindOnsets(slice)) {
        if (o.time < kPreRoll)
            continue;
        o.time += from - kPreRoll;
        onsets.push_back(o);
    }
    Heard heard;
    if (onsets.size() == 1) {
        heard.onset = onsets.front();
        if (probe.kind == Probe::Kind::Button)
            m_offset = heard.onset->time - end; // a click strikes as the button is let go
        else if (!m_offset)
            m_offset = heard.onset->time - end - 0.05; // a key strikes at the next tick
        return heard;
    }
    heard.problem = QStringLiteral("%1 strikes heard between %2 s and %3 s of the capture, where %4 was asked once: %5")
                        .arg(onsets.size())
                        .arg(Fixed(from, 2), Fixed(to, 2), probe.What(), Describe(onsets));
    if (m_failures.size() < 20)
        slice.SaveWav(SoakArtifact(QStringLiteral("soak-probe-%1.wav").arg(number)));
    return heard;
}

bool Soak::Calibrate()
{
    // Every button twice, and the centred strike of both sides' keys twice: what each side and
    // strength sounds like here, for the probes to be held against.
    std::map<std::pair<Place, Strength>, std::vector<double>> peaks;
    std::vector<Probe> strikes;
    StrikePattern fixed(0, *m_buttons);
    for (int round = 0; round < kCalibrationRounds; ++round) {
        for (std::size_t i = 0; i < kPadInputs.size(); ++i)
            strikes.push_back(fixed.ButtonProbe(i));
        strikes.push_back(StrikePattern::BothSidesProbe(std::size_t(round), 5 - std::size_t(round)));
    }
    bool ok = true;
    int number = 0;
    for (const Probe& probe : strikes) {
        double start = 0, end = 0;
        if (!Play(probe.xdotool, &start, &end))
            return false;
        Rest(kQuietBeforeProbe);
        const Heard heard = Listen(probe, start, end, --number);
        if (!heard.onset) {
            Fail(QStringLiteral("calibration: ") + heard.problem);
            ok = false;
            continue;
        }
        if (HeardPlace(*heard.onset) != probe.place) {
            Fail(QStringLiteral("calibration: %1 sounded at balance %2")
                     .arg(probe.What(), Fixed(heard.onset->Balance(), 2)));
            ok = false;
        }
        peaks[{probe.place, probe.strength}].push_back(heard.onset->peak);
    }
    if (!ok)
        return false;

    for (const auto& [key, values] : peaks) {
        // The same strike twice. Once the sink runs with more than a few milliseconds of
        // latency (the output's buffer grows on a machine that stalls), its monitor, which is
        // what is captured here, can miss the first milliseconds of a strike that starts from
        // rest: the server rewinds the sink to play it at once, and a monitor does not rewind.
        // The loudest of the two is the strike as played.
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        if (*high > 1.2 * *low) {
            Fail(QStringLiteral("calibration: %1 %2 strikes differ: %3 and %4")
                     .arg(Name(key.first), Name(key.second), Fixed(*low, 3), Fixed(*high, 3)));
            ok = false;
        }
        m_levels[key] = *high;
    }
    for (Place place : {Place::Left, Place::Right}) {
        const double big = m_levels[{place, Strength::Big}], medium = m_levels[{place, Strength::Medium}],
                     small = m_levels[{place, Strength::Small}];
        if (!(big > 1.2 * medium && medium > 1.2 * small)) {
            Fail(QStringLiteral("calibration: %1 strengths not apart: big %2, medium %3, small %4")
                     .arg(Name(place), Fixed(big, 3), Fixed(medium, 3), Fixed(small, 3)));
            ok = false;
        }
    }
    for (Strength s : {Strength::Big, Strength::Medium, Strength::Small}) {
        const double l = m_levels[{Place::Left, s}], r = m_levels[{Place::Right, s}];
        // Both sides' strikes may have been captured short (above), so they get the same leeway.
        if (std::max(l, r) > 1.2 * std::min(l, r)) {
            Fail(QStringLiteral("calibration: %1 differs between the sides: %2 and %3")
                     .arg(Name(s), Fixed(l, 3), Fixed(r, 3)));
            ok = false;
        }
    }
    // Centred, the full strike is shared between both speakers: less on each than hard to one side.
    if (!(m_levels[{Place::Centre, Strength::Big}] < 0.9 * m_levels[{Place::Left, Strength::Big}])) {
        Fail(QStringLiteral("calibration: the centred strike is as loud on one speaker as a strike panned to it"));
        ok = false;
    }
    return ok;
}

bool Soak::Judge(const Probe& probe, const Onset& onset, QString* why) const
{
    const std::optional<Place> place = HeardPlace(onset);
    if (place != probe.place) {
        *why =
            QStringLiteral("%1 sounded at balance %2 (0 left, 1 right)").arg(probe.What(), Fixed(onset.Balance(), 2));
        return false;
    }
    std::optional<Strength> nearest;
    double distance = 0;
    for (const auto& [key, level] : m_levels) {
        if (key.first != probe.place)
            continue;
        const double d = std::fabs(std::log(onset.peak / level));
        if (!nearest || d < distance) {
            nearest = key.second;
            distance = d;
        }
    }
    if (nearest != probe.strength || distance > std::log(kLevelTolerance)) {
        *why = QStringLiteral("%1 sounded with peak %2, against %3 calibrated for it")
                   .arg(probe.What(), Fixed(onset.peak, 3), Fixed(m_levels.at({probe.place, probe.strength}), 3));
        return false;
    }
    return true;
}

void Soak::SampleMemory()
{
    const std::optional<qint64> kib = ResidentKiB(m_pid);
    if (!kib)
        return;
    const double now = Now();
    m_memory.emplace_back(now, *kib);
    if (!m_memoryAfterWarmUp && now >= m_playStart + m_warmUp)
        m_memoryAfterWarmUp = *kib;
}

void Soak::ScanCapture(bool toTheEnd)
{
    // What may still be changing at the head of the file waits for the next round.
    const std::int64_t available = m_capture->Frames() - (toTheEnd ? 0 : RawCapture::kRate / 2);
    while (m_scannedFrames < available) {
        const std::vector<std::int16_t> samples =
            m_capture->ReadFrames(m_scannedFrames, std::min<std::int64_t>(available - m_scannedFrames, 1 << 16));
        if (samples.empty())
            break;
        m_dropouts.Feed(samples.data(), samples.size() / 2);
        m_scannedFrames += std::int64_t(samples.size() / 2);
    }

    constexpr double kSlice = 10.0, kPreRoll = 0.1;
    const double until = double(available) / RawCapture::kRate;
    while (m_countedTo < until && (toTheEnd || m_countedTo + kSlice <= until)) {
        const double sliceEnd = std::min(until, m_countedTo + kSlice);
        const double from = std::max(0.0, m_countedTo - kPreRoll);
        for (const Onset& o : FindOnsets(m_capture->ReadSlice(from, sliceEnd))) {
            const double t = from + o.time;
            if (t < m_countedTo)
                continue;
            ++m_onsets;
            m_lastOnset = t;
        }
        m_countedTo = sliceEnd;
    }
}

bool Soak::CloseWithOk()
{
    const QPoint ok = m_buttons->Ok();
    const auto clicked = Clock::now();
    if (!Play({"mousemove", QString::number(ok.x()), QString::number(ok.y()), "mousedown", "1", "mouseup", "1"}))
        return false;
    const bool gone = m_session.WaitForNoWindow(IsMainWindow, 5s);
    m_closeGone = std::chrono::duration<double>(Clock::now() - clicked).count();
    m_exitStatus = m_velmiro->WaitForExit(5s);
    m_closeExit = std::chrono::duration<double>(Clock::now() - clicked).count();
    if (!gone)
        Fail(QStringLiteral("the window stayed 5 s after OK was clicked"));
    if (!m_exitStatus)
        Fail(QStringLiteral("velmiro still ran 5 s after OK was clicked"));
    else if (*m_exitStatus != 0)
        Fail(QStringLiteral("velmiro exited with status %1 after OK").arg(*m_exitStatus));
    else if (m_closeExit > 2.0)
        Fail(QStringLiteral("velmiro took %1 s to exit after OK").arg(Fixed(m_closeExit, 2)));
    return gone && m_exitStatus == 0;
}

int Soak::Run()
{
    Note(QStringLiteral("velmiro soak: %1 s of striking, seed %2 (SOAK_SECONDS, SOAK_SEED)")
             .arg(m_options.seconds)
             .arg(m_options.seed));
    for (const QString& old : QDir(QStringLiteral(VELMIRO_SOAK_ARTIFACTS)).entryList({"soak-*.wav"}))
        QFile::remove(SoakArtifact(old));
    if (!m_session.Error().isEmpty()) {
        Fail(QStringLiteral("the private desktop did not start: ") + m_session.Error());
        return 1;
    }
    m_velmiro = std::make_unique<ChildProcess>(QStringLiteral(VELMIRO_BIN), QStringList{}, m_session.Environment());
    const std::optional<TopLevel> window = m_session.WaitForWindow(IsMainWindow);
    if (!window) {
        Fail(QStringLiteral("the main window did not come up"));
        return 1;
    }
    m_session.Focus(*window);
    m_pid = m_velmiro->Process().processId();
    m_buttons.emplace(window->geometry);

    m_session.StartCapture();
    m_t0 = Clock::now();
    m_capture = std::make_unique<RawCapture>(m_session.CaptureFile(), m_session.CaptureStartByte());

    if (!Calibrate()) {
        Report();
        return 1;
    }

    StrikePattern pattern(m_options.seed, *m_buttons);
    m_playStart = Now();
    m_warmUp = std::min(kWarmUpCap, m_options.seconds / 3.0);
    double nextProgress = m_playStart + kProgressEvery;
    SampleMemory();
    while (Now() - m_playStart < m_options.seconds) {
        if (!Alive())
            break;
        const Burst burst = pattern.NextBurst(kBurstSeconds);
        Play(burst.xdotool);
        ++m_bursts;
        m_clicks += burst.clicks;
        m_keysHeld += burst.keysHeld;
        Rest(kQuietBeforeProbe);

        const Probe probe = pattern.NextProbe();
        double start = 0, end = 0;
        Play(probe.xdotool, &start, &end);
        Rest(kQuietAfterProbe);
        ++m_probes;
        const Heard heard = Listen(probe, start, end, m_probes);
        QString why;
        if (!heard.onset)
            Fail(QStringLiteral("probe %1 at %2 s: %3").arg(m_probes).arg(Fixed(start, 1), heard.problem));
        else if (!Judge(probe, *heard.onset, &why))
            Fail(QStringLiteral("probe %1 at %2 s: %3").arg(m_probes).arg(Fixed(start, 1), why));
        else
            ++m_probesAsAsked;

        SampleMemory();
        ScanCapture(false);
        if (!m_session.WaitForWindow(IsMainWindow, 0ms))
            Fail(QStringLiteral("the main window went away at %1 s").arg(Fixed(Now(), 1)));
        if (Now() >= nextProgress) {
            nextProgress += kProgressEvery;
            Note(QStringLiteral("  %1 s: %2 strikes asked, VmRSS %3, probes %4 of %5 as asked, dropouts %6")
                     .arg(Fixed(Now() - m_playStart, 0))
                     .arg(m_clicks + int(m_keysHeld * 10))
                     .arg(m_memory.empty() ? QStringLiteral("?") : MiB(m_memory.back().second))
                     .arg(m_probesAsAsked)
                     .arg(m_probes)
                     .arg(m_dropouts.Dropouts().size()));
        }
    }
    m_playEnd = Now();

    if (m_velmiro->Running()) {
        Rest(kTailWait);
        if (Alive()) {
            SampleMemory();
            m_memoryAtEnd = m_memory.back().second;
        }
    }
    m_session.EndCapture();
    ScanCapture(true);

    if (m_lastOnset >= 0) {
        const double end = m_capture->Seconds();
        if (end - m_lastOnset < kVoiceGone + 0.5)
            Fail(QStringLiteral(
                     "a strike was heard %1 s before the capture ended, none should come after the last probe")
                     .arg(Fixed(end - m_lastOnset, 2)));
        else
            m_tailPeak = m_capture->PeakBetween(m_lastOnset + kVoiceGone, end);
        if (m_tailPeak && *m_tailPeak > kSilentPeak)
            Fail(QStringLiteral("still sounding %1 s after the last strike: peak %2 of 32768")
                     .arg(kVoiceGone)
                     .arg(*m_tailPeak));
    }
    if (m_memoryAfterWarmUp && m_memoryAtEnd && *m_memoryAtEnd - *m_memoryAfterWarmUp > kMaxGrowthKiB)
        Fail(QStringLiteral("resident memory grew by %1 after the warm-up")
                 .arg(MiB(*m_memoryAtEnd - *m_memoryAfterWarmUp)));
    else if (!m_memoryAfterWarmUp || !m_memoryAtEnd)
        Fail(QStringLiteral("resident memory could not be read at the warm-up's end and at the end"));
    // Every dropout after the warm-up counts; the first 20 are listed. In the warm-up the audio
    // output may still be finding the buffer this machine needs (it grows after a dropout), as
    // the program's memory may still be settling: those are reported, not failed.
    const double warmUpEnd = m_offset ? m_playStart + m_warmUp + *m_offset : 0.0;
    std::vector<Dropout> dropouts;
    for (const Dropout& d : m_dropouts.Dropouts())
        if (d.time >= warmUpEnd)
            dropouts.push_back(d);
    m_warmUpDropouts = int(m_dropouts.Dropouts().size() - dropouts.size());
    for (std::size_t i = 0; i < dropouts.size(); ++i) {
        const Dropout& d = dropouts[i];
        const QString what =
            QStringLiteral("dropout at %1 s of the capture: %2 ms of digital silence between peaks of %3 and %4")
                .arg(Fixed(d.time, 3), Fixed(d.length * 1000, 1), Fixed(d.before, 3), Fixed(d.after, 3));
        if (i < 20)
            Fail(what);
        else
            m_failures << what;
        if (i < 5)
            m_capture->ReadSlice(d.time - 0.1, d.time + 0.1)
                .SaveWav(SoakArtifact(QStringLiteral("soak-dropout-%1.wav").arg(i + 1)));
    }
    if (dropouts.size() > 20)
        Note(QStringLiteral("  (and %1 more dropouts)").arg(dropouts.size() - 20));
    if (m_probes == 0)
        Fail(QStringLiteral("no probe strike was checked"));

    if (m_velmiro->Running())
        CloseWithOk();
    Report();
    return m_failures.isEmpty() ? 0 : 1;
}

void Soak::Report()
{
    const double played = m_playEnd - m_playStart;
    const int asked = m_clicks + int(std::lround(m_keysHeld * 10));
    const auto line = [](const QString& figure, const QString& value) {
        std::printf("| %s | %s |\n", qPrintable(figure), qPrintable(value));
    };
    std::printf("\n");
    line(QStringLiteral("figure"), QStringLiteral("value"));
    line(QStringLiteral("---"), QStringLiteral("---"));
    line(QStringLiteral("seed"), QString::number(m_options.seed));
    line(QStringLiteral("striking"), QStringLiteral("%1 s, %2 bursts").arg(Fixed(played, 1)).arg(m_bursts));
    if (played > 0)
        line(QStringLiteral("strikes asked"),
             QStringLiteral("%1, %2 a second (%3 clicks, %4 s of held keys at one strike a tick)")
                 .arg(asked)
                 .arg(Fixed(asked / played, 1))
                 .arg(m_clicks)
                 .arg(Fixed(m_keysHeld, 1)));
    line(QStringLiteral("onsets heard (strikes closer than 60 ms count once)"), QString::number(m_onsets));
    QStringList levels;
    for (const auto& [key, level] : m_levels)
        levels << QStringLiteral("%1 %2 %3").arg(Name(key.first), Name(key.second), Fixed(level, 3));
    line(QStringLiteral("calibrated peaks"), levels.join(QStringLiteral(", ")));
    line(QStringLiteral("probe strikes checked for side and strength"),
         QStringLiteral("%1, %2 as asked").arg(m_probes).arg(m_probesAsAsked));
    line(QStringLiteral("VmRSS after the warm-up (%1 s)").arg(Fixed(m_warmUp, 0)),
         m_memoryAfterWarmUp ? MiB(*m_memoryAfterWarmUp) : QStringLiteral("not read"));
    if (m_memoryAtEnd) {
        qint64 peak = 0;
        for (const auto& [t, kib] : m_memory)
            if (t >= m_playStart + m_warmUp)
                peak = std::max(peak, kib);
        line(QStringLiteral("VmRSS at the end"),
             QStringLiteral("%1 (%2%3 KiB; highest after the warm-up %4)")
                 .arg(MiB(*m_memoryAtEnd))
                 .arg(m_memoryAfterWarmUp && *m_memoryAtEnd >= *m_memoryAfterWarmUp ? "+" : "")
                 .arg(m_memoryAfterWarmUp ? *m_memoryAtEnd - *m_memoryAfterWarmUp : 0)
                 .arg(MiB(peak)));
    }
    line(QStringLiteral("dropouts (2 ms or more of digital silence inside a strike) in the warm-up"),
         QString::number(m_warmUpDropouts));
    const std::size_t counted = m_dropouts.Dropouts().size() - std::size_t(m_warmUpDropouts);
    line(QStringLiteral("dropouts after the warm-up"),
         QStringLiteral("%1 in %2 s of capture (%3 a minute)")
             .arg(counted)
             .arg(Fixed(double(m_scannedFrames) / RawCapture::kRate, 1))
             .arg(Fixed(m_scannedFrames
                            ? 60.0 * double(counted) * RawCapture::kRate / double(m_scannedFrames)
                            : 0.0,
                        1)));
    if (m_tailPeak)
        line(QStringLiteral("peak from %1 s after the last strike").arg(kVoiceGone),
             *m_tailPeak == 0 ? QStringLiteral("0 (digital silence)") : QStringLiteral("%1 of 32768").arg(*m_tailPeak));
    if (m_exitStatus)
        line(QStringLiteral("OK clicked: window gone, process exited"),
             QStringLiteral("%1 s, %2 s, status %3")
                 .arg(Fixed(m_closeGone, 2), Fixed(m_closeExit, 2))
                 .arg(*m_exitStatus));
    line(QStringLiteral("result"),
         m_failures.isEmpty() ? QStringLiteral("PASS") : QStringLiteral("FAIL (%1 problems)").arg(m_failures.size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = ReadOptions();
    if (!options)
        return 2;
    Soak soak(*options);
    return soak.Run();
}
