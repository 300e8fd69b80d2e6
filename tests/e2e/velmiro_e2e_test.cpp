// The real velmiro on a private X display with its real synthesizer sounding into a sound
// server's null sink: typed at and clicked with xdotool as a player would, its sound captured
// and judged by where the strikes start, how loud they are and where they sit between the
// speakers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "audio_analysis.h"
#include "desktop_session.h"
#include "proc_stats.h"
#include "statistics.h"
#include "velmiro_ui.h"

namespace {

using namespace std::chrono_literals;

constexpr double kStrikeGap = 0.3; // seconds of quiet that separate two groups of strikes

double Median(const std::vector<double>& values)
{
    return ::Median(values).value_or(0);
}

// One desktop for each sound server a test asks for, kept for the rest of the program: run
// alone, the program's tests share them; CTest runs each test as a process of its own.
class Desktops : public ::testing::Environment {
public:
    static DesktopSession& On(const std::string& server)
    {
        std::unique_ptr<DesktopSession>& session = sessions[server];
        if (!session)
            session = std::make_unique<DesktopSession>(QStringLiteral("e2e"), server);
        return *session;
    }
    void TearDown() override { sessions.clear(); }

private:
    static std::map<std::string, std::unique_ptr<DesktopSession>> sessions;
};

std::map<std::string, std::unique_ptr<DesktopSession>> Desktops::sessions;

// velmiro on one of the desktops, and what the tests do with it.
class E2E {
protected:
    // Starts the program and waits for its main window, before which no box may have come; the
    // window has the focus afterwards. `prefix` goes before the program (pw-jack).
    TopLevel Start(const std::vector<std::string>& args = {}, const std::vector<std::string>& prefix = {},
                   Redirect err = Redirect::Inherit())
    {
        std::vector<std::string> argv = prefix;
        argv.push_back(VELMIRO_BIN);
        argv.insert(argv.end(), args.begin(), args.end());
        velmiro = session->Start(argv, err);
        std::string instead;
        const std::optional<TopLevel> window = session->WaitForMainWindow(&instead);
        if (!window)
            ADD_FAILURE() << instead;
        return window.value_or(TopLevel{});
    }

    static QString CaptureName()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name holds a slash.
        return QStringLiteral("velmiro-%1.wav").arg(QString::fromLatin1(test->name()).replace(QLatin1Char('/'), '-'));
    }

    // The window as it shows once painted: a fresh window is black until Qt draws it.
    QImage Painted(const TopLevel& window)
    {
        QImage shot;
        for (int i = 0; i < 100; ++i) {
            shot = session->Grab(window);
            if (!shot.isNull() && shot.pixel(shot.width() / 2, 2) != qRgb(0, 0, 0))
                break;
            Sleep(20ms);
        }
        return shot;
    }

    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) { return velmiro->WaitForExitCode(timeout); }

    // The window's menu by the Menu key, then its About item by its access key A.
    std::optional<TopLevel> OpenAboutBox(const TopLevel& window)
    {
        session->Xdotool({"key", "Menu"});
        if (!session->WaitForWindow([&](const TopLevel& w) { return w.id != window.id && !w.dialog; }, 5s))
            return std::nullopt;
        session->Xdotool({"key", "a"});
        return session->WaitForWindow(IsAbout, 5s);
    }

    void Keep(const QImage& image, const QString& name)
    {
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        image.save(session->ArtifactPath(name));
    }

    // Closed (by OK or the window's close button); ends with status 0 within `limit` of its
    // window going. What this catches is a program that lingers with its device or a thread in
    // trouble; how long a quiet machine takes (tens of milliseconds) the soak prints. The
    // sanitizer build's leak check at exit alone took 1.8 s on a loaded machine.
    void EndsPromptlyOnceItsWindowGoes(std::chrono::milliseconds limit = 3s)
    {
        // The window hides as the dialog ends; the 100 ms pause and the close follow.
        ASSERT_TRUE(session->WaitForNoWindow(IsMainWindow, 5s)) << "the window stayed";
        const auto hidden = std::chrono::steady_clock::now();
        const std::optional<int> status = WaitForExit(5s);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hidden);
        ASSERT_TRUE(status.has_value()) << "still running 5 s after its window went";
        EXPECT_EQ(*status, 0);
        EXPECT_LT(took, limit) << "ended " << took.count() << " ms after its window went";
    }

    DesktopSession* session = nullptr;
    std::unique_ptr<Process> velmiro;
};

// The window and its keys, on the PulseAudio daemon.
class VelmiroE2E : public ::testing::Test, public E2E {
protected:
    void SetUp() override
    {
        session = &Desktops::On("pulseaudio");
        ASSERT_TRUE(session->Error().isEmpty()) << session->Error().toStdString();
    }
};

// What is heard, on each sound server a desktop runs.
class VelmiroSound : public ::testing::TestWithParam<std::string>, public E2E {
protected:
    void SetUp() override
    {
        session = &Desktops::On(GetParam());
        ASSERT_TRUE(session->Error().isEmpty()) << session->Error().toStdString();
    }
};

INSTANTIATE_TEST_SUITE_P(Servers, VelmiroSound, ::testing::Values("pulseaudio", "pipewire"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Started with no options but --verbose, which only reports: the way the desktop's own server
// offers first is the one taken (PipeWire's own protocol on a PipeWire desktop, though its
// PulseAudio layer also answers).
TEST_P(VelmiroSound, TabAndSpaceOnTheBigLeftButtonSoundsOnceOnTheLeft)
{
    const TopLevel window = Start({"--verbose"}, {}, Redirect::Pipe());
    ASSERT_FALSE(HasFailure());
    const auto took = [&](const std::string& way) {
        const std::string& out = velmiro->Output();
        return out.find("audio: " + way + ",") != std::string::npos ||
               out.find("audio: " + way + " on ") != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil(
        [&] {
            velmiro->WaitForOutput(Process::Stream::Err, 50ms);
            return took(GetParam());
        },
        3s))
        << velmiro->Output();
    const QImage shot = Painted(window);
    Keep(shot, QStringLiteral("velmiro-main-window-%1.png").arg(QString::fromStdString(GetParam())));
    EXPECT_GT(window.geometry.width(), window.geometry.height());
    int dark = 0; // the captions' strokes
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            dark += qGray(shot.pixel(x, y)) < 96;
    EXPECT_GT(dark, 200) << "no text drawn";

    session->StartCapture();
    session->Xdotool({"key", "Tab", "space"});
    Sleep(600ms);
    const std::vector<Onset> onsets = session->StopCapture(CaptureName()).Strikes();

    ASSERT_EQ(onsets.size(), 1u) << Describe(onsets).toStdString();
    EXPECT_EQ(HeardPlace(onsets[0]), Place::Left) << Describe(onsets).toStdString();
    EXPECT_GT(onsets[0].peak, 0.05);
}

TEST_P(VelmiroSound, HeldKeyEightSoundsRightEveryTickAndQuieterThanKeyZero)
{
    Start();
    session->StartCapture();
    session->Xdotool({"keydown", "8"});
    Sleep(550ms);
    session->Xdotool({"keyup", "8"});
    Sleep(600ms);
    session->Xdotool({"keydown", "0"});
    Sleep(550ms);
    session->Xdotool({"keyup", "0"});
    Sleep(400ms);
    const std::vector<Onset> onsets = session->StopCapture(CaptureName()).Strikes();
    const auto groups = GroupOnsets(onsets, kStrikeGap);

    ASSERT_EQ(groups.size(), 2u) << Describe(onsets).toStdString();
    std::vector<double> peaks[2];
    for (int g = 0; g < 2; ++g) {
        // 550 ms held: a strike on each of five or six ticks.
        EXPECT_GE(groups[g].size(), 4u) << Describe(groups[g]).toStdString();
        EXPECT_LE(groups[g].size(), 7u) << Describe(groups[g]).toStdString();
        for (const Onset& o : groups[g]) {
            EXPECT_EQ(HeardPlace(o), Place::Right) << Describe(groups[g]).toStdString();
            peaks[g].push_back(o.peak);
        }
    }
    EXPECT_LT(Median(peaks[0]), 0.7 * Median(peaks[1])) << Describe(onsets).toStdString();
}

TEST_P(VelmiroSound, KeysThreeAndEightTogetherSoundCentredOncePerTick)
{
    Start();
    session->StartCapture();
    // Key 8 alone first: the weak strike the joint one must be louder than.
    session->Xdotool({"keydown", "8"});
    Sleep(350ms);
    session->Xdotool({"keyup", "8"});
    Sleep(600ms);
    // Pressed as one and let go as one: a tick between two presses or two releases would rightly
    // strike one side alone.
    const std::vector<std::uint8_t> both{KeyCodeOf(2), KeyCodeOf(5)};
    ASSERT_TRUE(session->X().PressKeys(both, true)) << "the X server takes no key presses (XTest)";
    Sleep(1000ms);
    session->X().PressKeys(both, false);
    Sleep(400ms);
    const std::vector<Onset> onsets = session->StopCapture(CaptureName()).Strikes();
    const auto groups = GroupOnsets(onsets, kStrikeGap);
    const std::string all = Describe(onsets).toStdString();
    ASSERT_EQ(groups.size(), 2u) << all;
    std::vector<double> weak;
    for (const Onset& o : groups[0])
        weak.push_back(o.peak);

    const std::vector<Onset>& joint = groups[1];
    ASSERT_GE(joint.size(), 9u) << all;
    EXPECT_LE(joint.size(), 12u) << all;
    std::vector<double> intervals;
    for (std::size_t i = 0; i < joint.size(); ++i) {
        EXPECT_EQ(HeardPlace(joint[i]), Place::Centre) << all;
        // Full velocity, not the two weak strikes of each side sounding together.
        EXPECT_GT(joint[i].peak, 1.5 * Median(weak)) << all;
        if (i > 0)
            intervals.push_back(joint[i].time - joint[i - 1].time);
    }
    // One strike per 100 ms tick.
    EXPECT_NEAR(Median(intervals), 0.100, 0.015) << all;
}

TEST_F(VelmiroE2E, EnterAndEscapeChangeNothing)
{
    Start();
    session->StartCapture();
    // On OK, then on the big left button.
    session->Xdotool({"key", "Return", "Escape", "KP_Enter"});
    session->Xdotool({"key", "Tab", "Return", "Escape", "KP_Enter"});
    Sleep(500ms);
    const std::vector<Onset> onsets = session->StopCapture(CaptureName()).Strikes();

    EXPECT_TRUE(onsets.empty()) << Describe(onsets).toStdString();
    EXPECT_TRUE(velmiro->Running());
    EXPECT_TRUE(session->WaitForWindow(IsMainWindow, 0ms).has_value());
}

TEST_F(VelmiroE2E, OkAndTheCloseButtonEndTheProgramPromptly)
{
    for (const bool byOk : {true, false}) {
        SCOPED_TRACE(byOk ? "Space on OK" : "close button");
        const TopLevel window = Start();
        if (byOk)
            session->Xdotool({"key", "space"}); // OK has the focus from the start
        else
            session->RequestClose(window);
        EndsPromptlyOnceItsWindowGoes();
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(session->WaitForNoWindow([](const TopLevel& w) { return w.title.contains("Velmiro"); }, 0ms));
    }
}

TEST_F(VelmiroE2E, AboutBoxFromTheMenuKeyWhileHeldKeysStrike)
{
    const TopLevel window = Start();
    const std::optional<TopLevel> about = OpenAboutBox(window);
    ASSERT_TRUE(about) << "no About box";
    Keep(Painted(*about), QStringLiteral("velmiro-about-box.png"));
    const QPoint offset = about->geometry.center() - window.geometry.center();
    EXPECT_LE(qAbs(offset.x()), 1) << "not centred over the main window";
    EXPECT_LE(qAbs(offset.y()), 1) << "not centred over the main window";

    session->StartCapture();
    session->Xdotool({"keydown", "1"});
    Sleep(550ms);
    session->Xdotool({"keyup", "1"});
    Sleep(300ms);
    const std::vector<Onset> onsets = session->StopCapture(CaptureName()).Strikes();
    EXPECT_GE(onsets.size(), 4u) << Describe(onsets).toStdString();
    for (const Onset& o : onsets)
        EXPECT_EQ(HeardPlace(o), Place::Left) << Describe(onsets).toStdString();

    session->Focus(*about);
    session->Xdotool({"key", "Escape"});
    EXPECT_TRUE(session->WaitForNoWindow(IsAbout, 2s)) << "Escape left the About box open";
    EXPECT_TRUE(session->WaitForWindow(IsMainWindow, 0ms)) << "Escape closed the main window";
}

// The 32-bit float stereo WAV that the file audio driver writes.
StereoAudio ReadFloatWav(const QString& path)
{
    QFile file(path);
    StereoAudio audio;
    if (!file.open(QIODevice::ReadOnly))
        return audio;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 44)
        return audio;
    std::memcpy(&audio.rate, bytes.constData() + 24, 4);
    for (qsizetype at = 44; at + 8 <= bytes.size(); at += 8) {
        float frame[2];
        std::memcpy(frame, bytes.constData() + at, 8);
        audio.left.push_back(frame[0]);
        audio.right.push_back(frame[1]);
    }
    return audio;
}

// The PulseAudio daemon held up (stopped with SIGSTOP, as a hung server is) while velmiro plays
// through its WAV file driver and key 1 is held: the context menu still shows at once, although
// it looks for the audio outputs that can play, the About box opens, and the poll strikes on
// every tick throughout. The file tells the ticks apart: the longest gap between strikes.
TEST_F(VelmiroE2E, AHeldUpSoundServerHoldsUpNeitherTheMenuNorThePoll)
{
    const QString wav = QDir::current().filePath(QStringLiteral("velmiro.wav"));
    QFile::remove(wav);
    const TopLevel window = Start({"--audio-driver", "file"});
    ASSERT_FALSE(HasFatalFailure());
    session->Xdotool({"keydown", "1"});
    Sleep(600ms);
    std::thread hold([&] { session->HoldSoundServer(3s); });
    Sleep(100ms);
    const auto isMenu = [&](const TopLevel& w) { return w.id != window.id && !w.dialog; };
    auto started = std::chrono::steady_clock::now();
    session->Xdotool({"key", "Menu"});
    const bool menu = session->WaitForWindow(isMenu, 2500ms).has_value();
    const auto menuMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    session->Xdotool({"key", "Escape"});
    session->WaitForNoWindow(isMenu, 2s);
    started = std::chrono::steady_clock::now();
    const std::optional<TopLevel> about = OpenAboutBox(window);
    const auto aboutMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (about) {
        session->Focus(*about);
        session->Xdotool({"key", "Escape"});
        session->WaitForNoWindow(IsAbout, 2s);
    }
    hold.join();
    session->Xdotool({"keyup", "1"});
    Sleep(200ms);
    session->Focus(window);
    session->RequestClose(window);
    EndsPromptlyOnceItsWindowGoes();

    std::printf("menu shown %lld ms, About box %lld ms after the key, with the server held\n",
                static_cast<long long>(menuMs), static_cast<long long>(aboutMs));
    EXPECT_TRUE(menu) << "no menu while the server was held";
    EXPECT_LT(menuMs, 1000) << "the menu waited for the held server";
    EXPECT_TRUE(about) << "no About box while the server was held";
    const std::vector<Onset> strikes = FindOnsets(ReadFloatWav(wav));
    ASSERT_GE(strikes.size(), 20u) << Describe(strikes).toStdString();
    double longest = 0;
    for (std::size_t i = 1; i < strikes.size(); ++i)
        longest = std::max(longest, strikes[i].time - strikes[i - 1].time);
    std::printf("%zu strikes; the longest gap between two: %.0f ms\n", strikes.size(), 1000 * longest);
    EXPECT_LT(longest, 0.25) << "the poll stopped while the server was held: " << Describe(strikes).toStdString();
    QFile::remove(wav);
}

// The sound server quits under a running velmiro (a desktop restarting it): strikes go silent,
// nothing hangs and no box comes, and the window still ends the program at once.
TEST_P(VelmiroSound, WhileTheSoundServerIsGoneStrikesAreSilentAndOkStillEndsTheProgram)
{
    const TopLevel window = Start({"--verbose"});
    session->Xdotool({"key", "1"}); // the output plays once, then rests
    Sleep(500ms);
    session->StopSoundServer();
    Sleep(300ms);
    session->Xdotool({"keydown", "--delay", "0", "1", "0"});
    Sleep(350ms);
    session->Xdotool({"keyup", "--delay", "0", "1", "0"});
    const std::optional<TopLevel> about = OpenAboutBox(window);
    ASSERT_TRUE(about) << "no About box: the window does not answer";
    session->Focus(*about);
    session->Xdotool({"key", "Escape"});
    ASSERT_TRUE(session->WaitForNoWindow(IsAbout, 2s));
    EXPECT_FALSE(session->WaitForWindow(IsBox, 0ms)) << "a box came up";
    EXPECT_TRUE(velmiro->Running());

    session->Focus(window);
    session->Xdotool({"key", "space"}); // on OK, which kept the focus
    EndsPromptlyOnceItsWindowGoes();
    ASSERT_TRUE(session->StartSoundServer()) << session->Error().toStdString();
}

// One way velmiro reaches a sound server: the server and the audio driver it is told to use.
struct Way {
    const char* server;
    const char* driver;
};

void PrintTo(const Way& way, std::ostream* os)
{
    *os << way.server << " through " << way.driver;
}

// ...and when a server is back, the same open device plays again by itself within 2 s: no
// box, no restart, and nothing struck meanwhile sounds late. While it is away the program waits
// for it without spinning a core, and its window still ends it at once.
class ServerRestart : public ::testing::TestWithParam<Way>, public E2E {
protected:
    void SetUp() override
    {
        session = &Desktops::On(GetParam().server);
        ASSERT_TRUE(session->Error().isEmpty()) << session->Error().toStdString();
    }
};

TEST_P(ServerRestart, StrikesSoundAgainWithin2sOfTheServersReturn)
{
    const std::string driver = GetParam().driver;
    std::vector<std::string> prefix;
    std::string why;
    if (!session->ReachThrough(driver, &prefix, &why))
        GTEST_SKIP() << why;
    const TopLevel window = Start({"--verbose", "--audio-driver", driver}, prefix, Redirect::Pipe());
    ASSERT_FALSE(HasFailure());
    session->StartCapture();
    session->Xdotool({"key", "0"});
    Sleep(500ms);
    const std::vector<Onset> before = session->StopCapture(CaptureName()).Strikes();
    ASSERT_EQ(before.size(), 1u) << Describe(before).toStdString();
    // A fresh device plays as it was opened: a server's new stream that takes a while to start
    // is not given up and opened again.
    EXPECT_EQ(velmiro->Output().find("went away"), std::string::npos) << velmiro->Output();

    session->StopSoundServer();
    const ProcessUsage away = ReadUsage(std::to_string(velmiro->Pid()));
    Sleep(300ms);
    // Struck while the server is gone: held long enough for several ticks.
    session->Xdotool({"keydown", "1"});
    Sleep(550ms);
    session->Xdotool({"keyup", "1"});
    Sleep(200ms);
    const double busy = ReadUsage(std::to_string(velmiro->Pid())).cpuSeconds - away.cpuSeconds;
    // A program that waits takes a few milliseconds of that second; one that spins, all of it.
    EXPECT_LT(busy, 0.5) << "busy for " << busy << " s of CPU time in the second its server was away";

    ASSERT_TRUE(session->StartSoundServer()) << session->Error().toStdString();
    const auto back = std::chrono::steady_clock::now();
    session->StartCapture(); // a monitor stream takes most of a second to deliver
    std::this_thread::sleep_until(back + 2s);
    session->Xdotool({"key", "9"});
    Sleep(600ms);
    const std::vector<Onset> after =
        session
            ->StopCapture(QStringLiteral("velmiro-server-back-%1-%2.wav")
                              .arg(QString::fromLatin1(GetParam().server), QString::fromStdString(driver)))
            .Strikes();

    ASSERT_EQ(after.size(), 1u) << "one strike, struck 2 s after the server came back: "
                                << Describe(after).toStdString() << "\n"
                                << velmiro->Output();
    EXPECT_EQ(HeardPlace(after[0]), Place::Right) << Describe(after).toStdString();
    EXPECT_FALSE(session->WaitForWindow(IsBox, 0ms)) << "a box came up";
    EXPECT_TRUE(velmiro->Running());
    session->RequestClose(window);
    // What this catches is a program that lingers for seconds with its device in trouble; the
    // sanitizer build's leak check alone can take over a second at exit on a loaded machine.
    EndsPromptlyOnceItsWindowGoes(2s);
}

// The PulseAudio daemon directly and through its ALSA plug-in (ALSA's default device on such a
// desktop); PipeWire through pipewire-pulse, PipeWire's libjack (pw-jack) and its ALSA plug-in;
// a JACK server.
std::string WayName(const ::testing::TestParamInfo<Way>& info)
{
    return std::string(info.param.server) + "_" + info.param.driver;
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerRestart,
                         ::testing::Values(Way{"pulseaudio", "pulseaudio"}, Way{"pulseaudio", "alsa"},
                                           Way{"pipewire", "pipewire"}, Way{"pipewire", "pulseaudio"},
                                           Way{"pipewire", "jack"}, Way{"pipewire", "alsa"}, Way{"jack", "jack"}),
                         WayName);

// Through ALSA's plug-in, a server held up for a moment (a busy machine) is waited out: its
// stream plays on, not opened again. One that takes nothing for longer than a second, a key held
// all the while, counts as gone, and the output opens it again by itself once it runs on.
TEST_F(VelmiroE2E, AServerHeldUpAMomentIsWaitedOutAndOneThatHangsIsOpenedAgain)
{
    std::vector<std::string> prefix;
    std::string why;
    if (!session->ReachThrough("alsa", &prefix, &why))
        GTEST_SKIP() << why;
    Start({"--verbose", "--audio-driver", "alsa"}, prefix, Redirect::Pipe());
    ASSERT_FALSE(HasFailure());
    // A sink that records plays at once; an idle one serves a new stream only after seconds.
    session->StartCapture();
    session->Xdotool({"keydown", "1"});
    Sleep(500ms);
    ASSERT_TRUE(session->HoldSoundServer(500ms));
    Sleep(300ms);
    EXPECT_EQ(velmiro->Output().find("went away"), std::string::npos) << velmiro->Output();

    session->HoldSoundServer(1500ms);
    session->Xdotool({"keyup", "1"});
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         velmiro->Output().find("is back") == std::string::npos && std::chrono::steady_clock::now() < end;)
        velmiro->WaitForOutput(Process::Stream::Err, 100ms);
    EXPECT_NE(velmiro->Output().find("took nothing for 1000 ms while playing"), std::string::npos) << velmiro->Output();
    ASSERT_NE(velmiro->Output().find("is back"), std::string::npos) << velmiro->Output();
    session->StopCapture(); // a long hold ends the recording's stream as well

    // The device opened again plays a strike; the last one struck before it has died away.
    Sleep(1s);
    session->StartCapture();
    Sleep(1s);
    session->Xdotool({"key", "0"});
    Sleep(600ms);
    const std::vector<Onset> after = session->StopCapture(CaptureName()).Strikes();
    ASSERT_EQ(after.size(), 1u) << Describe(after).toStdString() << "\n" << velmiro->Output();
    EXPECT_EQ(HeardPlace(after[0]), Place::Right) << Describe(after).toStdString();
}

TEST_F(VelmiroE2E, WithoutASoundFontTheBoxesComeFirstThenTheWindowRunsSilently)
{
    // A private mount namespace hides every installed sound font from this one run.
    if (RunToEnd({"unshare", "--mount", "sh", "-c", "mount -t tmpfs velmiro-e2e /usr/share/sounds"}, session->Env(),
                 5s) != 0)
        GTEST_SKIP() << "needs root for a private mount namespace (unshare --mount)";
    velmiro = session->Start(
        {"unshare", "--mount", "sh", "-c", "mount -t tmpfs velmiro-e2e /usr/share/sounds && exec \"$0\"", VELMIRO_BIN});

    // The detail box, then the numbered box, which stays on top; the window only after both.
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered box" : "detail box");
        const std::optional<TopLevel> box = session->WaitForWindow(IsBox);
        ASSERT_TRUE(box) << "no box";
        EXPECT_EQ(box->staysOnTop, numbered);
        EXPECT_FALSE(session->WaitForWindow(IsMainWindow, 0ms)) << "the window came before the box";
        Keep(Painted(*box), numbered ? QStringLiteral("velmiro-no-soundfont-numbered-box.png")
                                     : QStringLiteral("velmiro-no-soundfont-detail-box.png"));
        ASSERT_TRUE(session->AnswerBox(*box)) << "Return left the box open";
    }

    const std::optional<TopLevel> window = session->WaitForWindow(IsMainWindow);
    ASSERT_TRUE(window) << "no main window after the boxes";
    session->Focus(*window);
    const Heard heard = session->CaptureButtonAndKeyStrikes(CaptureName());
    EXPECT_TRUE(FindOnsets(heard.audio).empty());
    EXPECT_GT(heard.audio.Seconds(), 0.5) << "nothing was captured";

    session->RequestClose(*window);
    const std::optional<int> status = WaitForExit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// Under a window manager, which frames the windows only once they show: the main window is
// centred in the work area, and the About box over the main window, frames and all.
TEST(VelmiroUnderAWindowManager, MainWindowAndAboutBoxCentredWithTheirFrames)
{
    DesktopSession managed(QStringLiteral("e2e"), "pulseaudio", "openbox");
    ASSERT_TRUE(managed.Error().isEmpty()) << managed.Error().toStdString();
    const std::unique_ptr<Process> velmiro = managed.Start({VELMIRO_BIN});
    // A window as it stands once the window manager has done with it: the same twice running.
    auto settled = [&](const WindowMatch& match) {
        std::optional<TopLevel> last, now;
        for (int i = 0; i < 40 && (!now || !last || now->frame != last->frame || now->geometry != last->geometry);
             ++i) {
            last = now;
            Sleep(50ms);
            now = managed.WaitForWindow(match, 5s);
        }
        return now;
    };
    const std::optional<TopLevel> window = settled(IsMainWindow);
    ASSERT_TRUE(window) << "the main window did not come up";
    ASSERT_NE(window->frame, window->geometry) << "openbox drew no frame";
    // Centres within two pixels, compared doubled so that odd sizes stay whole.
    auto expectCentred = [](const QRect& inner, const QRect& outer, const char* what) {
        const QPoint twice = (inner.topLeft() + inner.bottomRight()) - (outer.topLeft() + outer.bottomRight());
        EXPECT_TRUE(qAbs(twice.x()) <= 4 && qAbs(twice.y()) <= 4)
            << what << ": centre off by (" << twice.x() / 2.0 << ", " << twice.y() / 2.0 << ") px";
    };
    expectCentred(window->frame, managed.X().WorkArea(), "main window in the work area");

    managed.Focus(*window);
    managed.Xdotool({"key", "Menu"});
    ASSERT_TRUE(managed.WaitForWindow([&](const TopLevel& w) { return w.id != window->id && !w.dialog; }, 5s));
    managed.Xdotool({"key", "a"});
    const std::optional<TopLevel> about = settled(IsAbout);
    ASSERT_TRUE(about) << "no About box";
    expectCentred(about->frame, window->frame, "About box over the main window");

    managed.Xdotool({"key", "Escape"});
    ASSERT_TRUE(managed.WaitForNoWindow(IsAbout, 2s));
    managed.RequestClose(*window);
    EXPECT_TRUE(velmiro->WaitForExitCode(5s).has_value());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Desktops);
    return RUN_ALL_TESTS();
}
