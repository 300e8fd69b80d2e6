// A desktop player's choice in velmiro's context menu, end to end: the real velmiro on a private
// desktop, a sound font chosen through the menu and the desktop's file dialog heard at the next
// strike, still in force after a restart, and set aside for one run by --soundfont; the settings
// file written by that choice alone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio_analysis.h"
#include "desktop_session.h"
#include "fuzz/test_fonts.h"
#include "velmiro_ui.h"

namespace {

using namespace std::chrono_literals;

const std::string kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// How long a strike rings: from its onset to the last 5 ms stretch within 30 dB of its peak.
double RingSeconds(const StereoAudio& audio, const Onset& onset)
{
    const auto block = static_cast<std::size_t>(audio.rate / 200);
    auto level = [&](std::size_t from) {
        float loudest = 0;
        for (std::size_t i = from; i < from + block && i < audio.left.size(); ++i)
            loudest = std::max({loudest, std::fabs(audio.left[i]), std::fabs(audio.right[i])});
        return double(loudest);
    };
    const auto start = static_cast<std::size_t>(onset.time * audio.rate);
    double peak = 0;
    for (std::size_t at = start; at < start + 12 * block; at += block)
        peak = std::max(peak, level(at));
    std::size_t last = start;
    for (std::size_t at = start; at < audio.left.size(); at += block)
        if (level(at) > peak * 0.0316)
            last = at + block;
    return double(last - start) / audio.rate;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ChoicesE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.Error().isEmpty()) << session.Error().toStdString();
        settings =
            QString::fromStdString(session.Env().Get("XDG_CONFIG_HOME")) + QStringLiteral("/velmiro/velmiro.conf");
        ASSERT_FALSE(session.Env().Get("XDG_CONFIG_HOME").empty());
    }

    TopLevel Start(const std::vector<std::string>& args = {}, Redirect err = Redirect::Inherit())
    {
        std::vector<std::string> argv{VELMIRO_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        velmiro = session.Start(argv, err);
        const std::optional<TopLevel> window = session.WaitForWindow(IsMainWindow);
        if (!window) {
            ADD_FAILURE() << "the main window did not come up";
            return {};
        }
        session.Focus(*window);
        return *window;
    }

    void Close(const TopLevel& window)
    {
        session.RequestClose(window);
        const std::optional<int> status = velmiro->WaitForExitCode(5s);
        ASSERT_TRUE(status.has_value()) << "still running 5 s after the close request";
        EXPECT_EQ(*status, 0);
    }

    // Key 1 tapped once; how long what was heard rang from its first onset. A drum that swells
    // again as it rings, or a sound server that drops out on a loaded machine, makes further
    // onsets of the one strike; they only lengthen the ring.
    double StrikeRing(const QString& keepAs)
    {
        session.StartCapture();
        Sleep(100ms);
        session.Xdotool({"key", "1"});
        Sleep(1200ms);
        const Heard heard = session.StopCapture(keepAs);
        const StereoAudio& audio = heard.audio;
        const std::vector<Onset> onsets = heard.Strikes();
        EXPECT_FALSE(onsets.empty()) << "nothing heard";
        if (onsets.empty())
            return 0;
        EXPECT_EQ(HeardPlace(onsets[0]), Place::Left) << Describe(onsets).toStdString();
        return RingSeconds(audio, onsets[0]);
    }

    // True once half a second passes with nothing heard.
    bool WaitForQuiet()
    {
        for (int i = 0; i < 10; ++i) {
            session.StartCapture();
            Sleep(500ms);
            if (FindOnsets(session.StopCapture().audio).empty())
                return true;
        }
        return false;
    }

    // The context menu by the Menu key, or a submenu by its access key: up once `count` menus
    // show.
    void OpenMenu(const TopLevel& window, const char* key = "Menu", long count = 1)
    {
        session.Xdotool({"key", key});
        const bool up = WaitUntil(
            [&] {
                const std::vector<TopLevel> all = session.Windows();
                return std::count_if(all.begin(), all.end(),
                                     [&](const TopLevel& w) { return w.id != window.id && !w.dialog; }) >= count;
            },
            5s);
        ASSERT_TRUE(up) << "no menu after " << key;
    }

    // The context menu, its sound font item by the access key S, and the path typed into the
    // file dialog as a player would.
    void ChooseSoundFont(const TopLevel& window, const std::string& path)
    {
        OpenMenu(window);
        if (HasFatalFailure())
            return;
        session.Xdotool({"key", "s"});
        const auto isFileDialog = [](const TopLevel& w) { return w.title == QStringLiteral("サウンドフォントを選ぶ"); };
        const std::optional<TopLevel> dialog = session.WaitForWindow(isFileDialog, 5s);
        ASSERT_TRUE(dialog) << "no file dialog";
        session.Focus(*dialog);
        session.Xdotool({"type", "--delay", "5", path});
        session.Xdotool({"key", "Return"});
        ASSERT_TRUE(session.WaitForNoWindow(isFileDialog, 5s)) << "the file dialog stayed";
    }

    DesktopSession session;
    QString settings;
    std::unique_ptr<Process> velmiro;
};

TEST_F(ChoicesE2E, AFontChosenInTheMenuIsHeardAtOnceKeptAfterARestartAndSetAsideByAnOption)
{
    const std::string kit = session.ArtifactPath(QStringLiteral("velmiro-choices-kit.sf2")).toStdString();
    ASSERT_TRUE(testfont::WriteFile(kit, testfont::Write(testfont::DrumKit())));

    // No options and no settings file: the standard font, and nothing written.
    TopLevel window = Start();
    const double standard = StrikeRing(QStringLiteral("velmiro-choices-standard.wav"));
    EXPECT_FALSE(QFile::exists(settings)) << "written without a choice";

    ChooseSoundFont(window, kit);
    if (HasFatalFailure())
        return;
    // The keys strike from the whole desktop, and a path has digits in it: what the typing
    // struck dies away before the capture starts.
    ASSERT_TRUE(WaitForQuiet());
    const double chosen = StrikeRing(QStringLiteral("velmiro-choices-chosen.wav"));
    // The kit's drum is a few hundred samples long, here about 40 ms from onset to -30 dB; the
    // General MIDI kits' ring for 100 ms (TimGM6mb) to 170 ms (FluidR3_GM).
    EXPECT_LT(chosen, 0.6 * standard) << "standard font " << standard << " s, chosen kit " << chosen << " s";
    EXPECT_FALSE(session.WaitForWindow(IsBox, 0ms)) << "a box came up";
    Close(window);
    const QByteArray written = ReadAll(settings);
    EXPECT_TRUE(written.contains(QByteArray("soundfont=") + QByteArray::fromStdString(kit))) << written.toStdString();

    // Restarted without options: the kit again.
    window = Start();
    const double restarted = StrikeRing(QStringLiteral("velmiro-choices-restarted.wav"));
    EXPECT_LT(restarted, 0.6 * standard) << "standard font " << standard << " s, after a restart " << restarted << " s";
    Close(window);

    // An option wins for its run and leaves the file as it was.
    window = Start({"--soundfont", kTimGM6mb});
    const double option = StrikeRing(QStringLiteral("velmiro-choices-option.wav"));
    EXPECT_GT(option, 1.6 * chosen) << "TimGM6mb " << option << " s, chosen kit " << chosen << " s";
    Close(window);
    EXPECT_EQ(ReadAll(settings), written);
}

// With PulseAudio running, its ALSA plug-in makes ALSA's default device play too: two outputs,
// and the menu offers them.
TEST_F(ChoicesE2E, AnAudioOutputChosenInTheMenuPlaysAtOnceAndIsRemembered)
{
    const QString err = session.ArtifactPath(QStringLiteral("velmiro-choices-audio.log"));
    QFile::remove(err);
    const TopLevel window = Start({"--verbose"}, Redirect::File(err.toStdString()));
    OpenMenu(window);
    if (HasFatalFailure())
        return;
    OpenMenu(window, "o", 2);
    if (HasFatalFailure())
        return;
    session.Xdotool({"key", "a"});
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(err).contains("audio: alsa"); }, 5s)) << ReadAll(err).toStdString();
    ASSERT_TRUE(WaitForQuiet());
    EXPECT_GT(StrikeRing(QStringLiteral("velmiro-choices-alsa.wav")), 0);
    Close(window);
    EXPECT_TRUE(ReadAll(settings).contains("audio-driver=alsa")) << ReadAll(settings).toStdString();
}

// Started from the desktop's menu, nobody reads stderr: a remembered font that is gone is told
// in a box before the window, and the run goes on with the standard font, leaving the file as
// it was.
TEST_F(ChoicesE2E, ARememberedFontThatIsGoneIsToldInABoxAndTheStandardOnePlays)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[synthesizer]\nsoundfont=/nonexistent/gone.sf2\n");
    file.close();
    const QByteArray written = ReadAll(settings);
    const QString err = session.ArtifactPath(QStringLiteral("velmiro-choices-gone.log"));
    QFile::remove(err);

    std::vector<std::string> argv{VELMIRO_BIN};
    velmiro = session.Start(argv, Redirect::File(err.toStdString()));
    const std::optional<TopLevel> box = session.WaitForWindow(IsBox);
    ASSERT_TRUE(box) << "no box";
    EXPECT_FALSE(session.WaitForWindow(IsMainWindow, 0ms)) << "the window came before the box";
    EXPECT_TRUE(ReadAll(err).contains("cannot use sound font '/nonexistent/gone.sf2'")) << ReadAll(err).toStdString();
    ASSERT_TRUE(session.AnswerBox(*box));

    const std::optional<TopLevel> window = session.WaitForWindow(IsMainWindow);
    ASSERT_TRUE(window) << "no main window after the box";
    session.Focus(*window);
    EXPECT_GT(StrikeRing(QStringLiteral("velmiro-choices-gone.wav")), 0);
    Close(*window);
    EXPECT_EQ(ReadAll(settings), written);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
