// What the Linux window offers desktop players: the context menu's MIDI outputs, sound font and
// audio drivers, switched while the pad runs (the real synthesizer playing into a file, a scripted
// port beside it); the choices remembered and read again at the next start, options winning over
// them; and several fingers striking at once on a touch screen.
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "core/strike_rules.h"
#include "fuzz/test_fonts.h"
#include "audio/audio_drivers.h"
#include "modal_helpers.h"
#include "output_menu.h"
#include "remembered_choices.h"
#include "start_choices.h"
#include "test_doubles.h"
#include "velmiro_dlg.h"

namespace {

const std::string kSmallFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const std::string kOpenFailedBox =
    "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。";
const QStringList kPortNames{"Drum Machine:In 20:0", "Synth & Co:Port 128:0"};

// The system's MIDI ports as the test scripts them: a scripted driver under names the test sets.
struct ScriptedPorts : MidiPorts {
    explicit ScriptedPorts(Log& log) : driver(log) {}
    ScriptedDriver driver;
    std::vector<std::string> names;
    int listings = 0;

    std::vector<std::string> PortNames() override
    {
        ++listings;
        return names;
    }
    unsigned GetNumDevs() override { return static_cast<unsigned>(names.size()); }
    MidiResult Open(MidiOutHandle* handle, std::uint32_t id) override
    {
        return id < names.size() ? driver.Open(handle, id) : kMidiBadDeviceId;
    }
    MidiResult ShortMsg(MidiOutHandle handle, ShortMessage message) override
    {
        return driver.ShortMsg(handle, message);
    }
    MidiResult Reset(MidiOutHandle handle) override { return driver.Reset(handle); }
    MidiResult Close(MidiOutHandle handle) override { return driver.Close(handle); }
};

// What the process writes to stderr meanwhile.
class StderrCapture {
public:
    explicit StderrCapture(const QString& path) : m_path(path)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        // Appending, so that each write lands at the end of what Take left.
        const int file = ::open(qPrintable(path), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(file, 2);
        ::close(file);
    }
    QString Take()
    {
        std::fflush(stderr);
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        const QString text = QString::fromLocal8Bit(file.readAll());
        file.close();
        file.resize(0);
        return text;
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    QString m_path;
    int m_saved;
};

std::vector<ShortMessage> Pair(const ShortMessages& m)
{
    return {m.begin(), m.end()};
}

QStringList Texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (action->isVisible())
            texts << (action->isSeparator()
                          ? QStringLiteral("---")
                          : (action->isChecked() ? QStringLiteral("* ") : QString()) + action->text());
    return texts;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    Log log;
    WindowBoxes boxes{log};
    HeldKeys keys;
    ScriptedPorts* ports = nullptr;
    std::unique_ptr<LinuxMidiDriver> driver;
    std::optional<ChoiceStore> store;
    std::optional<OutputMenu> menu;
    std::optional<CVelmiroDlg> dlg;

    // The second font: a small kit of our own, which sounds nothing like TimGM6mb.
    std::string KitFont() const { return dir.filePath(QStringLiteral("kit.sf2")).toStdString(); }
    QString SettingsPath() const { return dir.filePath(QStringLiteral("config/velmiro/velmiro.conf")); }
    QString Remembered(const char* key) const
    {
        return QSettings(SettingsPath(), QSettings::IniFormat).value(QLatin1String(key)).toString();
    }

    std::unique_ptr<LinuxMidiDriver> MakeDriver(const StartChoices& start, bool synthAfterOpen = false)
    {
        auto scripted = std::make_unique<ScriptedPorts>(log);
        ports = scripted.get();
        for (const QString& name : kPortNames)
            ports->names.push_back(name.toStdString());
        LinuxMidiOptions options;
        options.soundFont = start.soundFont;
        options.audioDriver = start.audioDriver;
        options.synthAfterOpen = synthAfterOpen;
        return CreateLinuxMidiDriver(options, std::move(scripted));
    }

    // The window as the program makes it, the built-in synthesizer playing TimGM6mb into a file;
    // with `synthAfterOpen`, made once the window is up as the program makes it.
    CVelmiroDlg& MakeWindow(std::uint32_t deviceId = 0, bool synthAfterOpen = false)
    {
        const StartChoices start{deviceId, kSmallFont, "file", {}};
        driver = MakeDriver(start, synthAfterOpen);
        store.emplace(SettingsPath());
        menu.emplace(*driver, *store, start);
        dlg.emplace(CVelmiroDlg::Services{*driver, boxes, keys, deviceId, [](std::chrono::milliseconds) {}, &*menu});
        boxes.window = &*dlg;
        CVelmiroDlg* window = &*dlg;
        driver->OnSynthMadeAfterOpen([window](bool plays, const std::string& detail) {
            QMetaObject::invokeMethod(
                window, [window, plays, detail] { window->OnSynthMade(plays, detail); }, Qt::QueuedConnection);
        });
        return *dlg;
    }

    void Run(const std::function<void(CVelmiroDlg&)>& check) { RunMainWindow(*dlg, check); }

    // Right-clicks the window and runs act on the context menu; act must close it.
    void WithMenu(CVelmiroDlg& d, const std::function<void(QMenu*)>& act)
    {
        bool acted = false;
        WhenShown<QMenu>(ActivePopup<QMenu>, [&](QMenu* m) {
            act(m);
            acted = true;
        });
        QTest::mouseClick(d.windowHandle(), Qt::RightButton, {}, QPoint(20, 20));
        QTRY_VERIFY(acted);
    }

    // Opens the MIDI outputs from the context menu; returns their texts ("* " before the checked
    // one) and chooses item n, or closes the menus for -1.
    QStringList Outputs(CVelmiroDlg& d, int n = -1)
    {
        QStringList texts;
        WhenShown<QMenu>([this] { return ActivePopup<QMenu>() == menu->Outputs() ? menu->Outputs() : nullptr; },
                         [&](QMenu* outputs) {
                             texts = Texts(outputs);
                             if (n < 0) {
                                 while (QWidget* popup = QApplication::activePopupWidget())
                                     popup->close();
                                 return;
                             }
                             outputs->setActiveAction(outputs->actions().at(n));
                             QTest::keyClick(outputs, Qt::Key_Return);
                         });
        WithMenu(d, [](QMenu* m) { QTest::keyClick(m, Qt::Key_M); });
        return texts;
    }

    // Chooses the sound font from the context menu; the file dialog gets `act`.
    void ChooseSoundFont(CVelmiroDlg& d, const std::function<void(QFileDialog*)>& act)
    {
        bool acted = false;
        WhenShown<QFileDialog>(ActiveModal<QFileDialog>, [&](QFileDialog* files) {
            act(files);
            acted = true;
        });
        WithMenu(d, [](QMenu* m) { QTest::keyClick(m, Qt::Key_S); });
        QTRY_VERIFY(acted);
    }

    // Opens `path` in the file dialog. selectFile picks the file in the list, but leaves the file
    // name field alone while it has the focus (a player may be typing there), and whether it has
    // the focus yet depends on when the window system activates the dialog: so the path goes
    // into the field as well, as a player would type it.
    static void OpenInFileDialog(QFileDialog* files, const QString& path)
    {
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            files->reject();
            QFAIL("the file dialog has no file name field");
        }
        files->selectFile(path);
        name->setText(path);
        static_cast<QDialog*>(files)->accept(); // QFileDialog's own is protected
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The file audio driver writes velmiro.wav where the program runs.
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(testfont::WriteFile(KitFont(), testfont::Write(testfont::DrumKit())));
    }
    void init()
    {
        log.clear();
        boxes.shown.clear();
        g_bShowNoDeviceError = 1;
        QFile::remove(SettingsPath());
    }
    void cleanup()
    {
        if (driver)
            driver->OnSynthMadeAfterOpen(nullptr);
        dlg.reset();
        menu.reset();
        store.reset();
        driver.reset();
    }

    void outputsAreListedCheckedAndSwitchedWhileThePadRuns()
    {
        MakeWindow();
        Run([&](CVelmiroDlg& d) {
            QStringList items;
            WithMenu(d, [&](QMenu* m) {
                items = Texts(m);
                m->close();
            });
            // Only the file driver could play here, so there is no choice of audio driver.
            const QStringList expectedItems{"MIDI 出力(&M)", "サウンドフォント: TimGM6mb.sf2(&S)...", "---",
                                            "バージョン情報 Velmiro(&A)..."};
            QCOMPARE(items, expectedItems);
            const QStringList listed{"* 0 Built-in synthesizer (FluidSynth)", "1 Drum Machine:In 20:0",
                                     "2 Synth && Co:Port 128:0"};
            QCOMPARE(Outputs(d), listed);

            log.clear();
            Outputs(d, 1);
            QTRY_COMPARE(log.size(), std::size_t{5});
            QCOMPARE(log, (Log{"open 0", "send dev 7F0BB9", "send dev 7F2BB9", "send dev 7F07B9", "send dev 7F27B9"}));
            QVERIFY(driver->SynthSoundFont().empty());
            QCOMPARE(Remembered("midi/output"), kPortNames[0]);

            // The buttons and the poll strike on the new device.
            ports->driver.sent.clear();
            QTest::mouseClick(d.StrikeButtons()[0], Qt::LeftButton);
            QCOMPARE(ports->driver.sent, Pair(ButtonStrike(Side::WrestlerA, StrikeStrength::Big)));
            keys.held = KeySnapshot::FromMask(0b010000);
            QTRY_VERIFY(ports->driver.sent.size() >= 4);
            keys.held = {};

            // A port plugged in since: listed at the next opening, and the check stays with the
            // device playing.
            ports->names.insert(ports->names.begin(), "USB MIDI:Out 24:0");
            const QStringList relisted{"0 Built-in synthesizer (FluidSynth)", "1 USB MIDI:Out 24:0",
                                       "* 2 Drum Machine:In 20:0", "3 Synth && Co:Port 128:0"};
            QCOMPARE(Outputs(d), relisted);

            // Back to the synthesizer: the port is reset and closed as at the end.
            log.clear();
            Outputs(d, 0);
            QTRY_COMPARE(driver->SynthSoundFont(), kSmallFont);
            QCOMPARE(log, (Log{"reset", "close"}));
            QCOMPARE(Remembered("midi/output"), QStringLiteral("Built-in synthesizer (FluidSynth)"));
            QVERIFY(boxes.shown.empty());
        });
    }

    void aFailedSwitchLeavesThePadRunningSilentWithNoDeviceChecked()
    {
        MakeWindow();
        ports->driver.openResults = {kMidiAllocated};
        Run([&](CVelmiroDlg& d) {
            log.clear();
            Outputs(d, 2);
            const Log expected{"open 1",
                               "box (shown) 指定されたリソースは既に割り当てられています。",
                               "box! (shown) " + kOpenFailedBox,
                               "send null 7F0BB9",
                               "send null 7F2BB9",
                               "send null 7F07B9",
                               "send null 7F27B9"};
            QTRY_COMPARE(log, expected);
            QVERIFY(driver->SynthSoundFont().empty());
            for (const QString& item : Outputs(d))
                QVERIFY2(!item.startsWith(QLatin1Char('*')), qPrintable(item));
            QVERIFY(!QFile::exists(SettingsPath()));

            // Silent but running: clicks and ticks go nowhere.
            log.clear();
            QTest::mouseClick(d.StrikeButtons()[3], Qt::LeftButton);
            QCOMPARE(log, (Log{"send null 7F0AB9", "send null 7F2499"}));
            const int samples = keys.samples;
            QTRY_VERIFY(keys.samples >= samples + 2);

            Outputs(d, 0);
            QTRY_COMPARE(driver->SynthSoundFont(), kSmallFont);
            QCOMPARE(Outputs(d).constFirst(), QStringLiteral("* 0 Built-in synthesizer (FluidSynth)"));
        });
    }

    // From a port to the synthesizer with another font; a cancelled dialog and a file that is no
    // font change nothing that plays or is remembered afterwards.
    void aSoundFontChosenInTheFileDialogPlaysAtOnce()
    {
        MakeWindow(1);
        Run([&](CVelmiroDlg& d) {
            QStringList filters;
            QString offered;
            log.clear();
            ChooseSoundFont(d, [&](QFileDialog* files) {
                filters = files->nameFilters();
                offered = files->selectedFiles().value(0);
                OpenInFileDialog(files, QString::fromStdString(KitFont()));
            });
            QCOMPARE(filters, QStringList{QStringLiteral("SoundFont (*.sf2 *.sf3 *.SF2 *.SF3)")});
            QCOMPARE(offered, QString::fromStdString(kSmallFont));
            QTRY_COMPARE(driver->SynthSoundFont(), KitFont());
            QCOMPARE(log, (Log{"reset", "close"}));
            QCOMPARE(Remembered("synthesizer/soundfont"), QString::fromStdString(KitFont()));
            QCOMPARE(Remembered("midi/output"), QStringLiteral("Built-in synthesizer (FluidSynth)"));
            QCOMPARE(Outputs(d).constFirst(), QStringLiteral("* 0 Built-in synthesizer (FluidSynth)"));

            ChooseSoundFont(d, [](QFileDialog* files) { files->reject(); });
            QCOMPARE(driver->SynthSoundFont(), KitFont());

            QFile notAFont(dir.filePath(QStringLiteral("notes.sf2")));
            QVERIFY(notAFont.open(QIODevice::WriteOnly));
            notAFont.write("not a sound font\n");
            notAFont.close();
            ChooseSoundFont(d, [&](QFileDialog* files) { OpenInFileDialog(files, notAFont.fileName()); });
            QTRY_VERIFY2(boxes.shown.size() == 2, qPrintable(QString::fromStdString(
                                                      boxes.shown.empty() ? std::string("none") : boxes.shown.back())));
            QVERIFY2(boxes.shown[0].starts_with("サウンドフォントを使えません: " + notAFont.fileName().toStdString()),
                     boxes.shown[0].c_str());
            QCOMPARE(boxes.shown[1], kOpenFailedBox);
            QVERIFY(driver->SynthSoundFont().empty());
            QCOMPARE(Remembered("synthesizer/soundfont"), QString::fromStdString(KitFont()));

            // The synthesizer chosen again plays the last font that worked.
            Outputs(d, 0);
            QTRY_COMPARE(driver->SynthSoundFont(), KitFont());
            WithMenu(d, [](QMenu* m) {
                QCOMPARE(m->actions().at(1)->text(), QStringLiteral("サウンドフォント: kit.sf2(&S)..."));
                m->close();
            });
        });
    }

    // Made after the switch, as the program makes it, the synthesizer finds the chosen font's bass
    // drum silent: the boxes of a failed open come, no device is left playing, and the font is
    // not remembered; the font that played before is the one the synthesizer plays again.
    void aChosenFontThatTurnsOutNotToPlayIsToldAndNotRemembered()
    {
        testfont::FontSpec silent = testfont::DrumKit();
        std::fill(silent.samples.begin(), silent.samples.end(), 0);
        const QString silentFont = dir.filePath(QStringLiteral("silent.sf2"));
        QVERIFY(testfont::WriteFile(silentFont.toStdString(), testfont::Write(silent)));
        MakeWindow(0, true);
        Run([&](CVelmiroDlg& d) {
            QTRY_VERIFY(driver->SynthPlays());
            ChooseSoundFont(d, [&](QFileDialog* files) { OpenInFileDialog(files, silentFont); });
            QTRY_COMPARE(boxes.shown.size(), std::size_t{2});
            QVERIFY2(boxes.shown[0].starts_with("シンセサイザーを準備できませんでした。"), boxes.shown[0].c_str());
            QCOMPARE(boxes.shown[1], kOpenFailedBox);
            QVERIFY(driver->SynthSoundFont().empty());
            for (const QString& item : Outputs(d))
                QVERIFY2(!item.startsWith(QLatin1Char('*')), qPrintable(item));
            QVERIFY(!QFile::exists(SettingsPath()));

            Outputs(d, 0);
            QTRY_COMPARE(driver->SynthSoundFont(), kSmallFont);
            QTRY_VERIFY(driver->SynthPlays());
            QCOMPARE(Remembered("synthesizer/soundfont"), QString());
        });
    }

    void startChoices_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("remembered"); // output, font, audio driver
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("font");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QStringList>("fallbacks");
        const QString small = QString::fromStdString(kSmallFont), kit = QString::fromStdString(KitFont());
        const QString synth = QStringLiteral("Built-in synthesizer (FluidSynth)");
        QTest::newRow("nothing") << QStringList{} << QStringList{"", "", ""} << 0 << ""
                                 << "" << QStringList{};
        QTest::newRow("remembered") << QStringList{} << QStringList{kPortNames[1], kit, "file"} << 2 << kit << "file"
                                    << QStringList{};
        QTest::newRow("options win") << QStringList{"--midi-output",  "1",     "--soundfont", small,
                                                    "--audio-driver", "nosuch"}
                                     << QStringList{kPortNames[1], kit, "file"} << 1 << small << "nosuch"
                                     << QStringList{};
        QTest::newRow("port at another address")
            << QStringList{} << QStringList{"Drum Machine:In 24:0", "", ""} << 1 << ""
            << "" << QStringList{};
        QTest::newRow("all gone")
            << QStringList{} << QStringList{"Gone:Port 20:0", "/nonexistent/x.sf2", "nosuch"} << 0 << ""
            << ""
            << QStringList{"cannot use sound font '/nonexistent/x.sf2': No such file or directory",
                           "unknown audio driver 'nosuch' (choose one of: " +
                               QString::fromStdString(AudioDriverNameList()) + ")",
                           "no such MIDI output 'Gone:Port 20:0' (there are 3: 0 to 2); see --list-midi-outputs."};
        QTest::newRow("audio driver that cannot play")
            << QStringList{} << QStringList{synth, "", "jack"} << 0 << ""
            << "" << QStringList{"audio driver 'jack' cannot play: no JACK server running"};
    }
    void startChoices()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, remembered);
        QFETCH(int, device);
        QFETCH(QString, font);
        QFETCH(QString, audio);
        QFETCH(QStringList, fallbacks);
        // A server name that no JACK server runs under.
        qputenv("JACK_DEFAULT_SERVER", "velmiro-test-no-such-server");
        options.prepend(QStringLiteral("velmiro"));
        const CommandLine commandLine = ParseCommandLine(options);
        driver = MakeDriver({});
        const StartChoices start = ResolveStartChoices(
            commandLine, {remembered[0].toStdString(), remembered[1].toStdString(), remembered[2].toStdString()},
            *driver);
        qunsetenv("JACK_DEFAULT_SERVER");
        QCOMPARE(start.deviceId, std::uint32_t(device));
        QCOMPARE(QString::fromStdString(start.soundFont), font);
        QCOMPARE(QString::fromStdString(start.audioDriver), audio);
        QStringList said;
        for (const std::string& line : start.fallbacks)
            said << QString::fromStdString(line);
        QCOMPARE(said, fallbacks);
        // The ports are listed only to find a remembered port.
        QCOMPARE(ports->listings, !options.contains(QStringLiteral("--midi-output")) && !remembered[0].isEmpty() &&
                                          remembered[0] != QStringLiteral("Built-in synthesizer (FluidSynth)")
                                      ? 1
                                      : 0);
    }

    // Nothing is written until a choice; a damaged or unreadable file is told once and ignored.
    void theSettingsFile()
    {
        const QString path = dir.filePath(QStringLiteral("store/velmiro/velmiro.conf"));
        StderrCapture err(dir.filePath(QStringLiteral("stderr.txt")));
        {
            ChoiceStore fresh(path);
            const RememberedChoices none = fresh.Read();
            QVERIFY(none.midiOutput.empty() && none.soundFont.empty() && none.audioDriver.empty());
            QVERIFY(!QFileInfo::exists(QFileInfo(path).path()));
            fresh.Remember({"Drum Machine:In 20:0", kSmallFont, {}});
            fresh.Remember({{}, {}, "alsa"});
            const RememberedChoices read = ChoiceStore(path).Read();
            QCOMPARE(read.midiOutput, std::string("Drum Machine:In 20:0"));
            QCOMPARE(read.soundFont, kSmallFont);
            QCOMPARE(read.audioDriver, std::string("alsa"));
            QCOMPARE(err.Take(), QString());
        }
        {
            QFile damaged(path);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(QByteArray("[midi]\noutput=Drum Machine:In 20:0\n\0\x01\xff[[", 40));
            damaged.close();
            ChoiceStore store(path);
            QVERIFY(store.Read().midiOutput.empty());
            QVERIFY(store.Read().midiOutput.empty());
            store.Remember({{}, KitFont(), {}});
            QCOMPARE(err.Take(),
                     QStringLiteral("velmiro: settings file %1 is damaged; no remembered choice is used.\n").arg(path));
            // Replaced by the choice alone.
            const RememberedChoices read = ChoiceStore(path).Read();
            QVERIFY(read.midiOutput.empty());
            QCOMPARE(read.soundFont, KitFont());
        }
        {
            QFile::remove(path);
            QVERIFY(QDir().mkpath(path)); // a folder where the file should be
            ChoiceStore store(path);
            QVERIFY(store.Read().soundFont.empty());
            store.Remember({{}, KitFont(), {}});
            QCOMPARE(
                err.Take(),
                QStringLiteral("velmiro: settings file %1 cannot be read; no remembered choice is used.\n").arg(path));
            QVERIFY(QDir().rmdir(path));
        }
    }

    // Two fingers on the big buttons of both sides strike both at once, each once; sliding off
    // and lifting strike nothing more, and Qt makes no mouse click of the first finger.
    void twoFingersStrikeBothSidesOnce()
    {
        ScriptedDriver scripted(log);
        dlg.emplace(CVelmiroDlg::Services{scripted, boxes, keys, 0, [](std::chrono::milliseconds) {}});
        // Registered with Qt's window system; ours to delete.
        const std::unique_ptr<QPointingDevice> touchDevice(QTest::createTouchDevice());
        QPointingDevice* touchScreen = touchDevice.get();
        Run([&](CVelmiroDlg& d) {
            auto centre = [&](int i) { return d.StrikeButtons()[i]->geometry().center(); };
            scripted.sent.clear();
            QTest::touchEvent(&d, touchScreen).press(0, centre(0)).press(1, centre(3));
            std::vector<ShortMessage> sent = scripted.sent;
            QCOMPARE(sent.size(), std::size_t{4});
            // One strike a side; which side's event comes first is Qt's affair.
            std::vector<std::vector<ShortMessage>> strikes{{sent[0], sent[1]}, {sent[2], sent[3]}};
            std::sort(strikes.begin(), strikes.end());
            std::vector<std::vector<ShortMessage>> expected{Pair(ButtonStrike(Side::WrestlerA, StrikeStrength::Big)),
                                                            Pair(ButtonStrike(Side::WrestlerB, StrikeStrength::Big))};
            std::sort(expected.begin(), expected.end());
            QCOMPARE(strikes, expected);
            QTRY_VERIFY(d.StrikeButtons()[0]->isDown() && d.StrikeButtons()[3]->isDown());

            // Each finger slides onto the button below it, then lifts.
            QTest::touchEvent(&d, touchScreen).move(0, centre(1)).move(1, centre(4));
            QVERIFY(!d.StrikeButtons()[0]->isDown() && !d.StrikeButtons()[1]->isDown());
            QTest::touchEvent(&d, touchScreen).release(0, centre(1)).release(1, centre(4));
            QCOMPARE(scripted.sent.size(), std::size_t{4});

            // A tap of one finger: one strike.
            QTest::touchEvent(&d, touchScreen).press(0, centre(5));
            QTest::touchEvent(&d, touchScreen).release(0, centre(5));
            QCoreApplication::processEvents();
            QCOMPARE(std::vector<ShortMessage>(scripted.sent.begin() + 4, scripted.sent.end()),
                     Pair(ButtonStrike(Side::WrestlerB, StrikeStrength::Small)));
            QVERIFY(!d.StrikeButtons()[5]->isDown());
        });
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
