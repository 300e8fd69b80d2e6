/*
 * Judges whether a path or a source of bytes holds a sound font velmiro will load, and puts the
 * verdict into words. Both functions that take a path go through Check, which looks at the file
 * type, then the RIFF form and, for a whole check, goes on to CheckSoundFontBytes. That reads the
 * chunk layout, then the preset data through it under the limits, and last has CheckLoadedSize
 * weigh what the presets play. The first failure ends the check; its fault and detail travel in a
 * SoundFontCheck until Reason or ReasonJapanese words them.
 */
#include "font_check.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr SoundFontLimits kLimits;

SoundFontCheck Damaged(std::string detail)
{
    return {SoundFontFault::Damaged, std::move(detail)};
}

SoundFontCheck TooBig(std::string detail)
{
    return {SoundFontFault::TooBig, std::move(detail)};
}

// What FluidSynth's loader makes of the instruments the presets play: each is loaded once, and
// every preset zone then holds a copy of each zone of its instrument.
SoundFontCheck CheckLoadedSize(const PresetData& data)
{
    using Level = PresetData::Level;
    const std::size_t instruments = data.Owners(Level::Instrument);
    std::vector<bool> played(instruments);
    std::uint64_t copies = 0;
    for (std::size_t z = 0; z < data.Zones(Level::Preset); ++z)
        if (const int i = data.Zone(Level::Preset, z).target; i >= 0) {
            played[static_cast<std::size_t>(i)] = true;
            // Counted per preset zone, not per instrument: two preset zones over one instrument of
            // 43 zones add 86. CheckReferences has already refused a target beyond the last
            // instrument.
            copies += data.FirstZone(Level::Instrument, static_cast<std::size_t>(i) + 1) -
                      data.FirstZone(Level::Instrument, static_cast<std::size_t>(i));
        }
    if (copies > kLimits.zoneCopies)
        return TooBig("its presets copy " + std::to_string(copies) + " instrument zones, more than the " +
                      std::to_string(kLimits.zoneCopies) + " velmiro loads");
    // An instrument that no preset plays may exceed the limit, since the loader does not load it.
    for (std::size_t i = 0; i < instruments; ++i) {
        const std::size_t zones = data.FirstZone(Level::Instrument, i + 1) - data.FirstZone(Level::Instrument, i);
        if (played[i] && zones > kLimits.zonesPerInstrument)
            return TooBig("instrument '" + data.Name(Level::Instrument, i) + "' has " + std::to_string(zones) +
                          " zones, more than the " + std::to_string(kLimits.zonesPerInstrument) + " velmiro loads");
    }
    return {};
}

SoundFontCheck Check(const std::string& path, const OtherRiffForms& otherForms, bool whole,
                     std::shared_ptr<const SoundFontFile>* file)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Copied at once, before a later call can change errno.
        const int error = errno;
        // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist
        // either.
        const bool missing = error == ENOENT || error == ENOTDIR;
        return {missing ? SoundFontFault::Missing : SoundFontFault::Unreadable, std::strerror(error)};
    }
    if (S_ISDIR(st.st_mode))
        return {SoundFontFault::Directory, {}};
    // Tested before the file is opened, because opening a FIFO may block until something writes to
    // it.
    if (!S_ISREG(st.st_mode))
        return {SoundFontFault::NotRegularFile, {}};

    FileSource bytes(path);
    if (!bytes.Opened())
        return {SoundFontFault::Unreadable, std::strerror(errno)};
    switch (ReadRiffForm(bytes)) {
    case RiffForm::NotRiff:
        return {SoundFontFault::NotASoundFont, {}};
    case RiffForm::OtherRiff:
        // Other RIFF forms FluidSynth may read (DLS, with libinstpatch) are its own to recognise.
        return otherForms && otherForms(path) ? SoundFontCheck{} : SoundFontCheck{SoundFontFault::NotASoundFont, {}};
    case RiffForm::SoundFont:
        break;
    }
    // Without `whole`, the first twelve bytes decide, so a font that passes SoundFontProblem can
    // still fail CheckSoundFont.
    return whole ? CheckSoundFontBytes(bytes, file) : SoundFontCheck{};
}

} // namespace

SoundFontCheck CheckSoundFontBytes(ByteSource& bytes, std::shared_ptr<const SoundFontFile>* file)
{
    // Needed for callers that come here directly: SoundFontLayout::Read does not look at the RIFF
    // and form ids itself.
    if (ReadRiffForm(bytes) != RiffForm::SoundFont)
        return {SoundFontFault::NotASoundFont, {}};
    std::string damage;
    std::optional<SoundFontLayout> layout = SoundFontLayout::Read(bytes, &damage);
    if (!layout)
        return Damaged(std::move(damage));
    // The limits PresetData can apply while reading. The other two, on zone copies and zones per
    // instrument, depend on what is played and are left to CheckLoadedSize.
    PresetData::Limits limits;
    limits.presets = kLimits.presets;
    limits.instruments = kLimits.instruments;
    limits.samples = kLimits.samples;
    limits.presetZones = kLimits.presetZones;
    limits.instrumentZones = kLimits.instrumentZones;
    limits.modulatorsPerZone = kLimits.modulatorsPerZone;
    PresetData::Fault fault;
    std::shared_ptr<const PresetData> presets = PresetData::Read(bytes, *layout, limits, &fault);
    if (!presets)
        return {fault.tooBig ? SoundFontFault::TooBig : SoundFontFault::Damaged, std::move(fault.detail)};
    SoundFontCheck check = CheckLoadedSize(*presets);
    // `*file` is written for a usable font alone; otherwise the caller's pointer keeps its value.
    // The check has to run first, as `presets` is moved from here.
    if (check.Usable() && file)
        *file = std::make_shared<const SoundFontFile>(SoundFontFile{std::move(*layout), std::move(presets)});
    return check;
}

SoundFontCheck CheckSoundFont(const std::string& path, const OtherRiffForms& otherForms,
                              std::shared_ptr<const SoundFontFile>* file)
{
    return Check(path, otherForms, true, file);
}

std::string SoundFontProblem(const std::string& path, const OtherRiffForms& otherForms)
{
    return Check(path, otherForms, false, nullptr).Reason();
}

std::string SoundFontCheck::Reason() const
{
    switch (fault) {
    case SoundFontFault::None:
        return {};
    case SoundFontFault::Directory:
        return "it is a directory";
    case SoundFontFault::NotRegularFile:
        return "it is not a regular file";
    case SoundFontFault::NotASoundFont:
        return "not a SoundFont file";
    case SoundFontFault::Damaged:
        return "the file is damaged (" + detail + ")";
    case SoundFontFault::TooBig:
        return "it is too big to load (" + detail + ")";
    // The detail is the system's own error text here and needs no words around it.
    case SoundFontFault::Missing:
    case SoundFontFault::Unreadable:
        break;
    }
    return detail;
}

std::string SoundFontCheck::ReasonJapanese() const
{
    switch (fault) {
    case SoundFontFault::None:
        return {};
    case SoundFontFault::Missing:
        return "ファイルがありません。";
    case SoundFontFault::Directory:
        return "ファイルではなくフォルダーです。";
    case SoundFontFault::NotRegularFile:
        return "通常のファイルではありません。";
    case SoundFontFault::Unreadable:
        return "ファイルを読めません (" + detail + ")。";
    case SoundFontFault::NotASoundFont:
        return "サウンドフォント (SF2/SF3) のファイルではありません。";
    case SoundFontFault::TooBig:
        return "大きすぎて読み込めません (" + detail + ")。";
    case SoundFontFault::Damaged:
        break;
    }
    return "ファイルが壊れています (" + detail + ")。";
}
