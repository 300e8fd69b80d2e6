/*
 * Builds the window menu's items for MIDI output, sound font and audio driver, and carries out
 * what is picked there. Opening a menu reads the current state from the driver and the probe. A
 * pick comes back through a queued signal, switches the device through the pad's callbacks, and
 * goes to the store if the switch succeeded. A pick of the built-in synthesizer that does not play
 * yet is held in m_unconfirmed until SynthMade either stores it or restores the font and audio
 * driver from before. Devices are tracked by name, because their numbers can shift between two
 * listings.
 */
#include "output_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>
#include <utility>

#include "audio/audio_drivers.h"

namespace {

const QString kOutputsText = QStringLiteral("MIDI 出力(&M)");
const QString kSoundFontText = QStringLiteral("サウンドフォント(&S)...");
const QString kNamedSoundFontText = QStringLiteral("サウンドフォント: %1(&S)...");
const QString kAudioDriversText = QStringLiteral("音声出力(&O)");
const QString kSoundFontDialogTitle = QStringLiteral("サウンドフォントを選ぶ");
const QString kSoundFontFilter = QStringLiteral("SoundFont (*.sf2 *.sf3 *.SF2 *.SF3)");

// A name from outside shown as it is: "&" would make an access key.
QString Literal(QString text)
{
    // A port called "A&B" becomes "A&&B", which Qt draws as "A&B".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

OutputMenu::OutputMenu(LinuxMidiDriver& driver, ChoiceStore& store, const StartChoices& start)
    : m_driver(driver), m_store(store), m_deviceId(start.deviceId), m_synthFont(start.soundFont),
      m_synthAudio(start.audioDriver)
{
}

void OutputMenu::AddTo(QMenu* menu, QAction* before, Pad pad)
{
    m_pad = std::move(pad);
    m_dialogParent = menu->parentWidget();

    m_outputs = new QMenu(kOutputsText, menu);
    menu->insertMenu(before, m_outputs);
    m_soundFont = new QAction(kSoundFontText, menu);
    menu->insertAction(before, m_soundFont);
    m_audioDrivers = new QMenu(kAudioDriversText, menu);
    menu->insertMenu(before, m_audioDrivers);
    menu->insertSeparator(before);
    menu->setToolTipsVisible(true);

    // The outputs are listed when their own submenu opens. The font's text and the audio submenu's
    // visibility are part of the parent menu, so they are settled as the parent opens.
    connect(m_outputs, &QMenu::aboutToShow, this, &OutputMenu::ListOutputs);
    connect(menu, &QMenu::aboutToShow, this, &OutputMenu::ShowSynthState);
    m_audioDrivers->menuAction()->setVisible(false);
    // Queued, like every choice here: the switch and its boxes come once the menu has closed.
    connect(m_soundFont, &QAction::triggered, this, &OutputMenu::ChooseSoundFont, Qt::QueuedConnection);
}

std::optional<std::uint32_t> OutputMenu::Playing(const std::vector<std::string>& names)
{
    if (!m_pad.deviceOpen())
        return std::nullopt;
    // The start gives only a number. The first listing that contains it turns it into a name, and
    // from then on the name is looked up, so a port that moves from 2 to 1 keeps its check mark.
    if (m_deviceName.empty()) {
        if (m_deviceId >= names.size())
            return std::nullopt;
        m_deviceName = names[m_deviceId];
    }
    return FindOutput(names, m_deviceName);
}

void OutputMenu::ListOutputs()
{
    m_outputs->clear();
    const std::vector<std::string> names = m_driver.DeviceNames();
    const std::optional<std::uint32_t> playing = Playing(names);
    auto* group = new QActionGroup(m_outputs);
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        // The number is filled in before the name is appended, so a "%1" inside a port's name is
        // left alone.
        QAction* item = m_outputs->addAction(QStringLiteral("%1 ").arg(i) + Literal(QString::fromStdString(names[i])));
        item->setCheckable(true);
        // An empty optional equals no number, so with nothing playing no item is checked.
        item->setChecked(playing == i);
        group->addAction(item);
        connect(
            item, &QAction::triggered, this, [this, name = names[i]] { ChooseOutput(name); }, Qt::QueuedConnection);
    }
}

std::string OutputMenu::SoundFontInForce() const
{
    const std::string playing = m_driver.SynthSoundFont();
    return playing.empty() ? m_synthFont : playing;
}

void OutputMenu::ShowSynthState()
{
    const QString font = QString::fromStdString(SoundFontInForce());
    if (font.isEmpty()) {
        m_soundFont->setText(kSoundFontText);
        m_soundFont->setToolTip({});
    } else {
        // The system's default font is a link: name the file it stands for.
        const QFileInfo file(font);
        // canonicalFilePath() is empty for a file that does not exist; the name is then shown as
        // given. The tooltip keeps the unresolved path in either case.
        const QString shown =
            file.canonicalFilePath().isEmpty() ? file.fileName() : QFileInfo(file.canonicalFilePath()).fileName();
        m_soundFont->setText(kNamedSoundFontText.arg(Literal(shown)));
        m_soundFont->setToolTip(font);
    }

    // A round of the probe may still run just after the start: it is given a moment, no more,
    // and the list follows when a later round ends.
    if (!m_probe.WaitForFirstRound(50))
        StartProbing();
    ListAudioDrivers();
    QPointer<OutputMenu> self(this);
    // The callback only queues the listing, so the menu's widgets are changed from this object's
    // event loop, whichever thread the round ends on.
    m_probe.Refresh(m_driver.SynthAudioDriver(), [self] {
        QMetaObject::invokeMethod(
            self, [self] {
                if (self)
                    self->ListAudioDrivers();
            },
            Qt::QueuedConnection);
    });
}

void OutputMenu::StartProbing()
{
    m_probe.Refresh(m_driver.SynthAudioDriver());
}

void OutputMenu::ListAudioDrivers()
{
    // Only the automatic drivers are offered (the others record, for tests): the one playing, and
    // those the probe found able to play.
    const std::string playing = m_driver.SynthAudioDriver();
    const std::vector<std::string> playable = m_probe.Playable();
    std::vector<std::string> shown;
    for (const AudioDriver& driver : ::AudioDrivers())
        if (driver.automatic && (driver.name == playing ||
                                 std::find(playable.begin(), playable.end(), driver.name) != playable.end()))
            shown.emplace_back(driver.name);
    std::vector<std::string> listed;
    for (const QAction* item : m_audioDrivers->actions())
        listed.push_back(item->data().toString().toStdString());
    // Same names in the same order: only the check marks move, and a submenu that is open while a
    // round ends keeps its items. The rebuild below would delete them.
    if (listed == shown) {
        for (QAction* item : m_audioDrivers->actions())
            item->setChecked(item->data().toString().toStdString() == playing);
        return;
    }
    m_audioDrivers->clear();
    auto* group = new QActionGroup(m_audioDrivers);
    for (const std::string& name : shown) {
        // Each name in `shown` was copied from the table of audio drivers, which is why the result
        // is dereferenced unchecked.
        const AudioDriver& driver = *FindAudioDriver(name);
        // Their first letters differ: each is its access key.
        QAction* item = m_audioDrivers->addAction(
            QStringLiteral("&") +
            QString::fromUtf8(driver.displayName.data(), static_cast<qsizetype>(driver.displayName.size())));
        // The table's name travels as data because the visible text is the display name; the
        // comparison with `shown` on the next call reads it back.
        item->setData(QString::fromStdString(name));
        item->setCheckable(true);
        item->setChecked(name == playing);
        group->addAction(item);
        connect(
            item, &QAction::triggered, this, [this, name] { ChooseAudioDriver(name); }, Qt::QueuedConnection);
    }
    // With a single driver there is nothing to choose, so the submenu appears from two upwards.
    m_audioDrivers->menuAction()->setVisible(shown.size() > 1);
}

void OutputMenu::ChooseOutput(const std::string& name)
{
    // Ports may have come or gone since the list was shown: the name decides. One that is gone
    // gets a number past the end, and the port's boxes say so.
    const std::vector<std::string> names = m_driver.DeviceNames();
    const std::uint32_t id = FindOutput(names, name).value_or(static_cast<std::uint32_t>(names.size()));
    m_deviceId = id;
    m_deviceName = name;
    // A synthesizer choice still waiting is dropped here, so a late SynthMade can neither store it
    // nor undo anything after this switch.
    m_unconfirmed.reset();
    // The empty font and audio driver leave the stored ones as they are, since Remember skips
    // empty values.
    if (m_pad.switchDevice(id))
        RememberWhenPlaying({{name, {}, {}}, m_synthFont, m_synthAudio}, name == BuiltInSynthName());
}

void OutputMenu::ChooseSoundFont()
{
    const QString path = QFileDialog::getOpenFileName(m_dialogParent, kSoundFontDialogTitle,
                                                      QString::fromStdString(SoundFontInForce()), kSoundFontFilter);
    // The path is empty when the dialog was cancelled; nothing has been changed by then.
    if (path.isEmpty())
        return;
    const std::string font = QFile::encodeName(path).toStdString();
    // Built before the switch, because a successful SwitchToSynth overwrites m_synthFont and
    // m_synthAudio, and the values to fall back on would be lost.
    const Unconfirmed choice{{BuiltInSynthName(), font, {}}, m_synthFont, m_synthAudio};
    if (SwitchToSynth(font, m_synthAudio))
        RememberWhenPlaying(choice, true);
}

void OutputMenu::ChooseAudioDriver(const std::string& name)
{
    // Going from driver "a" to "b", this holds "b" as the choice and "a" as the one before;
    // SynthMade(false) then puts "a" back.
    const Unconfirmed choice{{BuiltInSynthName(), {}, name}, m_synthFont, m_synthAudio};
    if (SwitchToSynth(m_synthFont, name))
        RememberWhenPlaying(choice, true);
}

void OutputMenu::RememberWhenPlaying(const Unconfirmed& choice, bool synth)
{
    m_unconfirmed.reset();
    if (!synth || m_driver.SynthPlays())
        m_store.Remember(choice.choice);
    else
        m_unconfirmed = choice;
}

void OutputMenu::SynthMade(bool plays)
{
    if (!m_unconfirmed)
        return;
    // Emptied before it is acted on, so a second SynthMade finds nothing to do.
    const Unconfirmed made = *std::exchange(m_unconfirmed, std::nullopt);
    if (plays) {
        m_store.Remember(made.choice);
        return;
    }
    // The choice did not play after all: the one before it stays for the synthesizer's next open.
    m_synthFont = made.fontBefore;
    m_synthAudio = made.audioBefore;
    // This sets only what the next open uses; the device is not switched here.
    m_driver.ChooseSynth(m_synthFont, m_synthAudio);
}

bool OutputMenu::SwitchToSynth(const std::string& soundFont, const std::string& audioDriver)
{
    // The driver must have the new choice before switchDevice opens device 0. The members keep the
    // old one until that succeeds, so a failure can hand it back to the driver.
    m_driver.ChooseSynth(soundFont, audioDriver);
    m_deviceId = 0;
    m_deviceName = BuiltInSynthName();
    m_unconfirmed.reset();
    if (!m_pad.switchDevice(0)) {
        m_driver.ChooseSynth(m_synthFont, m_synthAudio);
        return false;
    }
    m_synthFont = soundFont;
    m_synthAudio = audioDriver;
    return true;
}
