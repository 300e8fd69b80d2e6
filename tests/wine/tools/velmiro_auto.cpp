// The test's hands and eyes inside Wine: starts Velmiro.exe, finds its windows, reads their
// texts, presses buttons, posts system commands and holds keys. It reads one command per line
// on standard input and answers each with one line of JSON on standard output, so that the
// test on the Linux side can act between steps (screenshots, X input).
//
// It also dumps the resources of an executable, read as data, for checking the templates.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- output ---------------------------------------------------------------------------------

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Quote(const std::wstring& s)
{
    return Quote(Utf8(s));
}

// A JSON object built field by field.
class Json {
public:
    Json& Raw(const char* key, const std::string& value)
    {
        m_text += (m_text.empty() ? "{" : ",") + Quote(std::string(key)) + ":" + value;
        return *this;
    }
    Json& Str(const char* key, const std::wstring& value) { return Raw(key, Quote(value)); }
    Json& Str(const char* key, const std::string& value) { return Raw(key, Quote(value)); }
    Json& Num(const char* key, long long value) { return Raw(key, std::to_string(value)); }
    Json& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
    std::string Text() const { return m_text.empty() ? "{}" : m_text + "}"; }

private:
    std::string m_text;
};

std::string RectJson(const RECT& r)
{
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "]";
}

void Reply(const std::string& line)
{
    std::string out = line + "\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

void Fail(const std::string& why)
{
    Reply(Json().Bool("ok", false).Str("error", why).Text());
}

// ---- the program under test -----------------------------------------------------------------

PROCESS_INFORMATION g_process{};
const wchar_t kAboutCaption[] = L"バージョン情報 Velmiro";

std::wstring WindowText(HWND hwnd)
{
    // The text as the system keeps it, read without a message: watching never waits for the
    // program, whatever it is doing.
    wchar_t buffer[1024] = L"";
    InternalGetWindowText(hwnd, buffer, 1024);
    return buffer;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[128] = L"";
    GetClassNameW(hwnd, name, 128);
    return name;
}

std::vector<HWND> ProgramWindows()
{
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{g_process.dwProcessId, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            if (pid == s->pid && ClassOf(hwnd) == L"#32770")
                s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

enum class Kind { Main, About, Box };

Kind KindOf(HWND hwnd)
{
    if (GetDlgItem(hwnd, 1000) != nullptr)
        return Kind::Main;
    if (WindowText(hwnd) == kAboutCaption)
        return Kind::About;
    return Kind::Box;
}

HWND Find(Kind kind, bool visibleOnly = true)
{
    for (HWND hwnd : ProgramWindows())
        if (KindOf(hwnd) == kind && (!visibleOnly || IsWindowVisible(hwnd)))
            return hwnd;
    return nullptr;
}

bool ProgramRunning()
{
    return g_process.hProcess && WaitForSingleObject(g_process.hProcess, 0) == WAIT_TIMEOUT;
}

HWND WaitFor(Kind kind, DWORD timeoutMs)
{
    ULONGLONG end = GetTickCount64() + timeoutMs;
    do {
        if (HWND hwnd = Find(kind))
            return hwnd;
        Sleep(20);
    } while (GetTickCount64() < end && ProgramRunning());
    return Find(kind);
}

HWND FocusedWindow()
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(g_process.dwThreadId, &info))
        return nullptr;
    return info.hwndFocus;
}

const char* MainState()
{
    HWND main = Find(Kind::Main, false);
    if (main == nullptr)
        return "none";
    return IsWindowVisible(main) ? "visible" : "hidden";
}

std::string Describe(HWND hwnd)
{
    RECT rect;
    GetWindowRect(hwnd, &rect);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    HWND focus = FocusedWindow();
    std::string controls = "[";
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(child, &r);
        if (controls.size() > 1)
            controls += ",";
        controls += Json()
                        .Num("id", static_cast<short>(GetDlgCtrlID(child)))
                        .Str("class", ClassOf(child))
                        .Str("text", WindowText(child))
                        .Num("style", static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)))
                        .Bool("visible", IsWindowVisible(child))
                        .Bool("focus", child == focus)
                        .Raw("rect", RectJson(r))
                        .Text();
    }
    controls += "]";
    LONG_PTR xid = reinterpret_cast<LONG_PTR>(GetPropW(hwnd, L"__wine_x11_whole_window"));
    return Json()
        .Bool("ok", true)
        .Num("hwnd", reinterpret_cast<LONG_PTR>(hwnd))
        .Num("xid", xid)
        .Str("caption", WindowText(hwnd))
        .Bool("visible", IsWindowVisible(hwnd))
        .Bool("enabled", IsWindowEnabled(hwnd))
        .Bool("topmost", (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0)
        .Num("style", static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)))
        .Num("exstyle", static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)))
        .Raw("rect", RectJson(rect))
        .Raw("work", RectJson(work))
        .Num("owner", reinterpret_cast<LONG_PTR>(GetWindow(hwnd, GW_OWNER)))
        .Str("main", MainState())
        .Raw("controls", controls)
        .Text();
}

// ---- the stand-in's log ----------------------------------------------------------------------

void Mark(const std::string& text)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"VELMIRO_FAKE_MIDI_LOG", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.1f mark ", double(now.QuadPart) * 1000.0 / double(frequency.QuadPart));
    std::string line = stamp + text + "\n";
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// ---- input ----------------------------------------------------------------------------------

void SendKeys(const std::vector<WORD>& keys, bool up)
{
    std::vector<INPUT> inputs;
    for (WORD vk : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// ---- resources ------------------------------------------------------------------------------

// Reads a DLGTEMPLATEEX field by field; sz_Or_Ord fields are 0x0000, 0xFFFF+ordinal or a string.
class Reader {
public:
    explicit Reader(const BYTE* p) : m_p(p), m_start(p) {}
    WORD Word()
    {
        WORD v;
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
    std::wstring Sz()
    {
        std::wstring s;
        for (WORD c; (c = Word()) != 0;)
            s += static_cast<wchar_t>(c);
        return s;
    }
    void AlignDword()
    {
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
    Reader r(static_cast<const BYTE*>(LockResource(LoadResource(module, res))));
    WORD version = r.Word();
    WORD signature = r.Word();
    DWORD helpId = r.Dword();
    DWORD exStyle = r.Dword();
    DWORD style = r.Dword();
    WORD count = r.Word();
    short x = r.Short(), y = r.Short(), cx = r.Short(), cy = r.Short();
    std::string menu = r.SzOrOrd();
    std::string cls = r.SzOrOrd();
    std::wstring title = r.Sz();
    std::string font;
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
    Reply(line + Quote(title));
    for (WORD i = 0; i < count; ++i) {
        r.AlignDword();
        DWORD ctlHelp = r.Dword();
        DWORD ctlEx = r.Dword();
        DWORD ctlStyle = r.Dword();
        short cxs = r.Short(), cys = r.Short(), cw = r.Short(), ch = r.Short();
        int ctlId = static_cast<int>(r.Dword());
        std::string ctlClass = r.SzOrOrd();
        std::string text = r.SzOrOrd();
        WORD extra = r.Word();
        r.Skip(extra);
        std::snprintf(line, sizeof line,
                      "control id=%d help=%lu style=%s exstyle=%s pos=%d,%d,%d,%d class=%s text=", ctlId,
                      static_cast<unsigned long>(ctlHelp), Hex(ctlStyle).c_str(), Hex(ctlEx).c_str(), cxs, cys, cw, ch,
                      ctlClass.c_str());
        Reply(line + text);
    }
}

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
        int colours = h.biClrUsed ? static_cast<int>(h.biClrUsed) : (1 << h.biBitCount);
        const BYTE* pixels = palette + 4 * colours;
        int width = h.biWidth, height = h.biHeight / 2;
        int stride = (width * h.biBitCount + 31) / 32 * 4;
        const BYTE* mask = pixels + stride * height;
        int maskStride = (width + 31) / 32 * 4;
        long nonBlack = 0, transparent = 0;
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                int index = h.biBitCount == 8 ? pixels[row * stride + col]
                                              : (pixels[row * stride + col / 2] >> ((col % 2) ? 0 : 4)) & 0xF;
                const BYTE* rgb = palette + 4 * index;
                if (rgb[0] || rgb[1] || rgb[2])
                    ++nonBlack;
                if (mask[row * maskStride + col / 8] & (0x80 >> (col % 8)))
                    ++transparent;
            }
        }
        char line[256];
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
    std::vector<BYTE> copy(size * 2);
    std::memcpy(copy.data(), LockResource(LoadResource(module, res)), size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
        char line[256];
        std::snprintf(line, sizeof line, "version file=%u.%u.%u.%u product=%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                      LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                      HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                      HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        Reply(line);
    }
    WORD* translation = nullptr;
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
    std::string text(static_cast<const char*>(LockResource(LoadResource(module, res))), SizeofResource(module, res));
    Reply("manifest " + Quote(text));
}

void DumpResources(const std::wstring& exe)
{
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        Reply("error cannot load " + Utf8(exe));
        return;
    }
    DumpDialog(module, 102);
    DumpDialog(module, 100);
    wchar_t text[256] = L"";
    int n = LoadStringW(module, 101, text, 256);
    Reply("string id=101 length=" + std::to_string(n) + " text=" + Quote(std::wstring(text)));
    DumpIcon(module, 128);
    DumpVersion(module);
    DumpManifest(module);
    FreeLibrary(module);
    Reply("end");
}

// ---- commands -------------------------------------------------------------------------------

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

unsigned long Number(const std::vector<std::string>& w, std::size_t i, unsigned long fallback)
{
    return i < w.size() ? std::strtoul(w[i].c_str(), nullptr, 0) : fallback;
}

bool ParseKind(const std::string& word, Kind& kind)
{
    if (word == "main")
        kind = Kind::Main;
    else if (word == "about")
        kind = Kind::About;
    else if (word == "box")
        kind = Kind::Box;
    else
        return false;
    return true;
}

void Run(const std::vector<std::string>& w, const std::string& rest)
{
    const std::string& cmd = w[0];
    Kind kind = Kind::Main;
    if (cmd == "launch") {
        std::wstring commandLine = L"\"" + Wide(rest) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &g_process))
            return Fail("CreateProcess failed: " + std::to_string(GetLastError()));
        Reply(Json().Bool("ok", true).Num("pid", g_process.dwProcessId).Text());
    } else if (cmd == "wait" && w.size() >= 2 && ParseKind(w[1], kind)) {
        HWND hwnd = WaitFor(kind, Number(w, 2, 10000));
        if (!hwnd)
            return Fail("no " + w[1] + " window; program running=" + (ProgramRunning() ? "yes" : "no"));
        Reply(Describe(hwnd));
    } else if (cmd == "windows") {
        // Every visible top-level window of the program, menus and boxes alike, for diagnosis.
        struct Search {
            DWORD pid;
            bool hiddenToo;
            std::string list;
        } search{g_process.dwProcessId, w.size() > 1 && w[1] == "all", "["};
        EnumWindows(
            [](HWND hwnd, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD pid = 0;
                GetWindowThreadProcessId(hwnd, &pid);
                if (pid != s->pid || (!s->hiddenToo && !IsWindowVisible(hwnd)))
                    return TRUE;
                if (s->list.size() > 1)
                    s->list += ",";
                RECT r;
                GetWindowRect(hwnd, &r);
                s->list += Json()
                               .Num("hwnd", reinterpret_cast<LONG_PTR>(hwnd))
                               .Str("class", ClassOf(hwnd))
                               .Str("caption", WindowText(hwnd))
                               .Bool("visible", IsWindowVisible(hwnd))
                               .Num("style", static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)))
                               .Raw("rect", RectJson(r))
                               .Text();
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        Reply(Json().Bool("ok", true).Raw("windows", search.list + "]").Text());
    } else if (cmd == "absent" && w.size() >= 2 && ParseKind(w[1], kind)) {
        // No such window for the whole period: checks that something does not appear.
        ULONGLONG end = GetTickCount64() + Number(w, 2, 500);
        do {
            if (HWND hwnd = Find(kind))
                return Fail("unexpected window: " + Describe(hwnd));
            Sleep(20);
        } while (GetTickCount64() < end);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "gone" && w.size() >= 2) {
        // The given window has been hidden or destroyed.
        HWND hwnd = reinterpret_cast<HWND>(static_cast<LONG_PTR>(std::strtoll(w[1].c_str(), nullptr, 0)));
        ULONGLONG end = GetTickCount64() + Number(w, 2, 10000);
        while (IsWindow(hwnd) && IsWindowVisible(hwnd) && GetTickCount64() < end)
            Sleep(10);
        if (IsWindow(hwnd) && IsWindowVisible(hwnd))
            return Fail("the window is still shown");
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "click" && w.size() >= 3 && ParseKind(w[1], kind)) {
        HWND hwnd = Find(kind);
        HWND control = hwnd ? GetDlgItem(hwnd, static_cast<int>(Number(w, 2, 0))) : nullptr;
        if (!control)
            return Fail("no control " + w[2] + " in " + w[1]);
        PostMessageW(control, BM_CLICK, 0, 0);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "syscommand" && w.size() >= 3 && ParseKind(w[1], kind)) {
        HWND hwnd = Find(kind);
        if (!hwnd)
            return Fail("no " + w[1] + " window");
        PostMessageW(hwnd, WM_SYSCOMMAND, Number(w, 2, 0), 0);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "keydown" || cmd == "keyup" || cmd == "key") {
        std::vector<WORD> keys;
        for (std::size_t i = 1; i < w.size(); ++i)
            keys.push_back(static_cast<WORD>(Number(w, i, 0)));
        if (cmd != "keyup")
            SendKeys(keys, false);
        if (cmd == "key") {
            Sleep(30);
            SendKeys(keys, true);
        }
        if (cmd == "keyup")
            SendKeys(keys, true);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "mark") {
        // A line in the stand-in's log, on the same clock, so the test can cut the log at it.
        Mark(rest);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "sleep") {
        Sleep(Number(w, 1, 0));
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "exit") {
        DWORD timeout = Number(w, 1, 10000);
        if (!g_process.hProcess || WaitForSingleObject(g_process.hProcess, timeout) != WAIT_OBJECT_0)
            return Fail("the program is still running");
        DWORD code = 0;
        GetExitCodeProcess(g_process.hProcess, &code);
        Reply(Json().Bool("ok", true).Num("code", code).Text());
    } else if (cmd == "kill") {
        if (ProgramRunning())
            TerminateProcess(g_process.hProcess, 99);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "resources") {
        DumpResources(Wide(rest));
    } else {
        Fail("unknown command: " + cmd);
    }
}

} // namespace

int main()
{
    // Lines arrive one at a time through a pipe; read byte by byte so nothing is held back.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    for (;;) {
        char c;
        DWORD got = 0;
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0)
            break;
        if (c == '\r')
            continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        std::vector<std::string> words = Split(line);
        if (!words.empty()) {
            std::size_t restStart = line.find(words[0]) + words[0].size();
            std::string rest = restStart < line.size() ? line.substr(line.find_first_not_of(' ', restStart)) : "";
            Run(words, rest);
        }
        line.clear();
    }
    // The test has gone: leave nothing running behind it.
    if (ProgramRunning())
        TerminateProcess(g_process.hProcess, 99);
    return 0;
}
