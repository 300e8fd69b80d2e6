// A private desktop as the end-to-end programs use it: its display seen and driven as a player
// and a window manager would (the windows, xdotool), and the sound server's sink captured.
#pragma once

#include <QDir>
#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio_analysis.h"
#include "capture_scan.h"
#include "control_tone.h"
#include "desktop.h"
#include "process.h"
#include "sink_capture.h"
#include "sound_server.h"
#include "x_display.h"

// What a capture heard: the front pair, and the gaps in it, the server's and the program's own.
struct Heard {
    StereoAudio audio;
    std::vector<Dropout> dropouts;
    // The strikes: the onsets, less the sound coming back after a gap, which is a strike already
    // sounding and not a new one. Whether the program may drop out at all is the soak's question
    // (on a quiet machine); what was struck, where and how hard is every other test's.
    std::vector<Onset> Strikes() const { return WithoutResumptions(FindOnsets(audio), dropouts); }
};

class DesktopSession {
public:
    // Artefacts (screenshots, captures) go to build/artifacts/FOLDER.
    explicit DesktopSession(const QString& artifacts = QStringLiteral("e2e"),
                            const std::string& soundServer = "pulseaudio", const std::string& windowManager = "none");
    ~DesktopSession();

    // Empty when every server runs; otherwise what failed.
    const QString& Error() const { return m_error; }
    // What a program on this desktop starts with: its display and sound server, and no other.
    const Environment& Env() const { return m_desktop.Env(); }
    // The same, plus what the sanitizer build needs to judge velmiro's own leaks (the
    // libraries' one-time allocations are suppressed): the environment to start it in.
    Environment ProgramEnvironment() const;
    // Starts a program in ProgramEnvironment(); its output goes to the test's unless redirected.
    std::unique_ptr<Process> Start(const std::vector<std::string>& argv, Redirect err = Redirect::Inherit()) const;
    // The sound server's name ("pulseaudio", "pipewire", "jack").
    std::string SoundServerName() const;
    // What goes before a program's command line for it to reach the sound server through one
    // of velmiro's audio drivers (pw-jack for PipeWire's JACK); false when this server cannot be
    // reached that way here, with the reason.
    bool ReachThrough(const std::string& driver, std::vector<std::string>* prefix, std::string* why) const;

    XDisplay& X() { return m_x; }
    std::vector<TopLevel> Windows() { return m_x.Windows(); }
    std::optional<TopLevel> WaitForWindow(const WindowMatch& match,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return m_x.WaitForWindow(match, timeout);
    }
    bool WaitForNoWindow(const WindowMatch& match, std::chrono::milliseconds timeout)
    {
        return m_x.WaitForNoWindow(match, timeout);
    }
    QImage Grab(const TopLevel& window) { return m_x.Grab(window); }
    void RequestClose(const TopLevel& window) { m_x.RequestClose(window.id); }
    void Focus(const TopLevel& window) { m_x.Focus(window.id); }

    // xdotool on this display; waits for it. False when it failed or hung (10 s).
    bool Xdotool(const std::vector<std::string>& args);
    // velmiro's main window once it is up, focused; nothing when a box came up first or nothing
    // came within 20 s, with which in `instead`.
    std::optional<TopLevel> WaitForMainWindow(std::string* instead);
    // Answers a message box as a player does, with Return; true once it has gone.
    bool AnswerBox(const TopLevel& box);
    // Strikes on the focused window as a player would, the first button (Tab, Space) and key 1
    // held over a few ticks, and returns what sounded meanwhile.
    Heard CaptureButtonAndKeyStrikes(const QString& keepAs = {});

    // The null sink's front pair, recorded from Start to Stop; kept as a WAV artefact when named.
    // On a PulseAudio-protocol server the control tone plays meanwhile, and the rear pair where it
    // sounds goes to ControlFile(): what tells the server's gaps from the program's.
    void StartCapture(int blockMs = 10);
    Heard StopCapture(const QString& keepAs = {});
    // For runs too long to hold in memory: ends the recording and leaves it in CaptureFile(),
    // raw interleaved signed 16-bit little-endian stereo at 48 kHz, this capture's own audio
    // starting at byte CaptureStartByte().
    void EndCapture();
    QString CaptureFile() const;
    QString ControlFile() const;
    qint64 CaptureStartByte() const { return m_captureStart; }
    // The running capture, for timing onsets against the wall clock.
    SinkCapture& Capture() { return m_capture; }

    // The sound server goes away (as when a desktop restarts it) and comes back on the same
    // address. A capture and the control tone do not survive it.
    void StopSoundServer();
    bool StartSoundServer();
    // The PulseAudio daemon held up for a while (stopped, then let run on); false on any other
    // server.
    bool HoldSoundServer(std::chrono::milliseconds time);

    QString ArtifactPath(const QString& name) const;

private:
    QString m_artifacts;
    Desktop m_desktop;
    QString m_error;
    XDisplay m_x;
    SinkCapture m_capture;
    ControlTone m_tone;
    qint64 m_captureStart = 0;
};
