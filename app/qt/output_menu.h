// The Linux program's own items in the window's context menu: the MIDI outputs, the built-in
// synthesizer's sound font, and its audio driver where more than one can play. Each opening lists
// what there is now; a choice switches the pad's device through its session, as at start, and a
// choice that worked is remembered for the next run.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/audio_driver_probe.h"
#include "devices/device_list.h"
#include "remembered_choices.h"
#include "start_choices.h"

class QAction;
class QMenu;
class QWidget;

class OutputMenu : public QObject {
    Q_OBJECT
public:
    // What the pad session does for the menu.
    struct Pad {
        // Closes the current device and opens this one; true when it opened.
        std::function<bool(std::uint32_t)> switchDevice;
        // Whether a device is open now.
        std::function<bool()> deviceOpen;
    };

    // The driver and the store outlive the menu; `start` is what the run started with.
    OutputMenu(LinuxMidiDriver& driver, ChoiceStore& store, const StartChoices& start);

    // Puts the items into `menu` before `before`, and a separator after them. The file dialog is
    // owned by the menu's parent window.
    void AddTo(QMenu* menu, QAction* before, Pad pad);
    // Starts finding which audio outputs can play, off the window's thread (once the window is up:
    // each costs a connection to a sound server); each opening of the menu looks again.
    void StartProbing();
    // The built-in synthesizer made after its open plays, or does not: a choice of it made in the
    // menu is remembered only once it plays; one that does not gives way to the choice before.
    void SynthMade(bool plays);

    // The pieces tests look at.
    QMenu* Outputs() const { return m_outputs; }
    QAction* SoundFontItem() const { return m_soundFont; }
    QMenu* AudioDriverMenu() const { return m_audioDrivers; }

private:
    void ListOutputs();
    void ShowSynthState();
    void ChooseOutput(const std::string& name);
    void ChooseSoundFont();
    void ChooseAudioDriver(const std::string& name);
    // Opens the built-in synthesizer with this font and audio driver; on failure the previous
    // choice stays for its next open.
    bool SwitchToSynth(const std::string& soundFont, const std::string& audioDriver);
    // The audio drivers' submenu from what the probe last found.
    void ListAudioDrivers();
    // The listed device that is playing now, if one is.
    std::optional<std::uint32_t> Playing(const std::vector<std::string>& names);
    std::string SoundFontInForce() const;

    LinuxMidiDriver& m_driver;
    ChoiceStore& m_store;
    Pad m_pad;
    QPointer<QWidget> m_dialogParent;
    QMenu* m_outputs = nullptr;
    QAction* m_soundFont = nullptr;
    QMenu* m_audioDrivers = nullptr;

    // The device chosen last, at start or in the menu; its name once the list has been read.
    std::uint32_t m_deviceId = 0;
    std::string m_deviceName;
    // The synthesizer's choice in force; empty: the default.
    std::string m_synthFont;
    std::string m_synthAudio;

    AudioDriverProbe m_probe;
    // A choice of the built-in synthesizer that opened and is not yet known to play, with the
    // choice in force before it.
    struct Unconfirmed {
        RememberedChoices choice;
        std::string fontBefore, audioBefore;
    };
    std::optional<Unconfirmed> m_unconfirmed;
    // Remembers a choice that has opened: a port's at once, the built-in synthesizer's once it plays.
    void RememberWhenPlaying(const Unconfirmed& choice, bool synth);
};
