/*
 * Declares the options, fills in the help and version texts, then parses and checks the arguments
 * into a CommandLine. The first bad argument ends the work with UsageError and one message;
 * otherwise the switches for help, version and the device list choose the action, and the other
 * options fill in the MIDI settings. The result only records what was asked; acting on it is left
 * to the caller.
 */
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include "audio/audio_drivers.h"

namespace {

const QString kProgram = QStringLiteral("velmiro");

// QApplication reads these itself; they must not count as unknown options here.
QList<QCommandLineOption> QtWindowSystemOptions()
{
    QList<QCommandLineOption> options;
    // These take a value, and declaring it makes the parser consume the next argument: in
    // "-platform xcb", xcb would otherwise count as positional and be refused.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "style",
                             "stylesheet", "qwindowgeometry", "qwindowtitle", "qwindowicon", "session"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        options.append(option);
    }
    for (const char* name : {"reverse", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        options.append(option);
    }
    return options;
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Qt's own options are spelt with one dash ("-platform xcb"); ours take two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Velmiro: a two-player MIDI drum pad. Player A strikes with the keys 1, 2, 3,\n"
                       "player B with 0, 9, 8 (main keyboard row), or with the six buttons."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption list(QStringLiteral("list-midi-outputs"),
                                  QStringLiteral("List the MIDI outputs, one number and name a line, and exit."));
    const QCommandLineOption output(
        QStringLiteral("midi-output"),
        QStringLiteral("Play through MIDI output <N> (default 0, the built-in synthesizer)."), QStringLiteral("N"));
    const QCommandLineOption soundFont(QStringLiteral("soundfont"),
                                       QStringLiteral("Load the sound font <path> into the built-in synthesizer."),
                                       QStringLiteral("path"));
    const QCommandLineOption audioDriver(
        QStringLiteral("audio-driver"),
        QStringLiteral("Sound through audio driver <name> (%1); default: the first that starts.")
            .arg(QString::fromStdString(AudioDriverNameList())),
        QStringLiteral("name"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Report the audio driver and its latency on stderr."));
    parser.addOptions({list, output, soundFont, audioDriver, verbose});
    parser.addOptions(QtWindowSystemOptions());

    // Both texts are set before any check, so a UsageError result carries the help text too.
    CommandLine result;
    // Without a QCoreApplication the parser cannot name the program; the usage line must.
    result.helpText = parser.helpText().replace(QStringLiteral("<executable_name>"), kProgram);
    result.versionText = kProgram + QLatin1Char(' ') + QStringLiteral(VELMIRO_VERSION);

    // Returns a copy of result, so whatever earlier checks stored, such as the device number, goes
    // along with the error.
    auto fail = [&result](const QString& message) {
        result.action = CommandLine::Action::UsageError;
        result.error = message;
        return result;
    };

    // parse() only reports failure, where process() would print a message and end the program
    // itself.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));

    if (parser.isSet(output)) {
        bool ok = false;
        const QString text = parser.value(output);
        // Decimal only: 3 passes, while -1, 3x and 4294967296, one past the 32-bit range, clear
        // ok. toUInt would take +3, so that sign is tested apart. Whether a device has the number
        // is not checked here.
        const uint n = text.toUInt(&ok);
        if (!ok || text.startsWith(QLatin1Char('+')))
            return fail(
                QStringLiteral("--midi-output: '%1' is not a device number; see --list-midi-outputs.").arg(text));
        result.midiOutput = n;
    }
    if (parser.isSet(soundFont)) {
        if (parser.value(soundFont).isEmpty())
            return fail(QStringLiteral("--soundfont: the path is empty."));
        // The path is turned into the bytes the file system uses for names, which need not be
        // UTF-8.
        result.midi.soundFont = QFile::encodeName(parser.value(soundFont)).toStdString();
    }
    if (parser.isSet(audioDriver))
        result.midi.audioDriver = parser.value(audioDriver).toStdString();
    result.midi.verbose = parser.isSet(verbose);

    // --help-all would add Qt's own options, which only a running QApplication can list.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))
        result.action = CommandLine::Action::Help;
    else if (parser.isSet(version))
        result.action = CommandLine::Action::Version;
    else if (parser.isSet(list))
        result.action = CommandLine::Action::ListMidiOutputs;
    // Help wins over version, and version over the list; with none of them the action is still
    // Run. The checks above come first, so --help together with --midi-output x ends as a usage
    // error.
    return result;
}
