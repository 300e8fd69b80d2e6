// The soak's driver: the real velmiro on a private X display and a sound server's null sink,
// played hard by both players for SOAK_SECONDS (default 1800) from a seeded random pattern
// (SOAK_SEED), its sound captured to a file and judged in slices as it grows. Prints a table;
// exits 0 when the program never crashed or hung, its resident memory grew at most 1 MiB after
// the warm-up (beside what it shares with the sound server, which has a bound of its own), the
// capture has no dropout of its own after the warm-up (a gap that a control tone from another
// client shares is the server's, and so is one where the server did not tell velmiro that its
// stream ran dry; SOAK_DROPOUTS=report lists them without failing, for the short run beside
// other tests), every probe strike sounded where and as strong as it was asked to, the sound
// stopped after the last strike, and OK still closed the window promptly (soak_verdict.h judges).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "audio_analysis.h"
#include "capture_scan.h"
#include "desktop_session.h"
#include "audio/audio_output.h"
#include "proc_stats.h"
#include "soak_verdict.h"
#include "strike_pattern.h"
#include "velmiro_ui.h"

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
constexpr double kTailWait = 3.5; // quiet recorded after the last strike
constexpr double kProgressEvery = 60.0;

QString Fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString MiB(qint64 kib)
{
    return Fixed(kib / 1024.0, 2) + QStringLiteral(" MiB");
}

struct Options {
    int seconds = 1800;
    std::uint64_t seed = 0;
    std::string server = "pulseaudio";
    bool judgeDropouts = true;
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
    if (const char* s = std::getenv("SOAK_SERVER"); s && *s) {
        o.server = s;
        if (o.server != "pulseaudio" && o.server != "pipewire") {
            std::fprintf(stderr, "velmiro_soak: SOAK_SERVER is pulseaudio or pipewire (got '%s')\n", s);
            return std::nullopt;
        }
    }
    if (const char* s = std::getenv("SOAK_DROPOUTS"); s && *s) {
        const std::string how = s;
        if (how != "judge" && how != "report") {
            std::fprintf(stderr, "velmiro_soak: SOAK_DROPOUTS is judge or report (got '%s')\n", s);
            return std::nullopt;
        }
        o.judgeDropouts = how == "judge";
    }
    return o;
}

// Follows velmiro's --verbose output in a file as it grows, and stamps each line that says the
// server found velmiro's stream run dry with the moment it was read (every 20 ms): the main
// loop is busy for seconds at a time playing a burst, and the stamps must not wait for it.
class DryWatch {
public:
    using Stamp = std::function<double()>;
    DryWatch(std::string path, Stamp now) : m_path(std::move(path)), m_now(std::move(now))
    {
        m_thread = std::thread([this] { Follow(); });
    }
    ~DryWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    // The stamps since the last call.
    std::vector<double> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_stamps, {});
    }
    bool Readable() const { return m_readable; }

private:
    void Follow()
    {
        std::string partial;
        std::streamoff read = 0;
        while (!m_stop) {
            std::ifstream file(m_path, std::ios::binary);
            if (file) {
                m_readable = true;
                file.seekg(read);
                std::string chunk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                read += std::streamoff(chunk.size());
                partial += chunk;
                const double now = m_now();
                for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
                    if (partial.substr(0, end).find(" " + std::string(kDroppedOut)) != std::string::npos) {
                        std::lock_guard lock(m_mutex);
                        m_stamps.push_back(now);
                    }
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    std::string m_path;
    Stamp m_now;
    std::atomic<bool> m_stop{false}, m_readable{false};
    std::mutex m_mutex;
    std::vector<double> m_stamps; // wall time
    std::thread m_thread;
};

class Soak {
public:
    explicit Soak(const Options& options) : m_options(options), m_session(QStringLiteral("soak"), options.server)
    {
        m_figures.seed = options.seed;
        m_figures.server = options.server;
        m_figures.dropoutsJudged = options.judgeDropouts;
    }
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
    // Runs one xdotool command line to its end.
    bool Play(const XdotoolCommand& args);
    // Strikes a probe: a button clicked as a player clicks it (its release, the event that
    // strikes, timed), or its keys tapped together. The wall times around it.
    bool Strike(const Probe& probe, double* start, double* end, std::optional<Clock::time_point>* released);
    void Rest(double seconds) { Sleep(std::chrono::milliseconds(std::lround(seconds * 1000))); }

    struct Heard {
        std::optional<Onset> onset;
        QString problem;
    };
    // The one strike a probe made, found in the capture near where its wall times put it.
    Heard Listen(const Probe& probe, double start, double end, int number);
    bool Calibrate();
    void SampleMemory();
    // Feeds what has reached the files to the dropout scans (the program's sound, and the control
    // tone's) and the onset count.
    void ScanCapture(bool toTheEnd);
    void CloseWithOk();
    void Report(int problems);

    Options m_options;
    DesktopSession m_session;
    std::unique_ptr<Process> m_velmiro;
    std::optional<ButtonMap> m_buttons;
    std::unique_ptr<RawCapture> m_capture, m_control;
    Clock::time_point m_t0;
    SoakFigures m_figures;

    std::optional<double> m_offset; // capture time minus wall time, followed as the sink's clock drifts
    double m_playStart = 0;
    std::vector<std::pair<double, qint64>> m_memory; // wall time, VmRSS in KiB
    std::optional<qint64> m_shared;                  // RssShmem in KiB, the latest

    std::unique_ptr<DryWatch> m_dry;
    // Moves the stamps of velmiro's word of its stream running dry to capture time.
    void TakeDryReports();

    DropoutScanner m_dropouts, m_serverGaps;
    std::int64_t m_scannedFrames = 0, m_scannedControl = 0;
    double m_countedTo = 0;

    int m_failures = 0;
};

void Soak::Fail(const QString& what)
{
    ++m_failures;
    std::printf("FAIL: %s\n", qPrintable(what));
    std::fflush(stdout);
}

bool Soak::Alive()
{
    if (m_velmiro->Running())
        return true;
    const ExitStatus exit = m_velmiro->Exit().value_or(ExitStatus{});
    Fail(exit.signalled
             ? QStringLiteral("velmiro crashed at %1 s (%2)")
                   .arg(Fixed(Now(), 1), QString::fromStdString(exit.Describe()))
             : QStringLiteral("velmiro ended by itself at %1 s with status %2").arg(Fixed(Now(), 1)).arg(exit.code));
    return false;
}

bool Soak::Play(const XdotoolCommand& args)
{
    XdotoolCommand argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const QString shown = QString::fromStdString([&] {
        std::string text;
        for (std::size_t i = 1; i < argv.size() && i <= 8; ++i)
            text += (i > 1 ? " " : "") + argv[i];
        return text;
    }());
    const std::optional<int> status =
        RunToEnd(argv, m_session.Env(), std::chrono::milliseconds(int(kBurstSeconds * 1000) + 15000), nullptr,
                 Redirect::Inherit());
    if (!status) {
        Fail(QStringLiteral("xdotool did not finish: %1").arg(shown));
        // Nothing may stay held into the next burst.
        m_session.Xdotool({"keyup", "1", "2", "3", "0", "9", "8"});
        return false;
    }
    if (*status != 0) {
        Fail(QStringLiteral("xdotool failed (%1): %2").arg(*status).arg(shown));
        return false;
    }
    return true;
}

bool Soak::Strike(const Probe& probe, double* start, double* end, std::optional<Clock::time_point>* released)
{
    released->reset();
    *start = Now();
    Clock::time_point at;
    if (probe.kind == Probe::Kind::Button) {
        if (!m_session.X().Click(probe.at.x(), probe.at.y(), &at)) {
            Fail(QStringLiteral("the X server takes no clicks (XTest)"));
            return false;
        }
        *released = at;
    } else {
        std::vector<std::uint8_t> codes;
        for (const std::size_t input : probe.keys)
            codes.push_back(KeyCodeOf(input));
        if (!m_session.X().TapKeys(codes, probe.hold, &at)) {
            Fail(QStringLiteral("the X server takes no key presses (XTest)"));
            return false;
        }
    }
    *end = std::chrono::duration<double>(at - m_t0).count();
    return true;
}

Soak::Heard Soak::Listen(const Probe& probe, double start, double end, int number)
{
    // Where the capture stands against the wall clock: from its blocks at the start, then from
    // each button probe heard.
    const double from = m_offset ? start + *m_offset - 0.30 : start - 0.2;
    const double to = m_offset ? end + *m_offset + 0.35 : end + 1.5;
    const auto deadline = Clock::now() + 5s;
    while (m_capture->Seconds() < to + 0.05 && Clock::now() < deadline)
        Sleep(20ms);

    constexpr double kPreRoll = 0.1; // envelope history the onset search needs
    // The capture has nothing before its start, where the slice's times begin then.
    const double sliceFrom = std::max(0.0, from - kPreRoll);
    const std::vector<std::int16_t> raw = m_capture->ReadSliceFrames(sliceFrom, to);
    std::vector<Onset> onsets;
    for (Onset o : StrikesIn(raw)) {
        o.time += sliceFrom;
        if (o.time >= from)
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
    if (m_failures < 20)
        m_capture->ReadSlice(sliceFrom, to).SaveWav(m_session.ArtifactPath(QStringLiteral("soak-probe-%1.wav").arg(number)));
    return heard;
}

bool Soak::Calibrate()
{
    // Every button twice, and the centred strike of both sides' keys twice: what each side and
    // strength sounds like here, for the probes to be held against.
    std::map<StrikeKind, std::vector<double>> peaks;
    std::vector<Probe> strikes;
    const StrikePattern fixed(0, *m_buttons);
    for (int round = 0; round < kCalibrationRounds; ++round) {
        for (std::size_t i = 0; i < kStrikeInputs.size(); ++i)
            strikes.push_back(fixed.ButtonProbe(i));
        strikes.push_back(StrikePattern::BothSidesProbe(std::size_t(round), 5 - std::size_t(round)));
    }
    bool ok = true;
    int number = 0;
    for (const Probe& probe : strikes) {
        double start = 0, end = 0;
        std::optional<Clock::time_point> released;
        if (!Strike(probe, &start, &end, &released))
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
    const Calibration calibration = JudgeCalibration(peaks);
    m_figures.levels = calibration.levels;
    for (const QString& problem : calibration.problems)
        Fail(problem);
    return calibration.problems.isEmpty();
}

void Soak::SampleMemory()
{
    const long kib = StatusKiB(std::to_string(m_velmiro->Pid()), "VmRSS:");
    if (kib < 0)
        return;
    const double now = Now();
    m_memory.emplace_back(now, kib);
    const long shared = StatusKiB(std::to_string(m_velmiro->Pid()), "RssShmem:");
    m_shared = shared < 0 ? std::nullopt : std::optional<qint64>(shared);
    if (!m_figures.memoryAfterWarmUpKiB && now >= m_playStart + m_figures.warmUp) {
        m_figures.memoryAfterWarmUpKiB = kib;
        m_figures.sharedAfterWarmUpKiB = m_shared;
    }
}

void Soak::ScanCapture(bool toTheEnd)
{
    // What may still be changing at the head of a file waits for the next round.
    const auto scan = [&](RawCapture& file, DropoutScanner& scanner, std::int64_t& scanned) {
        const std::int64_t available = file.Frames() - (toTheEnd ? 0 : RawCapture::kRate / 2);
        while (scanned < available) {
            const std::vector<std::int16_t> samples =
                file.ReadFrames(scanned, std::min<std::int64_t>(available - scanned, 1 << 16));
            if (samples.empty())
                break;
            scanner.Feed(samples.data(), samples.size() / 2);
            scanned += std::int64_t(samples.size() / 2);
        }
        return available;
    };
    const std::int64_t available = scan(*m_capture, m_dropouts, m_scannedFrames);
    if (m_control)
        scan(*m_control, m_serverGaps, m_scannedControl);

    constexpr double kSlice = 10.0, kPreRoll = 0.1;
    const double until = double(available) / RawCapture::kRate;
    while (m_countedTo < until && (toTheEnd || m_countedTo + kSlice <= until)) {
        const double sliceEnd = std::min(until, m_countedTo + kSlice);
        const double from = std::max(0.0, m_countedTo - kPreRoll);
        for (const Onset& o : FindOnsets(m_capture->ReadSlice(from, sliceEnd))) {
            const double t = from + o.time;
            if (t < m_countedTo)
                continue;
            ++m_figures.onsets;
            m_figures.lastOnset = t;
        }
        m_countedTo = sliceEnd;
    }
}

void Soak::TakeDryReports()
{
    if (!m_dry || !m_offset)
        return;
    if (!m_figures.dryReports && m_dry->Readable())
        m_figures.dryReports.emplace();
    for (const double wall : m_dry->Take())
        m_figures.dryReports->push_back(wall + *m_offset);
}

void Soak::CloseWithOk()
{
    const QPoint ok = m_buttons->Ok();
    const auto clicked = Clock::now();
    m_figures.closedWithOk = true;
    if (!Play({"mousemove", std::to_string(ok.x()), std::to_string(ok.y()), "mousedown", "1", "mouseup", "1"})) {
        m_figures.closedWithOk = false; // the click itself failed, and said so
        return;
    }
    m_figures.windowGone = m_session.WaitForNoWindow(IsMainWindow, 5s);
    m_figures.closeGone = std::chrono::duration<double>(Clock::now() - clicked).count();
    m_figures.exitStatus = m_velmiro->WaitForExitCode(5s);
    m_figures.closeExit = std::chrono::duration<double>(Clock::now() - clicked).count();
}

int Soak::Run()
{
    Note(QStringLiteral("velmiro soak: %1 s of striking, seed %2 (SOAK_SECONDS, SOAK_SEED)")
             .arg(m_options.seconds)
             .arg(m_options.seed));
    const QDir artifacts(m_session.ArtifactPath({}));
    for (const QString& old : artifacts.entryList({"soak-*.wav"}))
        QFile::remove(artifacts.filePath(old));
    if (!m_session.Error().isEmpty()) {
        Fail(QStringLiteral("the private desktop did not start: ") + m_session.Error());
        return 1;
    }
    // With --verbose, velmiro says each time the server finds its stream run dry: that tells its
    // own dropouts from the server leaving its sound out of the mix.
    const std::string log = m_session.ArtifactPath(QStringLiteral("soak-velmiro.log")).toStdString();
    QFile::remove(QString::fromStdString(log));
    m_velmiro = m_session.Start({VELMIRO_BIN, "--verbose"}, Redirect::File(log));
    const std::optional<TopLevel> window = m_session.WaitForWindow(IsMainWindow);
    if (!window) {
        Fail(QStringLiteral("the main window did not come up"));
        return 1;
    }
    m_session.Focus(*window);
    m_buttons.emplace(window->geometry);

    m_session.StartCapture();
    m_t0 = Clock::now();
    m_dry = std::make_unique<DryWatch>(log, [this] { return Now(); });
    // Where the capture stands against the clock to begin with: a block's first frame played
    // as it arrived. The probes' onsets follow it from then on, as the sink's clock drifts.
    if (const std::optional<SinkCapture::Block> block = m_session.Capture().Latest())
        m_offset = double(block->frame - m_session.CaptureStartByte() / 4) / RawCapture::kRate -
                   std::chrono::duration<double>(block->arrival - m_t0).count();
    m_capture = std::make_unique<RawCapture>(m_session.CaptureFile(), m_session.CaptureStartByte());
    if (QFileInfo::exists(m_session.ControlFile())) {
        m_control = std::make_unique<RawCapture>(m_session.ControlFile(), m_session.CaptureStartByte());
        m_figures.controlTone = true;
    }

    if (!Calibrate()) {
        Report(m_failures);
        return 1;
    }

    StrikePattern pattern(m_options.seed, *m_buttons);
    m_playStart = Now();
    m_figures.warmUp = std::min(kWarmUpCap, m_options.seconds / 3.0);
    double nextProgress = m_playStart + kProgressEvery;
    SampleMemory();
    while (Now() - m_playStart < m_options.seconds) {
        if (!Alive())
            break;
        const Burst burst = pattern.NextBurst(kBurstSeconds);
        Play(burst.xdotool);
        ++m_figures.bursts;
        m_figures.clicks += burst.clicks;
        m_figures.keysHeld += burst.keysHeld;
        Rest(kQuietBeforeProbe);

        const Probe probe = pattern.NextProbe();
        double start = 0, end = 0;
        std::optional<Clock::time_point> released;
        Strike(probe, &start, &end, &released);
        Rest(kQuietAfterProbe);
        const int number = ++m_figures.probes;
        const Heard heard = Listen(probe, start, end, number);
        const QString at = QStringLiteral("probe %1 at %2 s: ").arg(number).arg(Fixed(start, 1));
        if (!heard.onset)
            Fail(at + heard.problem);
        else if (const std::optional<QString> why = JudgeProbe(probe, *heard.onset, m_figures.levels))
            Fail(at + *why);
        else
            ++m_figures.probesAsAsked;
        // A strike after quiet: its first block stands far above what was left of the burst.
        m_figures.buttonProbes += released ? 1 : 0;
        SinkCapture::Block onset;
        if (released && heard.onset && m_session.Capture().WaitRise(*released, *released + 1s, 4.0, &onset))
            m_figures.latencies.emplace_back(
                Now() - m_playStart, std::chrono::duration<double, std::milli>(onset.Onset() - *released).count());

        SampleMemory();
        ScanCapture(false);
        TakeDryReports();
        if (!m_session.WaitForWindow(IsMainWindow, 0ms))
            Fail(QStringLiteral("the main window went away at %1 s").arg(Fixed(Now(), 1)));
        if (Now() >= nextProgress) {
            nextProgress += kProgressEvery;
            Note(QStringLiteral("  %1 s: %2 strikes asked, VmRSS %3, probes %4 of %5 as asked, dropouts %6")
                     .arg(Fixed(Now() - m_playStart, 0))
                     .arg(m_figures.clicks + int(m_figures.keysHeld * 10))
                     .arg(m_memory.empty() ? QStringLiteral("?") : MiB(m_memory.back().second))
                     .arg(m_figures.probesAsAsked)
                     .arg(m_figures.probes)
                     .arg(m_dropouts.Dropouts().size()));
        }
    }
    m_figures.played = Now() - m_playStart;

    if (m_velmiro->Running()) {
        Rest(kTailWait);
        if (Alive()) {
            SampleMemory();
            m_figures.memoryAtEndKiB = m_memory.back().second;
            m_figures.sharedAtEndKiB = m_shared;
        }
    }
    m_session.EndCapture();
    ScanCapture(true);
    TakeDryReports();
    m_dry.reset();

    m_figures.captureEnd = m_capture->Seconds();
    if (m_figures.lastOnset >= 0)
        if (const std::optional<double> tail = TailFrom(m_figures.lastOnset, m_figures.captureEnd))
            m_figures.tailPeak = m_capture->PeakBetween(*tail, m_figures.captureEnd);
    for (const auto& [t, kib] : m_memory)
        if (t >= m_playStart + m_figures.warmUp)
            m_figures.memoryPeakAfterWarmUpKiB = std::max(m_figures.memoryPeakAfterWarmUpKiB.value_or(0), kib);
    m_figures.dropouts = m_dropouts.Dropouts();
    m_figures.serverGaps = m_serverGaps.Dropouts();
    m_figures.warmUpEndInCapture = m_offset ? m_playStart + m_figures.warmUp + *m_offset : 0.0;
    m_figures.scannedSeconds = double(m_scannedFrames) / RawCapture::kRate;
    const std::vector<Dropout> dropouts = SplitAfterWarmUp(m_figures).own;
    for (std::size_t i = 0; i < dropouts.size() && i < 5; ++i)
        m_capture->ReadSlice(dropouts[i].time - 0.1, dropouts[i].time + 0.1)
            .SaveWav(m_session.ArtifactPath(QStringLiteral("soak-dropout-%1.wav").arg(i + 1)));

    if (m_velmiro->Running())
        CloseWithOk();
    const RunVerdict verdict = JudgeRun(m_figures);
    for (const QString& note : verdict.notes)
        Note(QStringLiteral("  ") + note);
    for (const QString& problem : verdict.problems)
        Fail(problem);
    if (verdict.unlistedDropouts > 0)
        Note(QStringLiteral("  (and %1 more dropouts)").arg(verdict.unlistedDropouts));
    const int problems = m_failures + verdict.unlistedDropouts;
    Report(problems);
    return problems == 0 ? 0 : 1;
}

void Soak::Report(int problems)
{
    std::printf("\n");
    for (const QString& row : Table(m_figures, problems))
        std::printf("%s\n", qPrintable(row));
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
