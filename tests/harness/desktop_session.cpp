/*
 * Ties a private desktop's display, sink capture and control tone together into one session that a
 * test drives. Construction brings up the desktop and then connects to its display, and a failure
 * in either ends up in m_error. A recording runs from StartCapture, which notes the byte where the
 * test's own sound begins, to StopCapture, which reads from that byte and analyses it. Stopping
 * the sound server ends the capture and tone too, so a new StartCapture is needed after it
 * returns.
 */
#include "desktop_session.h"

#include "velmiro_ui.h"

#include <QFile>
#include <QFileDevice>

namespace {

using namespace std::chrono_literals;

} // namespace

DesktopSession::DesktopSession(const QString& artifacts, const std::string& soundServer,
                               const std::string& windowManager)
    : m_artifacts(artifacts), m_desktop(soundServer, windowManager)
{
    std::string why;
    // The display is tried only once the desktop reports no error, so the first failure is the one
    // kept.
    if (!m_desktop.Error().empty())
        m_error = QString::fromStdString(m_desktop.Error());
    else if (!m_x.Connect(m_desktop.Display(), &why))
        m_error = QString::fromStdString(why);
}

DesktopSession::~DesktopSession()
{
    m_capture.Stop();
    m_tone.Stop();
}

std::string DesktopSession::SoundServerName() const
{
    return m_desktop.Sound() ? m_desktop.Sound()->Name() : "none";
}

bool DesktopSession::ReachThrough(const std::string& driver, std::vector<std::string>* prefix, std::string* why) const
{
    if (!m_desktop.Sound()) {
        *why = "no sound server";
        return false;
    }
    return m_desktop.Sound()->PrepareClient(driver, prefix, why);
}

Environment DesktopSession::ProgramEnvironment() const
{
    Environment env = Env();
    const std::string lsan = env.Get("LSAN_OPTIONS");
    // Appended after a colon, so options the caller set survive: "verbosity=1" becomes
    // "verbosity=1:suppressions=...". The change is made to a copy, and Env() stays as it was.
    env.Set("LSAN_OPTIONS", (lsan.empty() ? std::string() : lsan + ":") + "suppressions=" VELMIRO_LSAN_SUPPRESSIONS);
    return env;
}

std::unique_ptr<Process> DesktopSession::Start(const std::vector<std::string>& argv, Redirect err) const
{
    Process::Options options;
    options.env = ProgramEnvironment();
    options.err = err;
    auto process = std::make_unique<Process>();
    // A failed start is printed, yet the pointer returned is still non-null; callers have to ask
    // the process itself.
    if (!process->Start(argv, options))
        std::fprintf(stderr, "%s\n", process->Error().c_str());
    return process;
}

QString DesktopSession::ArtifactPath(const QString& name) const
{
    const QString dir = QStringLiteral(VELMIRO_ARTIFACTS_ROOT "/") + m_artifacts;
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

void DesktopSession::StopSoundServer()
{
    m_capture.Stop();
    m_tone.Stop();
    m_desktop.StopSound();
}

bool DesktopSession::StartSoundServer()
{
    const bool started = m_desktop.StartSound();
    // A successful start clears the desktop's error, so copying it makes Error() empty again after
    // a restart.
    m_error = QString::fromStdString(m_desktop.Error());
    return started;
}

bool DesktopSession::HoldSoundServer(std::chrono::milliseconds time)
{
    // The cast gives null for another kind of server and also for a desktop with no sound at all.
    auto* daemon = dynamic_cast<PulseAudioDaemon*>(m_desktop.Sound());
    if (!daemon)
        return false;
    daemon->Hold(time);
    return true;
}

bool DesktopSession::Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToEnd(argv, Env()) == 0;
}

std::optional<TopLevel> DesktopSession::WaitForMainWindow(std::string* instead)
{
    // Matching boxes as well ends the wait as soon as one appears, instead of letting the full
    // timeout run out.
    const std::optional<TopLevel> window = WaitForWindow([](const TopLevel& w) { return IsMainWindow(w) || IsBox(w); });
    if (!window || !IsMainWindow(*window)) {
        *instead = window ? "a box came up instead of the main window" : "the main window did not come up";
        return std::nullopt;
    }
    Focus(*window);
    return window;
}

bool DesktopSession::AnswerBox(const TopLevel& box)
{
    Focus(box);
    Xdotool({"key", "Return"});
    // Compared by id, so a different box opening next does not count as this one staying.
    return WaitForNoWindow([&](const TopLevel& w) { return w.id == box.id; }, 5s);
}

Heard DesktopSession::CaptureButtonAndKeyStrikes(const QString& keepAs)
{
    StartCapture();
    Xdotool({"key", "Tab", "space"});
    Xdotool({"keydown", "1"});
    Sleep(350ms);
    Xdotool({"keyup", "1"});
    Sleep(300ms);
    return StopCapture(keepAs);
}

QString DesktopSession::CaptureFile() const
{
    return QString::fromStdString(m_desktop.Dir()) + QStringLiteral("/capture.raw");
}

QString DesktopSession::ControlFile() const
{
    return QString::fromStdString(m_desktop.Dir()) + QStringLiteral("/control.raw");
}

void DesktopSession::StartCapture(int blockMs)
{
    const SoundServer* sound = m_desktop.Sound();
    if (!sound)
        return;
    SinkCapture::Options options;
    options.sink = sound->Sink();
    options.file = CaptureFile().toStdString();
    options.blockMs = blockMs;
    std::string why;
    // Without a PulseAudio address, or when the tone fails, controlFile stays empty and the front
    // pair is still recorded.
    if (!options.sink.pulseServer.empty()) {
        if (m_tone.Start(options.sink, &why))
            options.controlFile = ControlFile().toStdString();
        else
            std::fprintf(stderr, "control tone: %s\n", why.c_str());
    }
    if (!m_capture.Start(options, &why)) {
        std::fprintf(stderr, "capture: %s\n", why.c_str());
        m_captureStart = 0;
        return;
    }
    // A monitor stream can take most of a second to deliver its first block; what it holds
    // then was there before the test acted.
    m_capture.WaitForData(10s);
    // Four bytes a frame, two channels of 16 bits: 480 frames already captured put the start at
    // byte 1920.
    m_captureStart = m_capture.Frames() * 4;
    Sleep(100ms);
}

void DesktopSession::EndCapture()
{
    Sleep(100ms); // what the sink holds still has to reach the file
    // The capture ends before the tone, so the tone's own stop is not recorded as a gap.
    m_capture.Stop();
    m_tone.Stop();
}

Heard DesktopSession::StopCapture(const QString& keepAs)
{
    EndCapture();
    QFile file(CaptureFile());
    file.open(QIODevice::ReadOnly);
    // What came before the start was there before the test acted.
    file.seek(CaptureStartByte());
    const QByteArray frames = file.readAll();
    Heard heard;
    heard.audio = StereoAudio::FromS16(frames, SinkCapture::kRate);
    // Scans the same bytes as the audio above, so dropouts and onsets count time from one zero, as
    // Heard::Strikes() needs. The division drops an incomplete last frame.
    heard.dropouts = ScanDropouts(reinterpret_cast<const std::int16_t*>(frames.constData()),
                                  std::size_t(frames.size()) / (2 * sizeof(std::int16_t)));
    if (!keepAs.isEmpty())
        heard.audio.SaveWav(ArtifactPath(keepAs));
    return heard;
}
