// What velmiro remembers between runs: the MIDI output, sound font and audio driver last chosen
// in the window's menu, in $XDG_CONFIG_HOME/velmiro/velmiro.conf (Qt's settings, INI format).
// Only a choice in the menu writes the file; without one, a run leaves it as it found it.
#pragma once

#include <QString>

#include <string>

// Each value empty where nothing is remembered, which means the default.
struct RememberedChoices {
    std::string midiOutput;  // the device's name, as --list-midi-outputs shows it
    std::string soundFont;   // a path
    std::string audioDriver; // a name of the table of audio drivers
};

class ChoiceStore {
public:
    // The file in the desktop's configuration folder.
    static QString DefaultPath();

    explicit ChoiceStore(QString path) : m_path(std::move(path)) {}
    const QString& Path() const { return m_path; }

    // What the file holds. A damaged or unreadable file reads as none at all, and is told on
    // stderr once for the store's life.
    RememberedChoices Read();
    // Writes the values that are not empty and keeps the others. A damaged file is replaced; a
    // file that cannot be written is told on stderr once.
    void Remember(const RememberedChoices& chosen);

private:
    void Complain(const QString& what);

    QString m_path;
    bool m_ignored = false; // the file was found damaged or unreadable
    bool m_complained = false;
};
