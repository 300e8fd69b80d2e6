// The test's hands and eyes inside Wine: starts Velmiro.exe, finds its windows, reads their
// texts, presses buttons, posts system commands and other messages, taps and holds keys, and
// minimises and restores. It reads one command per line on standard input and answers each with
// one line of JSON on standard output, so that the test on the Linux side can act between steps
// (screenshots, X input).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "append_line.h"
#include "json_lines.h"

namespace {

// The four edges in the order left, top, right, bottom, not a width and a height: [10,20,110,70]
// is 100 wide and 50 high.
std::string RectJson(const RECT& r)
{
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "]";
}

// Returns nothing so that Run can write "return Fail(...)": the failed command ends there with
// this as its one reply.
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
    // A text longer than 1023 characters is cut to fit the buffer.
    InternalGetWindowText(hwnd, buffer, 1024);
    return buffer;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[128] = L"";
    GetClassNameW(hwnd, name, 128);
    return name;
}

// The dialogs of the launched process, hidden ones included, in the order EnumWindows gives them.
// "#32770" is the system's class for dialogs and message boxes, so menus and other helper windows
// drop out here.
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

// The order of the tests matters: control 1000 marks the main window whatever its caption says,
// then the exact caption marks the About box. A dialog that passes neither test counts as a box,
// so a new kind of dialog would be reported as Box until it gets a test here.
Kind KindOf(HWND hwnd)
{
    if (GetDlgItem(hwnd, 1000) != nullptr)
        return Kind::Main;
    if (WindowText(hwnd) == kAboutCaption)
        return Kind::About;
    return Kind::Box;
}

// The first window of the kind, or null. Nothing is remembered between calls, so a window that was
// closed and made again is found under its new handle.
HWND Find(Kind kind, bool visibleOnly = true)
{
    for (HWND hwnd : ProgramWindows())
        if (KindOf(hwnd) == kind && (!visibleOnly || IsWindowVisible(hwnd)))
            return hwnd;
    return nullptr;
}

// A wait of zero milliseconds only asks: WAIT_TIMEOUT means the process has not ended. Before the
// first launch the handle is null and the answer is false.
bool ProgramRunning()
{
    return g_process.hProcess && WaitForSingleObject(g_process.hProcess, 0) == WAIT_TIMEOUT;
}

// Looks at least once, even with a timeout of 0, and gives up early when the program has ended.
HWND WaitFor(Kind kind, DWORD timeoutMs)
{
    ULONGLONG end = GetTickCount64() + timeoutMs;
    do {
        if (HWND hwnd = Find(kind))
            return hwnd;
        Sleep(20);
    } while (GetTickCount64() < end && ProgramRunning());
    // One more look, for a window that came up during the last sleep.
    return Find(kind);
}

// GetFocus would tell only about this process's own thread, so the focus is read from the
// program's first thread, the one CreateProcessW returned. Null when that thread has no focused
// window or cannot be asked.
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

// A snapshot of one window and its direct children as a reply. The window's and the controls'
// rectangles are in screen coordinates, while the client rectangle starts at 0,0 and so gives just
// a size. The focus is read once, before the loop, so that at most one control can be marked with
// it.
std::string Describe(HWND hwnd)
{
    RECT rect;
    GetWindowRect(hwnd, &rect);
    RECT client;
    GetClientRect(hwnd, &client);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    HWND focus = FocusedWindow();
    std::string controls = "[";
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(child, &r);
        if (controls.size() > 1)
            controls += ",";
        // Dialog templates keep control ids in 16 bits. The cast to short turns 65535 back into
        // -1, the usual id of static controls; ids above 32767 come out negative in the same way.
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
    // Wine's X11 driver keeps the id of the X window behind this one in a property. Where the
    // property is not set, GetPropW returns null and xid is 0.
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
        .Raw("client", RectJson(client))
        .Bool("iconic", IsIconic(hwnd))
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
    AppendLine(path, line.data(), static_cast<DWORD>(line.size()));
}

// ---- input ----------------------------------------------------------------------------------

INPUT KeyInput(WORD vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    // The virtual key decides which key is meant, as KEYEVENTF_SCANCODE is not set; the scan code
    // goes along as it would from a real keyboard.
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

// All keys go in one SendInput call, so no other input gets between them. They reach whatever
// window has the keyboard focus, not the program in particular.
void SendKeys(const std::vector<WORD>& keys, bool up)
{
    std::vector<INPUT> inputs;
    for (WORD vk : keys)
        inputs.push_back(KeyInput(vk, up));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// For the keys 0x31 and 0x32 the four events are 0x31 down, 0x32 down, 0x31 up, 0x32 up.
void SendKeyTaps(const std::vector<WORD>& keys)
{
    std::vector<INPUT> inputs;
    for (bool up : {false, true})
        for (WORD vk : keys)
            inputs.push_back(KeyInput(vk, up));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// ---- commands -------------------------------------------------------------------------------

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    // Several spaces in a row count as one separator, and spaces at either end make no empty word.
    // A tab is part of a word.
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

// The fallback stands in only for a word that is not there; a word that is no number gives 0. Base
// 0 accepts both forms, so 0xF060 and 61536 are the same command value.
unsigned long Number(const std::vector<std::string>& w, std::size_t i, unsigned long fallback)
{
    return i < w.size() ? std::strtoul(w[i].c_str(), nullptr, 0) : fallback;
}

// False for an unknown word, with kind left as it was. Run tests this in its conditions, so "wait
// foo" matches no branch and is answered as an unknown command.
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

// Carries out one command; w must hold at least the command word. Each branch replies exactly
// once, with ok or through Fail, and a new branch must do the same, or the test would read the
// wrong reply for its next command. Too few words or an unknown window kind end in the last
// branch. rest is the text after the command word with its inner spaces kept, which launch and
// mark need.
void Run(const std::vector<std::string>& w, const std::string& rest)
{
    const std::string& cmd = w[0];
    Kind kind = Kind::Main;
    if (cmd == "launch") {
        // The whole rest of the line is the program's path, quoted so that a folder name with
        // spaces stays in one piece; arguments cannot be given this way. CreateProcessW may write
        // into the command line, hence the string of its own.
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
                // Unlike ProgramWindows there is no test of the class here, so menus are listed
                // too. "windows all" adds the hidden ones.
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
            // Only a visible window counts. The search goes on for the full period even if the
            // program ends meanwhile, and then succeeds.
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
        // Posted, not sent: a click that opens a modal box would otherwise hold this process until
        // the box is closed, and the test could not act on it.
        PostMessageW(control, BM_CLICK, 0, 0);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "syscommand" && w.size() >= 3 && ParseKind(w[1], kind)) {
        HWND hwnd = Find(kind);
        if (!hwnd)
            return Fail("no " + w[1] + " window");
        PostMessageW(hwnd, WM_SYSCOMMAND, Number(w, 2, 0), 0);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "post" && w.size() >= 3 && ParseKind(w[1], kind)) {
        // A window message, to a hidden window too. (Sent across processes, WM_GETICON and
        // WM_QUERYDRAGICON answer 0 under Wine; the stand-in asks those from inside.)
        HWND hwnd = Find(kind, false);
        if (!hwnd)
            return Fail("no " + w[1] + " window");
        // Missing parameters are 0: "post main 0x10" posts WM_CLOSE with both parameters 0.
        PostMessageW(hwnd, static_cast<UINT>(Number(w, 2, 0)), Number(w, 3, 0), static_cast<LPARAM>(Number(w, 4, 0)));
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "command" && w.size() >= 3 && ParseKind(w[1], kind)) {
        // BN_CLICKED from a control, posted as the control would send it, whatever state the
        // window is in.
        HWND hwnd = Find(kind, false);
        int id = static_cast<int>(Number(w, 2, 0));
        HWND control = hwnd ? GetDlgItem(hwnd, id) : nullptr;
        if (!control)
            return Fail("no control " + w[2] + " in " + w[1]);
        // The message goes straight to the dialog and not through the button, so it arrives even
        // where the button is disabled or hidden.
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "show" && w.size() >= 3 && ParseKind(w[1], kind)) {
        HWND hwnd = Find(kind, false);
        if (!hwnd)
            return Fail("no " + w[1] + " window");
        // Takes the SW_ values as numbers, such as 6 to minimise and 9 to restore. The Async form
        // does not wait for the program's thread to handle the change.
        ShowWindowAsync(hwnd, static_cast<int>(Number(w, 2, SW_SHOW)));
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "redraw" && w.size() >= 2 && ParseKind(w[1], kind)) {
        // Invalidates the whole window; the program paints it from its own loop.
        HWND hwnd = Find(kind, false);
        if (!hwnd)
            return Fail("no " + w[1] + " window");
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "tap") {
        // Every key down, then every key up, in one input call: no moment in which a poll could
        // find a key down, only the record that it was pressed.
        std::vector<WORD> keys;
        for (std::size_t i = 1; i < w.size(); ++i)
            keys.push_back(static_cast<WORD>(Number(w, i, 0)));
        SendKeyTaps(keys);
        Reply(Json().Bool("ok", true).Text());
    } else if (cmd == "keydown" || cmd == "keyup" || cmd == "key") {
        std::vector<WORD> keys;
        for (std::size_t i = 1; i < w.size(); ++i)
            keys.push_back(static_cast<WORD>(Number(w, i, 0)));
        // keydown leaves the keys held until a keyup names them; key holds them for 30 ms, so
        // that, unlike with tap, there is a time in which they are down.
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
        // The code is read only after the wait has succeeded; for a running process it would be
        // STILL_ACTIVE, 259.
        DWORD code = 0;
        GetExitCodeProcess(g_process.hProcess, &code);
        Reply(Json().Bool("ok", true).Num("code", code).Text());
    } else if (cmd == "kill") {
        // The program then ends with code 99, which a later exit command reports. With no program
        // running the command still answers ok.
        if (ProgramRunning())
            TerminateProcess(g_process.hProcess, 99);
        Reply(Json().Bool("ok", true).Text());
    } else {
        Fail("unknown command: " + cmd);
    }
}

} // namespace

// Commands run one after the other on this thread, and the next one is read only when Run has
// returned, so replies come in the order of the commands.
int main()
{
    // Lines arrive one at a time through a pipe; read byte by byte so nothing is held back.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    for (;;) {
        char c;
        DWORD got = 0;
        // The read fails or brings nothing once the other end of the pipe is closed. A last line
        // without its newline is not run.
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0)
            break;
        // Lines may end in CR LF as well: the CR would otherwise stick to the last word, and
        // "kill" would not be recognised.
        if (c == '\r')
            continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        std::vector<std::string> words = Split(line);
        // A blank line is passed over without a reply.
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
