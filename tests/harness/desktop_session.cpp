#include "desktop_session.h"

#include <QFile>
#include <QFileDevice>

namespace {

using namespace std::chrono_literals;

} // namespace

DesktopSession::DesktopSession(const QString& artifacts, const std::string& soundServer)
    : m_artifacts(artifacts), m_desktop(soundServer)
{
    std::string why;
    if (!m_desktop.Error().empty())
        m_error = QString::fromStdString(m_desktop.Error());
    else if (!m_x.Connect(m_desktop.Display(), &why))
        m_error = QString::fromStdString(why);
}

DesktopSession::~DesktopSession()
{
    m_capture.Stop();
}

Environment DesktopSession::ProgramEnvironment() const
{
    Environment env = Env();
    const std::string lsan = env.Get("LSAN_OPTIONS");
    env.Set("LSAN_OPTIONS", (lsan.empty() ? std::string() : lsan + ":") + "suppressions=" VELMIRO_LSAN_SUPPRESSIONS);
    return env;
}

std::unique_ptr<Process> DesktopSession::Start(const std::vector<std::string>& argv, Redirect err) const
{
    Process::Options options;
    options.env = ProgramEnvironment();
    options.err = err;
    auto process = std::make_unique<Process>();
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
    m_desktop.StopSound();
}

bool DesktopSession::StartSoundServer()
{
    const bool started = m_desktop.StartSound();
    m_error = QString::fromStdString(m_desktop.Error());
    return started;
}

bool DesktopSession::Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToEnd(argv, Env()) == 0;
}

bool DesktopSession::AnswerBox(const TopLevel& box)
{
    Focus(box);
    Xdotool({"key", "Return"});
    return WaitForNoWindow([&](const TopLevel& w) { return w.id == box.id; }, 5s);
}

StereoAudio DesktopSession::CaptureButtonAndKeyStrikes(const QString& keepAs)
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

void DesktopSession::StartCapture(int blockMs)
{
    SoundServer* sound = m_desktop.Sound();
    if (!sound)
        return;
    SinkCapture::Options options;
    options.server = sound->PulseServer();
    options.source = sound->Monitor();
    options.file = CaptureFile().toStdString();
    options.blockMs = blockMs;
    std::string why;
    if (!m_capture.Start(options, &why)) {
        std::fprintf(stderr, "capture: %s\n", why.c_str());
        m_captureStart = 0;
        return;
    }
    // A monitor stream can take most of a second to deliver its first block; what it holds
    // then was there before the test acted.
    m_capture.WaitForData(10s);
    m_captureStart = m_capture.Frames() * 4;
    Sleep(100ms);
}

void DesktopSession::EndCapture()
{
    Sleep(100ms); // what the sink holds still has to reach the file
    m_capture.Stop();
}

StereoAudio DesktopSession::StopCapture(const QString& keepAs)
{
    EndCapture();
    QFile file(CaptureFile());
    file.open(QIODevice::ReadOnly);
    file.seek(CaptureStartByte());
    const StereoAudio audio = StereoAudio::FromS16(file.readAll(), SinkCapture::kRate);
    if (!keepAs.isEmpty())
        audio.SaveWav(ArtifactPath(keepAs));
    return audio;
}
