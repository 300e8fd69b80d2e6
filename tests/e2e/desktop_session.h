// A private desktop for end-to-end runs: an Xvfb display, a PulseAudio server with a null sink
// whose monitor is captured, and the X11 requests a user's window manager would make. Every
// server is started and ended here, by its own process.
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio_analysis.h"

struct xcb_connection_t;

struct TopLevel {
    std::uint32_t id = 0;
    QString title;
    QRect geometry;
    bool dialog = false;     // _NET_WM_WINDOW_TYPE_DIALOG, as message and About boxes are
    bool staysOnTop = false; // _NET_WM_STATE_ABOVE
    bool hasFocus = false;
};

class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();

    // Empty when every server runs; otherwise what failed.
    const QString& Error() const { return m_error; }
    const QProcessEnvironment& Environment() const { return m_env; }
    // The session's, plus what the sanitizer build needs to judge velmiro's own leaks (the
    // libraries' one-time allocations are suppressed): the environment to start it in.
    QProcessEnvironment ProgramEnvironment() const;

    // The mapped top-level windows, bottom to top.
    std::vector<TopLevel> Windows();
    std::optional<TopLevel> WaitForWindow(const std::function<bool(const TopLevel&)>& match,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True once no mapped window matches.
    bool WaitForNoWindow(const std::function<bool(const TopLevel&)>& match, std::chrono::milliseconds timeout);
    QImage Grab(const TopLevel& window);
    // WM_DELETE_WINDOW, as a window manager sends for the close button.
    void RequestClose(const TopLevel& window);
    void Focus(const TopLevel& window);

    // xdotool with the session's display; waits for it.
    void Xdotool(const QStringList& args);
    // Answers a message box as a player does, with Return; true once it has gone.
    bool AnswerBox(const TopLevel& box);
    // Strikes on the focused window as a player would, the first button (Tab, Space) and key 1
    // held over a few ticks, and returns what sounded meanwhile.
    StereoAudio CaptureButtonAndKeyStrikes(const QString& keepAs = {});

    // The null sink's monitor, recorded from Start to Stop; kept as a WAV artefact when named.
    void StartCapture();
    StereoAudio StopCapture(const QString& keepAs = {});
    // For runs too long to hold in memory: ends the recording and leaves it in CaptureFile(),
    // raw interleaved signed 16-bit little-endian stereo at 48 kHz, this capture's own audio
    // starting at byte CaptureStartByte().
    void EndCapture();
    QString CaptureFile() const;
    qint64 CaptureStartByte() const { return m_captureStart & ~qint64(3); }

    // The sound server goes away (as when a desktop restarts it) and comes back on the same
    // address. A capture does not survive it.
    void StopSoundServer();
    bool StartSoundServer();

private:
    bool StartX();
    bool StartPulse();

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_error;
    QProcess m_xvfb, m_pulse, m_parec;
    xcb_connection_t* m_x = nullptr;
    std::uint32_t m_root = 0;
    qint64 m_captureStart = 0;
};

// A process of ours, always ended (first asked, then killed) when this goes out of scope.
class ChildProcess {
public:
    ChildProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    ~ChildProcess();
    QProcess& Process() { return m_process; }
    bool Running() const { return m_process.state() != QProcess::NotRunning; }
    // The exit status, or nothing when it has not exited within the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

private:
    QProcess m_process;
};

// Where screenshots and captures are kept for a person to look at.
QString ArtifactPath(const QString& name);

void Sleep(std::chrono::milliseconds duration);
