#include "velmiro_app.h"

#include <QApplication>
#include <QEvent>

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "command_line.h"
#include "dialog_template.h"
#include "key_state.h"
#include "midi/midi_out.h"
#include "output_menu.h"
#include "qt_message_boxes.h"
#include "remembered_choices.h"
#include "start_choices.h"
#include "velmiro_dlg.h"
#include "wayland_session.h"

namespace {

void Print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int UsageError(const QString& message, const QString& help)
{
    Print(stderr, QStringLiteral("velmiro: %1\n\n%2").arg(message, help));
    return kUsageErrorStatus;
}

// Qt aborts when it finds no window system; say why in plain words instead.
bool HasWindowSystem(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-platform" || arg == "--platform")
            return true;
    }
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

// Calls `then` once, as soon as the watched window has been drawn for the first time.
class AfterFirstPaint : public QObject {
public:
    explicit AfterFirstPaint(std::function<void()> then) : m_then(std::move(then)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            // Queued: the window's children are painted and the whole put on the screen first.
            QMetaObject::invokeMethod(this, std::exchange(m_then, nullptr), Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

} // namespace

CVelmiroApp theApp;

int CVelmiroApp::InitInstance(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine = ParseCommandLine(arguments);

    switch (commandLine.action) {
    case CommandLine::Action::UsageError:
        return UsageError(commandLine.error, commandLine.helpText);
    case CommandLine::Action::Help:
        Print(stdout, commandLine.helpText);
        return 0;
    case CommandLine::Action::Version:
        Print(stdout, commandLine.versionText + QLatin1Char('\n'));
        return 0;
    default:
        break;
    }

    if (const std::optional<std::string> problem = CheckLinuxMidiOptions(commandLine.midi))
        return UsageError(QString::fromStdString(*problem), commandLine.helpText);

    LinuxMidiOptions midiOptions = commandLine.midi;
    // The window comes up while the synthesizer is made; a strike made meanwhile waits for it.
    midiOptions.synthAfterOpen = true;
    const std::unique_ptr<LinuxMidiDriver> driver = CreateLinuxMidiDriver(midiOptions);
    if (commandLine.action == CommandLine::Action::ListMidiOutputs) {
        const std::vector<std::string> names = driver->DeviceNames();
        for (std::size_t i = 0; i < names.size(); ++i)
            Print(stdout, QStringLiteral("%1 %2\n").arg(i).arg(QString::fromStdString(names[i])));
        return 0;
    }

    if (commandLine.midiOutput) {
        // Listed, not only counted: a count leaves out JACK's inputs until they are listed.
        const auto count = static_cast<unsigned>(driver->DeviceNames().size());
        if (*commandLine.midiOutput >= count)
            return UsageError(QStringLiteral("--midi-output %1: no such MIDI output (%2); see --list-midi-outputs.")
                                  .arg(*commandLine.midiOutput)
                                  .arg(QString::fromStdString(OutputRange(count))),
                              commandLine.helpText);
    }

    if (!HasWindowSystem(argc, argv)) {
        Print(stderr, QStringLiteral("velmiro: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"));
        return 1;
    }

    const bool verbose = commandLine.midi.verbose;
    if (const std::string platform = ChooseWindowPlatform(); verbose && !platform.empty())
        Print(stderr, QStringLiteral("velmiro: %1\n").arg(QString::fromStdString(platform)));

    ChoiceStore store(ChoiceStore::DefaultPath());
    const StartChoices start = ResolveStartChoices(commandLine, store.Read(), *driver);
    driver->ChooseSynth(start.soundFont, start.audioDriver);

    // The slow work of the start runs while Qt starts: the built-in synthesizer's font is checked
    // and its bass drum found, and its sound server connected (the window's open takes the result;
    // the synthesizer itself is made once the window is drawn), and the system's font
    // configuration, which Qt reads when the window first measures its font (every file under
    // /etc/fonts: some ten milliseconds), is read ahead. QApplication sets the locale from the
    // environment: that is done here first, while no other thread runs, so that the threads see
    // the locale they always did and Qt's own call changes nothing under them.
    std::setlocale(LC_ALL, "");
    std::thread fontConfiguration([] { FcInit(); });
    driver->OpenAhead(start.deviceId);

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmiro.Velmiro"));
    fontConfiguration.join();
    // The menus, boxes and tooltips in the dialogs' face: the desktop's own sans face has no
    // Japanese, and fontconfig's fallback for it is another face of some megabytes.
    QApplication::setFont(DialogFont());

    QtMessageBoxes boxes;
    if (!start.fallbacks.empty()) {
        // Started from the desktop's menu, a line on stderr goes unseen: the box says it too.
        std::string text = "前回メニューで選んだ設定を使えないため、既定の設定で起動します。";
        for (const std::string& line : start.fallbacks)
            text += "\n" + line;
        text += "\n(" + store.Path().toStdString() + ")";
        boxes.Show(text, kBoxApplicationModal);
    }

    DesktopKeyState keys;
    if (verbose && !keys.HasGlobalKeyMap())
        Print(stderr, QStringLiteral("velmiro: keys strike only while the window has the focus (%1 offers no key state "
                                     "of the whole desktop)\n")
                          .arg(QGuiApplication::platformName()));
    OutputMenu outputMenu(*driver, store, start);
    CVelmiroDlg dialog({*driver, boxes, keys, start.deviceId, {}, &outputMenu});
    boxes.SetOwner(&dialog);
    // Made once the window is up, the synthesizer plays, or turns out not to: then the window
    // tells it in the boxes of a failed open, and runs silent as after one.
    driver->OnSynthMadeAfterOpen([&dialog](bool plays, const std::string& detail) {
        QMetaObject::invokeMethod(
            &dialog, [&dialog, plays, detail] { dialog.OnSynthMade(plays, detail); }, Qt::QueuedConnection);
    });
    // The synthesizer is made once the window is on the screen, and the audio outputs that can
    // play are looked for then.
    AfterFirstPaint drawn([&driver, &outputMenu] {
        driver->MakeSynthNow();
        outputMenu.StartProbing();
    });
    dialog.installEventFilter(&drawn);
    dialog.DoModal();
    driver->OnSynthMadeAfterOpen(nullptr);
    return 0;
}
