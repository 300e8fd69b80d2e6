// The command line: what each option asks for, and what the real program prints and returns
// for it, before and without any window.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "command_line.h"

// Lets a test table hold an Action in a column and QFETCH read it back. It has to stand at global
// scope, ahead of the first use of the type in addColumn.
Q_DECLARE_METATYPE(CommandLine::Action)

class CommandLineTest : public QObject {
    Q_OBJECT

    static CommandLine Parse(QStringList args)
    {
        // ParseCommandLine expects the program name first, as in argv, and does not count it as a
        // stray argument. The rows can therefore list the options alone.
        args.prepend(QStringLiteral("velmiro"));
        return ParseCommandLine(args);
    }

    // The status is the exit code after a normal exit, -1 when the wait failed and -2 after a
    // crash. The negative values cannot be mistaken for a status that a test expects.
    struct Run {
        int status;
        QString out, err;
    };
    static Run Velmiro(const QStringList& args)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no window system at all, a window would fail loudly instead of these answers.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELMIRO_BIN), args);
        // The wait also fails if the program could not be started. After kill, the second wait
        // lets the child end before the QProcess is destroyed.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return {-1, {}, QStringLiteral("timed out")};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

private Q_SLOTS:
    // Qt Test finds this table by its name, the slot's name plus _data, and runs parses() once for
    // each row. Values must follow the order and types of the columns; a plain string literal is
    // stored as a QString.
    void parses_data()
    {
        using A = CommandLine::Action;
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<A>("action");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << A::Run << "";
        QTest::newRow("help") << QStringList{"--help"} << A::Help << "";
        QTest::newRow("-h") << QStringList{"-h"} << A::Help << "";
        QTest::newRow("help-all") << QStringList{"--help-all"} << A::Help << "";
        QTest::newRow("version") << QStringList{"--version"} << A::Version << "";
        QTest::newRow("list") << QStringList{"--list-midi-outputs"} << A::ListMidiOutputs << "";
        QTest::newRow("all run options") << QStringList{"--midi-output",  "2",    "--soundfont", "/x/y.sf2",
                                                        "--audio-driver", "alsa", "--verbose"}
                                         << A::Run << "";
        // These belong to QApplication, two of them with a value, and must not be reported as
        // unknown.
        QTest::newRow("Qt's own options")
            << QStringList{"-platform", "offscreen", "-style", "fusion", "-reverse"} << A::Run << "";
        QTest::newRow("unknown option") << QStringList{"--loud"} << A::UsageError << "Unknown option 'loud'.";
        QTest::newRow("stray argument") << QStringList{"song.mid"} << A::UsageError
                                        << "Unexpected argument 'song.mid'.";
        QTest::newRow("output without number")
            << QStringList{"--midi-output"} << A::UsageError << "Missing value after '--midi-output'.";
        QTest::newRow("output not a number") << QStringList{"--midi-output", "one"} << A::UsageError
                                             << "--midi-output: 'one' is not a device number; see --list-midi-outputs.";
        // The word after --midi-output is taken as its value even with a leading dash, so the
        // message is about the number and not about an unknown option '1'.
        QTest::newRow("negative output") << QStringList{"--midi-output", "-1"} << A::UsageError
                                         << "--midi-output: '-1' is not a device number; see --list-midi-outputs.";
        // An empty path is refused here because an empty soundFont already means that the option
        // was not given, as the plain case in passesTheOptionsOn shows.
        QTest::newRow("empty sound font")
            << QStringList{"--soundfont", ""} << A::UsageError << "--soundfont: the path is empty.";
    }
    void parses()
    {
        QFETCH(QStringList, args);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, error);
        const CommandLine line = Parse(args);
        QCOMPARE(line.action, action);
        QCOMPARE(line.error, error);
    }

    void passesTheOptionsOn()
    {
        // The path has a letter outside ASCII to check that it comes through the conversion from
        // QString to std::string unchanged.
        const CommandLine line =
            Parse({"--midi-output", "2", "--soundfont", "/x/ä.sf2", "--audio-driver", "alsa", "--verbose"});
        QCOMPARE(line.midiOutput, std::optional<std::uint32_t>(2));
        QCOMPARE(line.midi.soundFont, std::string("/x/ä.sf2"));
        QCOMPARE(line.midi.audioDriver, std::string("alsa"));
        QVERIFY(line.midi.verbose);
        const CommandLine plain = Parse({});
        // No value is different from 0, since 0 is a valid device number.
        QVERIFY(!plain.midiOutput);
        QVERIFY(plain.midi.soundFont.empty() && plain.midi.audioDriver.empty() && !plain.midi.verbose);
    }

    void programAnswersWithoutAWindow()
    {
        const Run version = Velmiro({"--version"});
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QStringLiteral("velmiro 1.0.0.1\n"));

        const Run help = Velmiro({"--help"});
        QCOMPARE(help.status, 0);
        for (const char* option : {"Usage: velmiro", "--list-midi-outputs", "--midi-output <N>", "--soundfont",
                                   "--audio-driver", "--verbose", "--version"})
            QVERIFY2(help.out.contains(QLatin1String(option)), option);

        const Run list = Velmiro({"--list-midi-outputs"});
        QCOMPARE(list.status, 0);
        // The last newline would otherwise give an empty extra line. Line i must start with i and
        // a space, counting from 0, and more than two characters means that a name follows.
        const QStringList lines = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(QString::number(i) + QLatin1Char(' ')) && lines[i].size() > 2,
                     qPrintable(lines[i]));
    }

    // Each message is only the start of the expected text, so an empty one checks nothing beyond
    // the "velmiro: " prefix.
    void usageErrorsExitWithTwo_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--loud"} << "Unknown option 'loud'.";
        // 4096 is a well-formed number, so parsing accepts it; it is refused only against the
        // outputs that exist. The value x in the next row already fails in parsing.
        QTest::newRow("no such output") << QStringList{"--midi-output", "4096"}
                                        << "--midi-output 4096: no such MIDI output";
        QTest::newRow("bad number") << QStringList{"--midi-output", "x"} << "--midi-output: 'x' is not a device number";
        // The drivers word these; the program must only refuse them before any window.
        QTest::newRow("unknown audio driver") << QStringList{"--audio-driver", "nosuch"} << "";
        QTest::newRow("missing sound font") << QStringList{"--soundfont", "/nonexistent/x.sf2"} << "";
    }
    void usageErrorsExitWithTwo()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = Velmiro(args);
        QCOMPARE(run.status, kUsageErrorStatus);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.startsWith(QStringLiteral("velmiro: ") + message), qPrintable(run.err));
        // The first line names what was wrong.
        const QString bad = QString(args.constLast()).remove(QRegularExpression(QStringLiteral("^-+")));
        // The last argument loses its leading dashes because the message quotes the bare name:
        // --loud is looked for as loud, while 4096 stays as it is. Only the first line is
        // searched, so the usage text below it cannot satisfy the check.
        QVERIFY2(run.err.section(QLatin1Char('\n'), 0, 0).contains(bad), qPrintable(run.err));
        QVERIFY(run.err.contains(QLatin1String("Usage: velmiro")));
    }

    void noWindowSystemIsSaidPlainly()
    {
        // Without arguments the action is Run, so the program gets as far as needing a window, and
        // Velmiro() has removed the variables that would lead it to one.
        const Run run = Velmiro({});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QLatin1String("no graphical session")), qPrintable(run.err));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included below,
// after the class.
QTEST_MAIN(CommandLineTest)
#include "command_line_test.moc"
