// Bad input given to the real velmiro on a private desktop, one row each: a damaged sound font
// shows the detail box and then the numbered box, after which the window runs silently and
// closes normally; a bad option is refused on stderr with status 2 before any window. Never a
// crash, a hang or a silent fallback to something the player did not ask for. A font whose fault
// only playing shows is found once the window is up, and told in the same boxes over it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <unistd.h>

#include "audio_analysis.h"
#include "desktop_session.h"
#include "fuzz/test_fonts.h"
#include "velmiro_ui.h"

namespace {

using namespace std::chrono_literals;

const QString kGoodFont = QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2");
const QString kNumberedOpenFailed = QStringLiteral(
    "velmiro: MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。");

enum class Outcome {
    Boxes,              // the detail box naming the fault, the numbered box, then the silent window
    UsageError,         // stderr and status 2, no window
    BoxesOverTheWindow, // the window, then the two boxes over it, then the window silent
};

// clang-format off
struct Row {
    const char* name;
    QStringList args;        // "@" stands for the fixture folder
    Outcome outcome;
    QString expected;        // in the detail box's line, or the usage error's first line
    bool withoutFileAccess;  // root must lose its right to read every file for this row
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    {"TruncatedSoundFont", {"--soundfont", "@/truncated.sf2"}, Outcome::Boxes,
     "velmiro: サウンドフォントを使えません: @/truncated.sf2 | ファイルが壊れています (cut short: 3000000 of ", false},
    {"CorruptSoundFont", {"--soundfont", "@/corrupt.sf2"}, Outcome::Boxes,
     "velmiro: サウンドフォントを使えません: @/corrupt.sf2 | ファイルが壊れています (", false},
    {"SoundFontWithSilentDrum", {"--soundfont", "@/silent.sf2"}, Outcome::BoxesOverTheWindow,
     "velmiro: シンセサイザーを準備できませんでした。", false},
    {"DirectoryAsSoundFont", {"--soundfont", "@/fonts.sf2"}, Outcome::UsageError,
     "velmiro: cannot use sound font '@/fonts.sf2': it is a directory", false},
    {"UnreadableSoundFont", {"--soundfont", "@/unreadable.sf2"}, Outcome::UsageError,
     "velmiro: cannot use sound font '@/unreadable.sf2': Permission denied", true},
    {"UnknownAudioDriver", {"--audio-driver", "nosuch"}, Outcome::UsageError,
     "velmiro: unknown audio driver 'nosuch' (choose one of: ", false},
    {"MidiOutputOutOfRange", {"--midi-output", "4096"}, Outcome::UsageError,
     "velmiro: --midi-output 4096: no such MIDI output (", false},
    {"UnknownOption", {"--loud"}, Outcome::UsageError, "velmiro: Unknown option 'loud'.", false},
};
// clang-format on

// The stderr lines that start with "velmiro: ", once at least `count` of them have come (or the
// timeout has passed).
QStringList OwnLines(Process& velmiro, int count, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QStringList own;
        for (const QString& line : QString::fromStdString(velmiro.Output()).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("velmiro: ")))
                own.append(line);
        const auto now = std::chrono::steady_clock::now();
        if (own.size() >= count || now >= deadline)
            return own;
        velmiro.WaitForOutput(Process::Stream::Err,
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::min<std::chrono::steady_clock::duration>(deadline - now, 50ms)));
    }
}

class BadInput : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        session = new DesktopSession;
        fixtures = new QTemporaryDir;
        MakeFixtures(fixtures->path());
    }
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
        delete session;
        session = nullptr;
    }

    // Damaged copies of an installed font, a folder where a file belongs, a file no one may read.
    static void MakeFixtures(const QString& dir)
    {
        QFile good(kGoodFont);
        ASSERT_TRUE(good.open(QIODevice::ReadOnly)) << "needs timgm6mb-soundfont";
        const QByteArray font = good.readAll();
        ASSERT_GT(font.size(), 4000000);
        auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile f(dir + QLatin1Char('/') + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write(QStringLiteral("truncated.sf2"), font.left(3000000));
        // As a disk error leaves it: the header intact, a block after it overwritten.
        QByteArray corrupt = font;
        corrupt.replace(12, 4096, QByteArray(4096, '\xA5'));
        write(QStringLiteral("corrupt.sf2"), corrupt);
        write(QStringLiteral("unreadable.sf2"), font);
        QFile::setPermissions(dir + QStringLiteral("/unreadable.sf2"), QFileDevice::Permissions());
        QDir(dir).mkdir(QStringLiteral("fonts.sf2"));
        // A drum kit whole in every part but its sound: the bass drum's samples are silence.
        testfont::FontSpec silent = testfont::DrumKit();
        std::fill(silent.samples.begin(), silent.samples.end(), 0);
        ASSERT_TRUE(testfont::WriteFile((dir + QStringLiteral("/silent.sf2")).toStdString(), testfont::Write(silent)));
    }

    static QString Fill(QString text) { return text.replace(QLatin1Char('@'), fixtures->path()); }

    // Root reads every file whatever its mode; without these two capabilities it reads as anyone.
    static std::vector<std::string> WithoutFileAccess() { return {"--bounding-set", "-dac_override,-dac_read_search"}; }

    static DesktopSession* session;
    static QTemporaryDir* fixtures;
};

DesktopSession* BadInput::session = nullptr;
QTemporaryDir* BadInput::fixtures = nullptr;

TEST_P(BadInput, ClearMessageAndNeverACrash)
{
    ASSERT_TRUE(session->Error().isEmpty()) << session->Error().toStdString();
    const Row& row = GetParam();
    std::vector<std::string> argv{VELMIRO_BIN};
    for (const QString& arg : row.args)
        argv.push_back(Fill(arg).toStdString());
    const QString expected = Fill(row.expected);

    if (row.withoutFileAccess && ::geteuid() == 0) {
        std::vector<std::string> probe = WithoutFileAccess();
        probe.insert(probe.begin(), "setpriv");
        probe.insert(probe.end(), {"test", "-r", Fill(QStringLiteral("@/unreadable.sf2")).toStdString()});
        if (RunToEnd(probe, session->Env(), 5s) != 1)
            GTEST_SKIP() << "setpriv cannot take root's file access away here";
        std::vector<std::string> prefix = WithoutFileAccess();
        prefix.insert(prefix.begin(), "setpriv");
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
    }
    // velmiro with its stderr kept for the test; its stdout is not looked at.
    const std::unique_ptr<Process> started = session->Start(argv, Redirect::Pipe());
    Process& velmiro = *started;
    const auto allOfStderr = [&] { return velmiro.Output(); };

    if (row.outcome == Outcome::UsageError) {
        bool windowSeen = false;
        std::optional<int> status;
        for (int i = 0; i < 200 && !status; ++i) {
            windowSeen = windowSeen || session->WaitForWindow(IsVelmiro, 0ms).has_value();
            status = velmiro.WaitForExitCode(50ms);
        }
        ASSERT_TRUE(status.has_value()) << "still running after 10 s";
        const QString err = QString::fromStdString(allOfStderr());
        EXPECT_EQ(*status, 2) << err.toStdString();
        EXPECT_EQ(err.section(QLatin1Char('\n'), 0, 0).left(expected.size()), expected) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("Usage: velmiro"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("MDCT"))) << err.toStdString();
        EXPECT_FALSE(windowSeen) << "a window came up";
        return;
    }

    // The detail box, then the numbered box on top, each also said on stderr; the window after
    // both, or before both where only the synthesizer made with the window up finds the fault.
    const bool overTheWindow = row.outcome == Outcome::BoxesOverTheWindow;
    if (overTheWindow) {
        ASSERT_TRUE(session->WaitForWindow(IsMainWindow, 20s)) << "no main window; stderr: " << allOfStderr();
    }
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered box" : "detail box");
        const std::optional<TopLevel> box = session->WaitForWindow(IsBox, 20s);
        ASSERT_TRUE(box) << "no box; stderr: " << allOfStderr();
        EXPECT_EQ(box->staysOnTop, numbered);
        if (!overTheWindow) {
            EXPECT_FALSE(session->WaitForWindow(IsMainWindow, 0ms)) << "the window came before the box";
        }
        const QStringList lines = OwnLines(velmiro, numbered ? 2 : 1);
        ASSERT_EQ(lines.size(), numbered ? 2 : 1) << allOfStderr();
        if (numbered)
            EXPECT_EQ(lines[1], kNumberedOpenFailed);
        else
            EXPECT_TRUE(lines[0].startsWith(expected)) << lines[0].toStdString();
        ASSERT_TRUE(session->AnswerBox(*box)) << "Return left the box open";
    }

    const std::optional<TopLevel> window = session->WaitForWindow(IsMainWindow);
    ASSERT_TRUE(window) << "no main window after the boxes";
    session->Focus(*window);
    // Silent: no other font stands in for the one the player named.
    const StereoAudio audio = session->CaptureButtonAndKeyStrikes().audio;
    EXPECT_GT(audio.Seconds(), 0.5) << "nothing was captured";
    EXPECT_TRUE(FindOnsets(audio).empty()) << Describe(FindOnsets(audio)).toStdString();

    session->RequestClose(*window);
    const std::optional<int> status = velmiro.WaitForExitCode(10s);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after its window was closed";
    EXPECT_EQ(*status, 0) << allOfStderr();
    EXPECT_EQ(OwnLines(velmiro, 2, 0ms).size(), 2) << "boxes beyond the two: " << allOfStderr();
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
