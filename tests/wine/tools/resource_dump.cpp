// Reads Velmiro.exe's resources as data, without running it, and prints them one line each for
// the resources scenario: both dialog templates control by control, string 101, every icon image
// with its pixels counted, the version record, the manifest, and the languages the resources are
// stored in. The last line is "end".
//
//     velmiro-resources.exe PATH-TO-EXE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "json_lines.h"

namespace {

// Reads a DLGTEMPLATEEX field by field; sz_Or_Ord fields are 0x0000, 0xFFFF+ordinal or a string.
class Reader {
public:
    // The start is kept beside the moving position because alignment is counted from the beginning
    // of the template.
    explicit Reader(const BYTE* p) : m_p(p), m_start(p) {}
    WORD Word()
    {
        WORD v;
        // Copied bytewise, as a field may lie at an address not aligned for its type.
        std::memcpy(&v, m_p, 2);
        m_p += 2;
        return v;
    }
    DWORD Dword()
    {
        DWORD v;
        std::memcpy(&v, m_p, 4);
        m_p += 4;
        return v;
    }
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte() { return *m_p++; }
    // Peeks at the first word without consuming it. 0xFFFF followed by 0x0080 gives "#128";
    // anything else is left for Sz to read from its first character, so 0x0000 comes out as a
    // quoted empty string.
    std::string SzOrOrd()
    {
        WORD first;
        std::memcpy(&first, m_p, 2);
        if (first == 0xFFFF) {
            m_p += 2;
            return "#" + std::to_string(Word());
        }
        return Quote(Sz());
    }
    // Consumes the terminating zero too, which leaves the position on the next field.
    std::wstring Sz()
    {
        std::wstring s;
        for (WORD c; (c = Word()) != 0;)
            s += static_cast<wchar_t>(c);
        return s;
    }
    void AlignDword()
    {
        // Offset 30 moves on to 32, while 32 stays where it is.
        while ((m_p - m_start) % 4)
            ++m_p;
    }
    void Skip(std::size_t n) { m_p += n; }

private:
    const BYTE* m_p;
    const BYTE* m_start;
};

std::string Hex(DWORD v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(v));
    return buf;
}

// One line per dialog and per control, in template order.
void DumpDialog(HMODULE module, WORD id)
{
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
    if (!res) {
        Reply(Json().Str("dialog", std::to_string(id)).Bool("missing", true).Text());
        return;
    }
    // The pointer leads into the loaded module and is not freed here; it is good only until
    // DumpResources calls FreeLibrary.
    Reader r(static_cast<const BYTE*>(LockResource(LoadResource(module, res))));
    WORD version = r.Word();
    WORD signature = r.Word();
    DWORD helpId = r.Dword();
    DWORD exStyle = r.Dword();
    DWORD style = r.Dword();
    WORD count = r.Word();
    // Separate declarators are evaluated from left to right, which keeps these reads in template
    // order. As arguments of one call they would have no fixed order.
    short x = r.Short(), y = r.Short(), cx = r.Short(), cy = r.Short();
    std::string menu = r.SzOrOrd();
    std::string cls = r.SzOrOrd();
    std::wstring title = r.Sz();
    std::string font;
    // These reads also move the position past the font fields. The first control is found from
    // where the face name ends, so the fields cannot be left unread when present.
    if (style & (DS_SETFONT | DS_SHELLFONT)) {
        WORD points = r.Word();
        WORD weight = r.Word();
        BYTE italic = r.Byte();
        BYTE charset = r.Byte();
        std::wstring face = r.Sz();
        font = std::to_string(points) + "," + std::to_string(weight) + "," + std::to_string(italic) + "," +
               std::to_string(charset) + "," + Utf8(face);
    }
    char line[1024];
    std::snprintf(line, sizeof line,
                  "dialog id=%u ex=%d help=%lu style=%s exstyle=%s pos=%d,%d,%d,%d menu=%s class=%s font=%s "
                  "items=%u caption=",
                  id, version == 1 && signature == 0xFFFF, static_cast<unsigned long>(helpId), Hex(style).c_str(),
                  Hex(exStyle).c_str(), x, y, cx, cy, menu.c_str(), cls.c_str(), font.c_str(), count);
    // The caption is appended outside the fixed buffer, so its length does not count against the
    // 1024 bytes.
    Reply(line + Quote(title));
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a four-byte boundary, but the strings and extra data before it
        // can end anywhere.
        r.AlignDword();
        DWORD ctlHelp = r.Dword();
        DWORD ctlEx = r.Dword();
        DWORD ctlStyle = r.Dword();
        short cxs = r.Short(), cys = r.Short(), cw = r.Short(), ch = r.Short();
        // The extended template stores the id in 32 bits; as an int, 0xFFFFFFFF prints as -1.
        int ctlId = static_cast<int>(r.Dword());
        std::string ctlClass = r.SzOrOrd();
        std::string text = r.SzOrOrd();
        // The count is in bytes and covers the creation data that follows it. Skipping that data
        // leads to the next control.
        WORD extra = r.Word();
        r.Skip(extra);
        std::snprintf(line, sizeof line,
                      "control id=%d help=%lu style=%s exstyle=%s pos=%d,%d,%d,%d class=%s text=", ctlId,
                      static_cast<unsigned long>(ctlHelp), Hex(ctlStyle).c_str(), Hex(ctlEx).c_str(), cxs, cys, cw, ch,
                      ctlClass.c_str());
        Reply(line + text);
    }
}

// Goes from the icon group to each image it lists and counts pixels from the stored bits, without
// creating an icon. The counting expects a palette image of 4 or 8 bits per pixel.
void DumpIcon(HMODULE module, WORD id)
{
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14));
    if (!res) {
        Reply("icon missing");
        return;
    }
    const BYTE* group = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    WORD count;
    std::memcpy(&count, group + 4, 2);
    // The group has a 6-byte header, with the count at offset 4, and then entries of 14 bytes. The
    // third entry (i = 2) therefore starts at 6 + 28 = 34.
    for (WORD i = 0; i < count; ++i) {
        const BYTE* e = group + 6 + 14 * i; // GRPICONDIRENTRY
        WORD bits, imageId;
        std::memcpy(&bits, e + 6, 2);
        std::memcpy(&imageId, e + 12, 2);
        // Every pixel's colour through the palette, and the transparency mask.
        HRSRC imageRes = FindResourceW(module, MAKEINTRESOURCEW(imageId), MAKEINTRESOURCEW(3));
        const BYTE* image = static_cast<const BYTE*>(LockResource(LoadResource(module, imageRes)));
        BITMAPINFOHEADER h;
        std::memcpy(&h, image, sizeof h);
        const BYTE* palette = image + h.biSize;
        // A zero biClrUsed means the full palette for the depth: 16 colours at 4 bits, 256 at 8.
        // The pixels follow the palette directly, so a wrong count would shift everything after
        // it.
        int colours = h.biClrUsed ? static_cast<int>(h.biClrUsed) : (1 << h.biBitCount);
        const BYTE* pixels = palette + 4 * colours;
        // The stored height covers the colour rows and the mask rows together: 64 means an icon 32
        // pixels high.
        int width = h.biWidth, height = h.biHeight / 2;
        // Rows are padded to whole 32-bit units. At 4 bits, 32 pixels take 128 bits, and (128 +
        // 31) / 32 * 4 gives 16 bytes. The mask has one bit per pixel and is padded likewise: 48
        // pixels take 8 bytes.
        int stride = (width * h.biBitCount + 31) / 32 * 4;
        const BYTE* mask = pixels + stride * height;
        int maskStride = (width + 31) / 32 * 4;
        long nonBlack = 0, transparent = 0;
        // Only totals are kept, so it does not matter that the bitmap may store its bottom row
        // first.
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                // At 4 bits a byte holds two pixels, the left one in the high half: 0xA3 gives
                // index 10 for an even column and 3 for the odd one after it.
                int index = h.biBitCount == 8 ? pixels[row * stride + col]
                                              : (pixels[row * stride + col / 2] >> ((col % 2) ? 0 : 4)) & 0xF;
                const BYTE* rgb = palette + 4 * index;
                if (rgb[0] || rgb[1] || rgb[2])
                    ++nonBlack;
                // The leftmost pixel is the highest bit, so column 10 tests 0x20 in the row's
                // second byte.
                if (mask[row * maskStride + col / 8] & (0x80 >> (col % 8)))
                    ++transparent;
            }
        }
        char line[256];
        // Size, colours and bits come from the group entry, the two counts from the image itself.
        // A colour count of 0 in the entry prints as 256, which one byte cannot hold.
        std::snprintf(line, sizeof line, "icon size=%dx%d colours=%u bits=%u nonblack=%ld transparent=%ld", e[0], e[1],
                      e[2] ? e[2] : 256u, bits, nonBlack, transparent);
        Reply(line);
    }
}

void DumpVersion(HMODULE module)
{
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    if (!res) {
        Reply("version missing");
        return;
    }
    DWORD size = SizeofResource(module, res);
    // The queries below work on this writable copy, whose second half stays zero. They return
    // pointers rather than copies of the values, so the buffer must live until the last value is
    // printed.
    std::vector<BYTE> copy(size * 2);
    std::memcpy(copy.data(), LockResource(LoadResource(module, res)), size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
        char line[256];
        // Each DWORD packs two parts, the high word first: 0x00010002 prints as 1.2.
        std::snprintf(line, sizeof line, "version file=%u.%u.%u.%u product=%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                      LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                      HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                      HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        Reply(line);
    }
    WORD* translation = nullptr;
    // A translation is two WORDs, language and code page, hence the four bytes. Only the first
    // pair is used, and it names the string block: 0x0411 with 1200 gives
    // \StringFileInfo\041104b0\.
    if (VerQueryValueW(copy.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= 4) {
        char line[128];
        std::snprintf(line, sizeof line, "version translation=0x%04X,%u", translation[0], translation[1]);
        Reply(line);
        wchar_t block[64];
        std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
        for (const wchar_t* field : {L"InternalName", L"OriginalFilename", L"FileVersion", L"ProductVersion"}) {
            wchar_t* value = nullptr;
            std::wstring path = std::wstring(block) + field;
            if (VerQueryValueW(copy.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) && value)
                Reply("version " + Utf8(field) + "=" + Quote(std::wstring(value)));
            else
                Reply("version " + Utf8(field) + " missing");
        }
    }
}

void DumpManifest(HMODULE module)
{
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (!res) {
        Reply("manifest missing");
        return;
    }
    // The resource's size sets the length, as the data need not end in a zero. Quote escapes line
    // breaks, so the whole manifest stays on one line.
    std::string text(static_cast<const char*>(LockResource(LoadResource(module, res))), SizeofResource(module, res));
    Reply("manifest " + Quote(text));
}

// The languages a resource is stored in, e.g. "language dialog 102 0x0411".
void DumpLanguages(HMODULE module, const char* kind, WORD type, WORD id)
{
    std::string line = std::string("language ") + kind + " " + std::to_string(id);
    // The callback has to be a plain function and cannot capture, so the line's address travels
    // through the last parameter. The enumeration finishes before the call returns, while the
    // string is still alive. If nothing is found, the line ends after the id.
    EnumResourceLanguagesW(
        module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id),
        [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) -> BOOL {
            char hex[16];
            std::snprintf(hex, sizeof hex, " 0x%04X", language);
            *reinterpret_cast<std::string*>(param) += hex;
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&line));
    Reply(line);
}

void DumpResources(const std::wstring& exe)
{
    // Loading as a data file runs no entry point and binds no imports. A failed load ends with the
    // error line and no "end".
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        Reply("error cannot load " + Utf8(exe));
        return;
    }
    DumpDialog(module, 102);
    DumpDialog(module, 100);
    wchar_t text[256] = L"";
    // A missing string gives length 0 and leaves the text empty.
    int n = LoadStringW(module, 101, text, 256);
    Reply("string id=101 length=" + std::to_string(n) + " text=" + Quote(std::wstring(text)));
    DumpIcon(module, 128);
    DumpVersion(module);
    DumpManifest(module);
    DumpLanguages(module, "dialog", 5, 102);
    DumpLanguages(module, "dialog", 5, 100);
    // Blocks are numbered from 1: 101 / 16 is 6, so block 7 holds strings 96 to 111.
    DumpLanguages(module, "strings", 6, 101 / 16 + 1); // the block of 16 strings that holds 101
    DumpLanguages(module, "icon", 14, 128);
    DumpLanguages(module, "version", 16, 1);
    FreeLibrary(module);
    Reply("end");
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        Reply("usage: velmiro-resources.exe PATH-TO-EXE");
        return 2;
    }
    // A file that cannot be loaded is reported in the output only; the exit code is still 0.
    DumpResources(argv[1]);
    return 0;
}
