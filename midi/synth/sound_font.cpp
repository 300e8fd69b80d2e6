#include "sound_font.h"

#include <fluidsynth.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::uint32_t Le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool ReadAt(std::FILE* f, std::uint64_t offset, unsigned char* buffer, std::size_t size)
{
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, size, f) == size;
}

// A chunk id as it reads, quoted; an id that is not text shows as its bytes, so garbage reads
// as garbage.
std::string Id(const unsigned char* p)
{
    bool text = true;
    for (int i = 0; i < 4; ++i)
        text = text && p[i] >= 0x20 && p[i] < 0x7F;
    if (text)
        return "'" + std::string(reinterpret_cast<const char*>(p), 4) + "'";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
    return hex;
}

bool IsId(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The chunks FluidSynth's loader insists on, checked from their headers alone: the RIFF size
// against the file's, the INFO, sdta and pdta lists in their order, each inside its parent, and
// the nine preset-data chunks with whole records. Empty when the layout holds.
std::string LayoutProblem(std::FILE* f, std::uint64_t fileSize)
{
    unsigned char head[12];
    if (!ReadAt(f, 0, head, sizeof head))
        return "cannot read its header";
    // Other forms FluidSynth reads (DLS) are its own to judge.
    if (!IsId(head + 8, "sfbk"))
        return {};
    const std::uint64_t declared = std::uint64_t(Le32(head + 4)) + 8;
    if (fileSize < declared)
        return "cut short: " + std::to_string(fileSize) + " of " + std::to_string(declared) + " bytes";
    if (fileSize > declared)
        return std::to_string(fileSize - declared) + " bytes after the end its header gives";

    std::uint64_t at = 12, sdta = 0, sdtaEnd = 0, pdta = 0, pdtaEnd = 0;
    for (const char* form : {"INFO", "sdta", "pdta"}) {
        unsigned char list[12];
        if (at + sizeof list > declared || !ReadAt(f, at, list, sizeof list))
            return std::string("no '") + form + "' list";
        if (!IsId(list, "LIST") || !IsId(list + 8, form))
            return Id(list) + " where the '" + form + "' list belongs";
        const std::uint64_t end = at + 8 + Le32(list + 4);
        if (Le32(list + 4) < 4 || end > declared)
            return std::string("the '") + form + "' list runs past the end of the file";
        if (IsId(list + 8, "sdta")) {
            sdta = at + 12;
            sdtaEnd = end;
        } else if (IsId(list + 8, "pdta")) {
            pdta = at + 12;
            pdtaEnd = end;
        }
        at = end;
    }

    // The samples: an empty list only in fonts for sample ROMs.
    if (sdtaEnd > sdta) {
        unsigned char chunk[8];
        if (sdta + sizeof chunk > sdtaEnd || !ReadAt(f, sdta, chunk, sizeof chunk))
            return "the sample data has no 'smpl' chunk";
        if (!IsId(chunk, "smpl"))
            return Id(chunk) + " where the 'smpl' chunk belongs";
        if (sdta + 8 + Le32(chunk + 4) > sdtaEnd)
            return "the 'smpl' chunk runs past the end of the sample data";
    }

    static const struct {
        const char* id;
        unsigned record;
    } kPresetData[] = {{"phdr", 38}, {"pbag", 4}, {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                       {"ibag", 4},  {"imod", 10}, {"igen", 4}, {"shdr", 46}};
    at = pdta;
    for (const auto& expected : kPresetData) {
        unsigned char chunk[8];
        if (at + sizeof chunk > pdtaEnd || !ReadAt(f, at, chunk, sizeof chunk))
            return std::string("the preset data ends before its '") + expected.id + "' chunk";
        if (!IsId(chunk, expected.id))
            return Id(chunk) + " where the '" + expected.id + "' chunk belongs";
        const std::uint32_t size = Le32(chunk + 4);
        if (at + 8 + size > pdtaEnd)
            return std::string("the '") + expected.id + "' chunk runs past the end of the preset data";
        if (size % expected.record != 0)
            return std::string("the '") + expected.id + "' chunk is not made of whole " +
                   std::to_string(expected.record) + "-byte records";
        at += 8 + size;
    }
    return {};
}

SoundFontCheck Check(const std::string& path, bool layout)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return {missing ? SoundFontFault::Missing : SoundFontFault::Unreadable, std::strerror(error)};
    }
    if (S_ISDIR(st.st_mode))
        return {SoundFontFault::Directory, {}};
    if (!S_ISREG(st.st_mode))
        return {SoundFontFault::NotRegularFile, {}};

    File f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return {SoundFontFault::Unreadable, std::strerror(errno)};
    unsigned char head[12];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head || !IsId(head, "RIFF"))
        return {SoundFontFault::NotASoundFont, {}};
    // Other RIFF forms FluidSynth may read (DLS, with libinstpatch) are its own to recognise.
    if (!IsId(head + 8, "sfbk") && !fluid_is_soundfont(path.c_str()))
        return {SoundFontFault::NotASoundFont, {}};
    if (layout) {
        std::string problem = LayoutProblem(f.get(), static_cast<std::uint64_t>(st.st_size));
        if (!problem.empty())
            return {SoundFontFault::Damaged, std::move(problem)};
    }
    return {};
}

} // namespace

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
    case SoundFontFault::Damaged:
        break;
    }
    return "ファイルが壊れています (" + detail + ")。";
}

SoundFontCheck CheckSoundFontHeader(const std::string& path) { return Check(path, false); }

SoundFontCheck CheckSoundFont(const std::string& path) { return Check(path, true); }

std::string SoundFontProblem(const std::string& path) { return CheckSoundFontHeader(path).Reason(); }

std::vector<std::string> SoundFontCandidates(const std::string& choice)
{
    std::vector<std::string> paths;
    if (!choice.empty())
        paths.push_back(choice);
    for (const char* p : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
                          "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/FluidR3_GM.sf3",
                          "/usr/share/sounds/sf2/TimGM6mb.sf2"})
        paths.emplace_back(p);
    return paths;
}

SoundFontSearch FindSoundFont(const std::string& choice)
{
    return FindSoundFont(choice, SoundFontCandidates({}));
}

SoundFontSearch FindSoundFont(const std::string& choice, const std::vector<std::string>& places)
{
    SoundFontSearch search;
    search.named = !choice.empty();
    const std::vector<std::string> paths = search.named ? std::vector<std::string>{choice} : places;
    for (const std::string& path : paths) {
        search.tried.push_back(path);
        search.checks.push_back(CheckSoundFont(path));
        if (search.checks.back().Usable()) {
            search.found = path;
            break;
        }
    }
    return search;
}
