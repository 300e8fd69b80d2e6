// velmiro in a Wayland session, end to end, on a headless compositor of each kind: sway, which
// draws the windows' frames (velmiro's window is a Wayland one there), and weston, which leaves
// them to the programs (velmiro goes through its XWayland there, so that the compositor draws
// the frame: Qt's own would offer minimise and maximise). The sound is captured from a
// PulseAudio daemon's null sink as in the X11 tests; screenshots go to the artifacts.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>

#include "audio_analysis.h"
#include "desktop_session.h"
#include "proc_stats.h"
#include "statistics.h"
#include "velmiro_ui.h"
#include "wayland_compositor.h"

namespace {

using namespace std::chrono_literals;

const std::string kMain = "Velmiro";
const std::string kAbout = "バージョン情報 Velmiro";

class WaylandE2E : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { session = new DesktopSession(QStringLiteral("e2e"), "pulseaudio"); }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(session->Error().isEmpty()) << session->Error().toStdString();
        compositor = std::make_unique<WaylandCompositor>(
            GetParam(), session->ArtifactPath(QString::fromStdString("wayland-" + GetParam())).toStdString());
        ASSERT_TRUE(compositor->Error().empty()) << compositor->Error();
        if (GetParam() == "weston") {
            ASSERT_TRUE(x.Connect(compositor->XDisplayName(), &why)) << why;
        }
    }
    void TearDown() override
    {
        if (velmiro)
            velmiro->End();
        compositor.reset();
    }

    std::unique_ptr<Process> Run(const std::vector<std::string>& argv, const std::string& platform = {})
    {
        Process::Options options;
        options.env = compositor->ClientEnvironment(session->ProgramEnvironment());
        if (!platform.empty())
            options.env->Set("QT_QPA_PLATFORM", platform);
        options.err = Redirect::Pipe();
        auto process = std::make_unique<Process>();
        EXPECT_TRUE(process->Start(argv, options)) << process->Error();
        return process;
    }

    // The window is up: a Wayland window in sway's tree, an X11 one on weston's XWayland.
    bool WaitForWindow(const std::string& title)
    {
        if (GetParam() == "sway")
            return compositor->WaitForWindow(title, 20s).has_value();
        const QString name = QString::fromStdString(title);
        return x.WaitForWindow([&](const TopLevel& w) { return w.title == name; }, 20s).has_value();
    }
    bool WaitForNoWindow(const std::string& title)
    {
        if (GetParam() == "sway")
            return compositor->WaitForNoWindow(title, 5s);
        const QString name = QString::fromStdString(title);
        return x.WaitForNoWindow([&](const TopLevel& w) { return w.title == name; }, 5s);
    }
    // Keys as a player types them: a virtual keyboard with its own keymap on sway (wtype), XTEST
    // on the XWayland display.
    void Keys(const std::vector<std::string>& wtype, const std::vector<std::string>& xdotool)
    {
        if (GetParam() == "sway") {
            EXPECT_TRUE(compositor->Type(wtype));
        } else {
            // A headless weston gives no X11 window the keyboard: a tap is sent to the window
            // itself, a held key pressed through XTEST, where velmiro's poll sees it in the key map.
            std::vector<std::string> argv{"xdotool"};
            for (const std::string& word : xdotool) {
                argv.push_back(word);
                if (word == "key")
                    argv.insert(argv.end(), {"--window", std::to_string(xWindow)});
            }
            Environment env = session->Env();
            env.Set("DISPLAY", compositor->XDisplayName());
            EXPECT_EQ(RunToEnd(argv, env), 0);
        }
    }
    void CloseWindow()
    {
        if (GetParam() == "sway") {
            EXPECT_TRUE(compositor->Close(kMain));
        } else if (auto w = x.WaitForWindow(IsMainWindow, 1s)) {
            x.RequestClose(w->id);
        }
    }

    static DesktopSession* session;
    std::unique_ptr<WaylandCompositor> compositor;
    XDisplay x;
    std::string why;
    std::unique_ptr<Process> velmiro;
    std::uint32_t xWindow = 0; // weston: velmiro's X11 window
};

DesktopSession* WaylandE2E::session = nullptr;

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandE2E, ::testing::Values("sway", "weston"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(WaylandE2E, TheWindowItsKeysTheAboutBoxAndTheClose)
{
    velmiro = Run({VELMIRO_BIN, "--verbose"});
    ASSERT_TRUE(WaitForWindow(kMain)) << velmiro->Output();
    Sleep(500ms); // drawn, and the synthesizer made
    const std::string way = GetParam() == "sway" ? "window: Wayland (the compositor draws the window's frame)"
                                                 : "window: X11 through XWayland";
    EXPECT_NE(velmiro->Output().find(way), std::string::npos) << velmiro->Output();

    // Where the compositor puts it: centred on the screen, sway's floating dialog and weston's
    // XWayland window alike (velmiro centres an X11 window itself).
    const QImage screen = compositor->Screenshot();
    ASSERT_FALSE(screen.isNull()) << "no screenshot";
    screen.save(session->ArtifactPath(QString::fromStdString("velmiro-wayland-" + GetParam() + ".png")));
    // (weston's XWayland shows X11 clients no place of their own: its frame, a close button alone
    // as the window's hints ask, is seen in the screenshot.)
    if (GetParam() == "sway") {
        const QRect frame = compositor->WaitForWindow(kMain, 1s)->rect;
        EXPECT_LE(std::abs(frame.center().x() - screen.width() / 2), 2) << frame.x() << "," << frame.y();
        EXPECT_LE(std::abs(frame.center().y() - screen.height() / 2), 2) << frame.x() << "," << frame.y();
    } else if (auto w = x.WaitForWindow(IsMainWindow, 1s)) {
        xWindow = w->id;
    }

    // Keys 1 and 0, then 8 held for five ticks or so.
    session->StartCapture();
    Keys({"1"}, {"key", "1"});
    Sleep(600ms);
    Keys({"0"}, {"key", "0"});
    Sleep(600ms);
    Keys({"-P", "8", "-s", "550", "-p", "8"}, {"keydown", "8", "sleep", "0.55", "keyup", "8"});
    Sleep(500ms);
    const std::vector<Onset> onsets =
        session->StopCapture(QString::fromStdString("velmiro-wayland-keys-" + GetParam() + ".wav")).Strikes();
    ASSERT_GE(onsets.size(), 6u) << Describe(onsets).toStdString() << "\n" << velmiro->Output();
    EXPECT_EQ(HeardPlace(onsets[0]), Place::Left) << Describe(onsets).toStdString();
    EXPECT_EQ(HeardPlace(onsets[1]), Place::Right) << Describe(onsets).toStdString();
    const std::size_t held = onsets.size() - 2;
    EXPECT_GE(held, 4u) << Describe(onsets).toStdString();
    EXPECT_LE(held, 7u) << Describe(onsets).toStdString();
    for (std::size_t i = 2; i < onsets.size(); ++i)
        EXPECT_EQ(HeardPlace(onsets[i]), Place::Right) << Describe(onsets).toStdString();

    // The context menu by its key, About by its access key, closed by Escape.
    Keys({"-k", "Menu"}, {"key", "Menu"});
    Sleep(300ms);
    Keys({"a"}, {"key", "a"});
    ASSERT_TRUE(WaitForWindow(kAbout)) << "no About box";
    Keys({"-k", "Escape"}, {"key", "Escape"});
    EXPECT_TRUE(WaitForNoWindow(kAbout)) << "the About box stayed";

    // Its peak memory, beside an empty Qt dialog's on the same compositor and the same way to it
    // (the benchmark's floor, which Qt places on Wayland by itself).
    const long velmiroKiB = StatusKiB(std::to_string(velmiro->Pid()), "VmHWM:");
    auto floor = std::string(FLOOR_DIALOG_BIN).empty() ? std::make_unique<Process>()
                                                       : Run({FLOOR_DIALOG_BIN}, GetParam() == "weston" ? "xcb" : "");
    if (floor->Pid() != 0 && WaitForWindow("Floor")) {
        Sleep(500ms);
        const long floorKiB = StatusKiB(std::to_string(floor->Pid()), "VmHWM:");
        RecordProperty("velmiro_peak_kib", std::to_string(velmiroKiB));
        RecordProperty("floor_peak_kib", std::to_string(floorKiB));
        std::printf("peak resident memory on %s: velmiro %ld KiB, empty dialog %ld KiB (%.2f)\n", GetParam().c_str(),
                    velmiroKiB, floorKiB, floorKiB > 0 ? double(velmiroKiB) / floorKiB : 0.0);
    }
    floor->End();

    CloseWindow();
    ASSERT_TRUE(WaitForNoWindow(kMain)) << "the window stayed";
    const std::optional<int> status = velmiro->WaitForExitCode(5s);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after its window went";
    EXPECT_EQ(*status, 0) << velmiro->Output();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
