#include "remembered_choices.h"

#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

namespace {

const QString kOutputKey = QStringLiteral("midi/output");
const QString kSoundFontKey = QStringLiteral("synthesizer/soundfont");
const QString kAudioDriverKey = QStringLiteral("synthesizer/audio-driver");

} // namespace

QString ChoiceStore::DefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velmiro/velmiro.conf");
}

void ChoiceStore::Complain(const QString& what)
{
    if (m_complained)
        return;
    m_complained = true;
    std::fprintf(stderr, "velmiro: %s\n", what.toLocal8Bit().constData());
    std::fflush(stderr);
}

RememberedChoices ChoiceStore::Read()
{
    // Qt keeps a parsed file for the process and tells of damage only to the first reader.
    if (m_ignored)
        return {};
    const QSettings settings(m_path, QSettings::IniFormat);
    auto text = [&settings](const QString& key) { return settings.value(key).toString().toStdString(); };
    RememberedChoices read{text(kOutputKey), text(kSoundFontKey), text(kAudioDriverKey)};
    // Qt parses a section when a key of it is first read, and only then finds it damaged; the
    // status is looked at once every key has been read.
    (void)settings.allKeys();
    if (settings.status() != QSettings::NoError) {
        m_ignored = true;
        Complain(QStringLiteral("settings file %1 %2; no remembered choice is used.")
                     .arg(m_path, settings.status() == QSettings::AccessError ? QStringLiteral("cannot be read")
                                                                              : QStringLiteral("is damaged")));
        return {};
    }
    return read;
}

void ChoiceStore::Remember(const RememberedChoices& chosen)
{
    QSettings settings(m_path, QSettings::IniFormat);
    // What a damaged file holds was never used; only the new choice is written.
    if (m_ignored || settings.status() == QSettings::FormatError)
        settings.clear();
    auto write = [&settings](const QString& key, const std::string& value) {
        if (!value.empty())
            settings.setValue(key, QString::fromStdString(value));
    };
    write(kOutputKey, chosen.midiOutput);
    write(kSoundFontKey, chosen.soundFont);
    write(kAudioDriverKey, chosen.audioDriver);
    settings.sync();
    // A damaged file keeps its status after it has been written afresh; only a failed write counts.
    if (settings.status() == QSettings::AccessError)
        Complain(
            QStringLiteral("settings file %1 cannot be written; the choice holds until velmiro ends.").arg(m_path));
}
