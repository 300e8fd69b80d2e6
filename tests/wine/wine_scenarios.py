#!/usr/bin/env python3
"""Velmiro.exe end to end under Wine in Xvfb.

The real executable runs in a fresh 64-bit Wine prefix with a stand-in winmm.dll beside it,
which answers the MIDI calls with scripted results and logs every call. The automation program
(velmiro-auto.exe) starts the executable, reads its windows and drives it, one command per
line; this script sends the commands, reads the stand-in's log and checks both.

    wine_scenarios.py setup    start Xvfb and a persistent wineserver, boot a fresh prefix
    wine_scenarios.py run NAME run one scenario in that prefix
    wine_scenarios.py cleanup  stop what setup started, remove the prefix

Every process started here is stopped by its own id; each command waits with a timeout.
"""

import argparse
import json
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

# ---- the expected program ------------------------------------------------------------------

OPEN_FAILED_BOX = ("MDCT07000001 Midiデバイスのオープンに失敗しました。"
                   "連続して発生する場合は、ＰＣを再起動してください。")
CLOSE_FAILED_BOX = "MDCT07000002 Midiデバイスのクローズに失敗しました。"
ALLOCATED_DETAIL = "指定されたリソースは既に割り当てられています。"

MIXER_SETUP = [0x007F0BB9, 0x007F2BB9, 0x007F07B9, 0x007F27B9]

MAIN_CONTROLS = [  # id, text, in template order
    (1, "OK"), (-1, "力士Ａ"), (-1, "力士Ｂ"),
    (1000, "大 KEY=1"), (1001, "中 KEY=2"), (1002, "小 KEY=3"),
    (1003, "大 KEY=0"), (1004, "中 KEY=9"), (1005, "小 KEY=8"),
]
BUTTON_STRIKES = {  # button id: (pan, velocity)
    1000: (0, 127), 1001: (0, 95), 1002: (0, 64),
    1003: (127, 127), 1004: (127, 95), 1005: (127, 64),
}
ABOUT_CAPTION = "バージョン情報 Velmiro"
ABOUT_MENU_TEXT = "バージョン情報 Velmiro(&A)..."

VK = {"enter": 0x0D, "escape": 0x1B, "space": 0x20, "alt": 0x12, "up": 0x26, "f1": 0x70, "f4": 0x73,
      "1": 0x31, "2": 0x32, "3": 0x33, "5": 0x35, "0": 0x30, "9": 0x39, "8": 0x38, "numpad1": 0x61}
SC_CLOSE = 0xF060

# Extended templates, dumped from the executable by the automation program. Styles are the
# sums of the named flags (WS_CHILD 0x40000000, WS_VISIBLE 0x10000000, WS_TABSTOP 0x10000,
# WS_GROUP 0x20000, BS_DEFPUSHBUTTON 1, BS_GROUPBOX 7, SS_ICON 3, SS_NOPREFIX 0x80; WS_POPUP
# 0x80000000, WS_CAPTION 0xC00000, WS_SYSMENU 0x80000, DS_MODALFRAME 0x80, DS_SETFONT 0x40,
# DS_FIXEDSYS 8; WS_EX_APPWINDOW 0x40000). #128 is the Button class, #130 Static.
EXPECTED_TEMPLATES = """
dialog id=102 ex=1 help=0 style=0x90C800C0 exstyle=0x00040000 pos=0,0,318,211 menu="" class="" font=9,0,0,1,MS UI Gothic items=9 caption="Velmiro"
control id=1 help=0 style=0x50010001 exstyle=0x00000000 pos=113,174,95,30 class=#128 text="OK"
control id=-1 help=0 style=0x50000007 exstyle=0x00000000 pos=7,18,144,139 class=#128 text="力士Ａ"
control id=-1 help=0 style=0x50000007 exstyle=0x00000000 pos=167,17,144,139 class=#128 text="力士Ｂ"
control id=1000 help=0 style=0x50010000 exstyle=0x00000000 pos=18,39,109,30 class=#128 text="大 KEY=1"
control id=1001 help=0 style=0x50010000 exstyle=0x00000000 pos=19,80,109,30 class=#128 text="中 KEY=2"
control id=1002 help=0 style=0x50010000 exstyle=0x00000000 pos=19,123,109,30 class=#128 text="小 KEY=3"
control id=1003 help=0 style=0x50010000 exstyle=0x00000000 pos=185,37,109,30 class=#128 text="大 KEY=0"
control id=1004 help=0 style=0x50010000 exstyle=0x00000000 pos=186,78,109,30 class=#128 text="中 KEY=9"
control id=1005 help=0 style=0x50010000 exstyle=0x00000000 pos=186,121,109,30 class=#128 text="小 KEY=8"
dialog id=100 ex=1 help=0 style=0x80C800C8 exstyle=0x00000000 pos=0,0,170,62 menu="" class="" font=9,0,0,1,MS UI Gothic items=4 caption="バージョン情報 Velmiro"
control id=-1 help=0 style=0x50000003 exstyle=0x00000000 pos=14,14,21,20 class=#130 text=#128
control id=-1 help=0 style=0x50020080 exstyle=0x00000000 pos=42,14,114,8 class=#130 text="Velmiro, Version 1.0"
control id=-1 help=0 style=0x50020000 exstyle=0x00000000 pos=42,26,114,8 class=#130 text=COPYRIGHT
control id=1 help=0 style=0x50030001 exstyle=0x00000000 pos=113,41,50,14 class=#128 text="OK"
""".strip().splitlines()

VL_GOTHIC = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf"

ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "comctl32.dll", "ole32.dll", "winmm.dll", "msvcrt.dll"}
WINMM_IMPORTS = {"midiOutGetNumDevs", "midiOutOpen", "midiOutShortMsg", "midiOutReset", "midiOutClose"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- environment ---------------------------------------------------------------------------

def find_tool(names, extra_paths=()):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    for path in extra_paths:
        if os.access(path, os.X_OK):
            return path
    return None


class Env:
    def __init__(self, args):
        self.exe = os.path.abspath(args.exe)
        self.tools = os.path.abspath(args.tools)
        self.state_dir = os.path.abspath(args.state)
        self.artifacts = os.path.abspath(args.artifacts)
        self.prefix = os.path.join(self.state_dir, "prefix")
        self.state_file = os.path.join(self.state_dir, "state.json")
        self.wine = find_tool(["wine64"], ["/usr/lib/wine/wine64"]) or find_tool(["wine"])
        self.wineserver = find_tool(["wineserver"], ["/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"])
        self.state = {}
        if os.path.exists(self.state_file):
            with open(self.state_file) as f:
                self.state = json.load(f)

    def save(self):
        os.makedirs(self.state_dir, exist_ok=True)
        with open(self.state_file, "w") as f:
            json.dump(self.state, f)

    @property
    def run_dir(self):
        return os.path.join(self.prefix, "drive_c", "velmiro")

    def wine_env(self, overrides="mscoree,mshtml="):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.state.get("display", ""),
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # Keeps Japanese captions intact on the way through the command line.
            "LC_ALL": "C.UTF-8",
            # Gecko and Mono are not installed: without this, boot would offer to download them.
            "WINEDLLOVERRIDES": overrides,
        })
        return env


def process_alive(pid, name):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return name.encode() in f.read()
    except OSError:
        return False


def stop_process(pid, name, grace=5.0):
    if not pid or not process_alive(pid, name):
        return
    os.kill(pid, signal.SIGTERM)
    end = time.time() + grace
    while time.time() < end and process_alive(pid, name):
        time.sleep(0.1)
    if process_alive(pid, name):
        os.kill(pid, signal.SIGKILL)


def run_checked(cmd, env, timeout, what, log_path):
    # Output goes to a file, not a pipe: Wine's service processes inherit it and outlive the
    # command, so a pipe would never reach its end.
    with open(log_path, "wb") as log:
        try:
            result = subprocess.run(cmd, env=env, timeout=timeout, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what} did not finish within {timeout} s (see {log_path})")
    if result.returncode != 0:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            raise Failure(f"{what} failed ({result.returncode}):\n{log.read()}")


def stop_all(env):
    """Stops the wineserver and Xvfb of the last setup, by their recorded ids."""
    state = env.state
    if env.wineserver and os.path.isdir(env.prefix) and state.get("wineserver_pid"):
        try:
            subprocess.run([env.wineserver, "-k"], env=env.wine_env(), timeout=15,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass
    stop_process(state.get("wineserver_pid"), "wineserver")
    stop_process(state.get("xvfb_pid"), "Xvfb")


def start_xvfb(env):
    """Xvfb on a free display away from the low numbers that other test runs tend to assume.
    Xvfb reports the display once it accepts connections."""
    first = 300 + os.getpid() % 500
    for number in list(range(first, 900)) + list(range(300, first)):
        if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        read_fd, write_fd = os.pipe()
        with open(os.path.join(env.state_dir, "xvfb.log"), "wb") as log:
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"], pass_fds=(write_fd,),
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(write_fd)
        env.state["xvfb_pid"] = xvfb.pid
        env.save()
        reported = b""
        end = time.time() + 20
        while time.time() < end and not reported.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:  # it exited: the display was taken after all
                break
            reported += chunk
        os.close(read_fd)
        if reported.strip() == str(number).encode():
            env.state["display"] = f":{number}"
            env.save()
            return
        stop_process(xvfb.pid, "Xvfb")
        xvfb.wait(timeout=5)
    raise Failure("Xvfb did not start on any free display")


def setup(env):
    missing = [path for path in (env.exe, os.path.join(env.tools, "winmm.dll"),
                                 os.path.join(env.tools, "velmiro-auto.exe")) if not os.path.isfile(path)]
    check(not missing, "missing: " + ", ".join(missing) + "\n(build them with `make exe`)")
    for tool, name in ((env.wine, "wine64"), (env.wineserver, "wineserver"), (shutil.which("Xvfb"), "Xvfb"),
                       (shutil.which("xwd"), "xwd"), (shutil.which("convert"), "convert (imagemagick)"),
                       (shutil.which("xdotool"), "xdotool")):
        check(tool, f"{name} not found (scripts/install-deps test installs it)")

    # Whatever a previous, interrupted run left behind.
    stop_all(env)
    shutil.rmtree(env.prefix, ignore_errors=True)
    env.state = {}
    os.makedirs(env.state_dir, exist_ok=True)
    os.makedirs(env.artifacts, exist_ok=True)

    start_xvfb(env)

    # A persistent server keeps every later Wine start quick (about 0.3 s instead of 2.5 s).
    os.makedirs(env.prefix, exist_ok=True)
    with open(os.path.join(env.state_dir, "wineserver.log"), "wb") as log:
        server = subprocess.Popen([env.wineserver, "-f", "-p"], env=env.wine_env(), stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log, start_new_session=True)
    env.state["wineserver_pid"] = server.pid
    env.save()

    run_checked([env.wine, "wineboot", "--init"], env.wine_env(), 120, "wineboot",
                os.path.join(env.state_dir, "wineboot.log"))

    # Debian's wine does not load its own Tahoma and Marlett (captions, caption buttons); a
    # font that Tahoma links to must lie in the same folder for the link to find it.
    fonts = os.path.join(env.prefix, "drive_c", "windows", "Fonts")
    for name in ("tahoma.ttf", "tahomabd.ttf", "marlett.ttf"):
        source = os.path.join("/usr/share/wine/fonts", name)
        if os.path.exists(source):
            shutil.copy(source, fonts)
    check(os.path.exists(VL_GOTHIC), f"{VL_GOTHIC} missing (fonts-vlgothic)")
    shutil.copy(VL_GOTHIC, fonts)
    # The dialogs ask for "MS UI Gothic"; VL Gothic has both the Japanese and the Latin letters.
    # Unmanaged windows: with no window manager, Wine draws the captions itself and does not
    # wait two seconds for a manager to acknowledge each hidden window.
    # Captions (bold) and message boxes use Tahoma: link it to VL Gothic for the Japanese letters, as
    # Windows links its interface fonts to a Japanese font on every locale.
    # (Wine reads a multi-string of a UTF-8 .reg file as bytes of the file's own encoding.)
    link = "VL-Gothic-Regular.ttf,VL Gothic\0\0".encode("ascii")
    reg = os.path.join(env.state_dir, "setup.reg")
    with open(reg, "w", encoding="utf-8") as f:
        f.write("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\n"
                "\"Tahoma\"=hex(7):" + ",".join(f"{b:02x}" for b in link) + "\n"
                "\"Tahoma Bold\"=hex(7):" + ",".join(f"{b:02x}" for b in link) + "\n\n"
                "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n"
                "\"MS UI Gothic\"=\"VL Gothic\"\n\n"
                "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"
                "\"Managed\"=\"N\"\n\n"
                "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"
                "\"ShowCrashDialog\"=dword:00000000\n")
    run_checked([env.wine, "regedit", "/S", reg], env.wine_env(), 60, "regedit",
                os.path.join(env.state_dir, "regedit.log"))

    # The stand-in goes beside a copy of the executable, never beside the built one.
    os.makedirs(env.run_dir, exist_ok=True)
    for source in (env.exe, os.path.join(env.tools, "winmm.dll"), os.path.join(env.tools, "velmiro-auto.exe")):
        shutil.copy(source, env.run_dir)
    # The first program of a fresh prefix pays for the desktop process and the font cache:
    # start Velmiro.exe once here, where time is allowed for it, not inside a scenario.
    warm_up = Session(env, "warm-up", "devs=1")
    try:
        warm_up.launch()
        warm_up.wait("main", 90000)
        warm_up.click("main", 1)
        warm_up.exit(30000)
    finally:
        warm_up.close()
    print(f"prefix ready on display {env.state['display']}")


def cleanup(env):
    stop_all(env)
    shutil.rmtree(env.prefix, ignore_errors=True)
    env.state = {}
    if os.path.exists(env.state_file):
        os.remove(env.state_file)
    print("stopped")


# ---- driving the program -------------------------------------------------------------------

class Session:
    """One run of Velmiro.exe through the automation program, with its stand-in log."""

    def __init__(self, env, name, script):
        self.env = env
        self.name = name
        self.log_path = os.path.join(env.run_dir, f"{name}.log")
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        wine_env = env.wine_env("winmm=n,b;mscoree,mshtml=")
        wine_env["VELMIRO_FAKE_MIDI"] = script
        wine_env["VELMIRO_FAKE_MIDI_LOG"] = f"C:\\velmiro\\{name}.log"
        self.transcript = []
        self.started = time.monotonic()
        self.proc = subprocess.Popen([env.wine, "C:\\velmiro\\velmiro-auto.exe"], env=wine_env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.replies = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.replies.put(raw.decode("utf-8", errors="replace").rstrip("\n"))
        self.replies.put(None)

    def line(self, timeout=30):
        try:
            reply = self.replies.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"no answer from the automation program within {timeout} s")
        check(reply is not None, "the automation program ended")
        self.transcript.append(f"< {time.monotonic() - self.started:7.3f} {reply}")
        return reply

    def do(self, command, timeout=30):
        self.transcript.append(f"> {time.monotonic() - self.started:7.3f} {command}")
        self.proc.stdin.write((command + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        reply = json.loads(self.line(timeout))
        check(reply.get("ok"), f"`{command}` failed: {reply.get('error')}")
        return reply

    def launch(self):
        return self.do("launch C:\\velmiro\\Velmiro.exe")

    def wait(self, kind, timeout_ms=20000):
        return self.do(f"wait {kind} {timeout_ms}", timeout=timeout_ms / 1000 + 30)

    def click(self, kind, control_id):
        self.do(f"click {kind} {control_id}")

    def key(self, *names):
        self.do("key " + " ".join(hex(VK[n]) for n in names))

    def hold(self, names, seconds):
        keys = " ".join(hex(VK[n]) for n in names)
        self.do("keydown " + keys)
        time.sleep(seconds)
        self.do("keyup " + keys)

    def dismiss(self, box, boxes_so_far):
        """Presses a box's OK once the stand-in has seen the box, and waits until it has gone."""
        self.wait_log(lambda log: len(log.calls("box")) >= boxes_so_far, f"box {boxes_so_far} in the log")
        self.click("box", 1)
        self.do(f"gone {box['hwnd']}")

    def wait_log(self, condition, what, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if condition(self.log()):
                return
            time.sleep(0.02)
        raise Failure(f"the stand-in's log never showed {what}")

    def mark(self, label):
        self.do("mark " + label)

    def absent(self, kind, ms=400):
        self.do(f"absent {kind} {ms}")

    def exit(self, timeout_ms=20000):
        return self.do(f"exit {timeout_ms}", timeout=timeout_ms / 1000 + 30)

    def log(self):
        return MidiLog(self.log_path)

    def screenshot(self, window, name):
        """The window as a user sees it. Returns the mean brightness, 0 (black) to 1 (white)."""
        os.makedirs(self.env.artifacts, exist_ok=True)
        path = os.path.join(self.env.artifacts, name)
        xwd = subprocess.run(["xwd", "-silent", "-display", self.env.state["display"], "-id", str(window["xid"])],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        check(xwd.returncode == 0, f"xwd failed: {xwd.stderr.decode(errors='replace')}")
        subprocess.run(["convert", "xwd:-", path], input=xwd.stdout, timeout=30, check=True)
        mean = subprocess.run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                              stdout=subprocess.PIPE, timeout=30, check=True)
        return float(mean.stdout.decode().strip())

    def pointer_click(self, x, y):
        """A real mouse click through the X server."""
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                       env=dict(os.environ, DISPLAY=self.env.state["display"]), timeout=15, check=True)

    def close(self):
        """Ends the automation program, which ends Velmiro.exe if it still runs."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=5)


class MidiLog:
    """The stand-in's log: one event per line, '<ms> <what> key=value ...'."""

    LINE = re.compile(r"^(\d+\.\d) (\S+)\s*(.*)$")

    def __init__(self, path):
        self.events = []
        if not os.path.exists(path):
            return
        with open(path, encoding="utf-8", errors="replace") as f:
            for raw in f:
                m = self.LINE.match(raw.rstrip("\n"))
                if not m:
                    continue
                event = {"t": float(m.group(1)), "what": m.group(2), "rest": m.group(3)}
                for key, value in re.findall(r"(\w+)=(\S*)", m.group(3)):
                    event.setdefault(key, value)
                result = re.search(r"-> (\d+)", m.group(3))
                if result:
                    event["result"] = int(result.group(1))
                event["text"] = m.group(3).split("text=", 1)[1] if "text=" in m.group(3) else ""
                self.events.append(event)

    def calls(self, what):
        return [e for e in self.events if e["what"] == what]

    def mark_time(self, label):
        for e in self.events:
            if e["what"] == "mark" and e["rest"] == label:
                return e["t"]
        raise Failure(f"mark {label!r} missing from the log")

    def messages(self, after=None, before=None):
        """(time, message) of every short message, optionally between two marks."""
        start = self.mark_time(after) if after else float("-inf")
        end = self.mark_time(before) if before else float("inf")
        return [(e["t"], int(e["msg"], 16)) for e in self.calls("midiOutShortMsg") if start <= e["t"] <= end]

    def strikes(self, after=None, before=None):
        """The messages as (pan, velocity) pairs, each a pan change followed by a note."""
        messages = self.messages(after, before)
        check(len(messages) % 2 == 0, f"odd number of messages: {[hex(m) for _, m in messages]}")
        pairs = []
        for (t, pan), (_, note) in zip(messages[0::2], messages[1::2]):
            check(pan & 0xFFFF == 0x0AB9 and note & 0xFFFF == 0x2499,
                  f"not a pan + bass drum pair: {pan:#010x} {note:#010x}")
            pairs.append((t, (pan >> 16) & 0x7F, (note >> 16) & 0x7F))
        return pairs


def box_text(box):
    """The text of a message box: its statics that are not its icon."""
    return "".join(c["text"] for c in box["controls"]
                   if c["class"] == "Static" and c["style"] & 0x1F != 3 and c["visible"])


def check_box(box, text, system_modal):
    buttons = [c["text"] for c in box["controls"] if c["class"] == "Button" and c["visible"]]
    check(box["caption"] == "Velmiro", f"box caption {box['caption']!r}")
    check(box_text(box) == text, f"box text {box_text(box)!r}, expected {text!r}")
    check(buttons == ["OK"], f"box buttons {buttons}")
    check(box["topmost"] == system_modal,
          f"box is {'' if box['topmost'] else 'not '}on top of all windows (system-modal expected: {system_modal})")
    check(box["main"] != "visible", "a box came up while the main window was shown")


def centre(rect):
    return ((rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2)


def check_centred(inner, outer, what):
    (ix, iy), (ox, oy) = centre(inner), centre(outer)
    check(abs(ix - ox) <= 1 and abs(iy - oy) <= 1, f"{what}: centre {ix},{iy}, expected {ox},{oy}")


def check_main_window(main):
    check(main["caption"] == "Velmiro", f"main caption {main['caption']!r}")
    texts = [(c["id"], c["text"]) for c in main["controls"]]
    check(texts == MAIN_CONTROLS, f"main window controls {texts}")
    check_centred(main["rect"], main["work"], "main window in the work area")


def focused(window):
    return [c["id"] for c in window["controls"] if c["focus"]]


# ---- scenarios -----------------------------------------------------------------------------

SCENARIOS = {}


def scenario(script):
    def register(function):
        SCENARIOS[function.__name__] = (script, function)
        return function
    return register


@scenario(None)
def resources(env, s):
    """The templates, string, icon, version record and manifest as built, and the imports."""
    # Nothing is launched: the executable is read as data.
    s.proc.stdin.write(b"resources C:\\velmiro\\Velmiro.exe\n")
    s.proc.stdin.flush()
    lines = []
    while True:
        line = s.line()
        if line == "end":
            break
        lines.append(line)
    dialogs = [l for l in lines if l.startswith(("dialog", "control"))]
    expected = list(EXPECTED_TEMPLATES)
    # The copyright wording is ours; it must be one line of text, whatever it says.
    copyright_index = expected.index(next(l for l in expected if "COPYRIGHT" in l))
    if copyright_index < len(dialogs):
        m = re.search(r'text=(".+")$', dialogs[copyright_index])
        check(m and "Copyright" in m.group(1), f"copyright line: {dialogs[copyright_index]}")
        expected[copyright_index] = expected[copyright_index].replace("COPYRIGHT", m.group(1))
    for want, got in zip(expected, dialogs + [""] * len(expected)):
        check(want == got, f"template differs:\n  expected {want}\n  built    {got}")
    check(len(dialogs) == len(expected), f"extra template lines: {dialogs[len(expected):]}")

    check(f'string id=101 length={len(ABOUT_MENU_TEXT)} text="{ABOUT_MENU_TEXT}"' in lines,
          f"string 101: {[l for l in lines if l.startswith('string')]}")

    icons = [l for l in lines if l.startswith("icon")]
    want_icons = [f"icon size={n}x{n} colours={c} bits={b} nonblack=0 transparent=0"
                  for n in (48, 32, 24, 16) for c, b in ((16, 4), (256, 8))]
    check(icons == want_icons, "icon images:\n  " + "\n  ".join(icons))

    version = [l for l in lines if l.startswith("version")]
    for want in ("version file=1.0.0.1 product=1.0.0.1", "version translation=0x0411,932",
                 'version InternalName="Velmiro.exe"', 'version OriginalFilename="Velmiro.exe"'):
        check(want in version, f"{want!r} not in the version record: {version}")

    manifest = json.loads(next(l for l in lines if l.startswith("manifest ")).split(" ", 1)[1])
    check(re.search(r'<requestedExecutionLevel\s+level="asInvoker"\s+uiAccess="false"\s*/>', manifest),
          "manifest lacks asInvoker / uiAccess false")
    for unwanted in ("dependentAssembly", "Common-Controls", "dpiAware", "dpiAwareness", "compatibility"):
        check(unwanted not in manifest, f"manifest declares {unwanted}")

    objdump = find_tool(["x86_64-w64-mingw32-objdump"])
    check(objdump, "x86_64-w64-mingw32-objdump not found")
    dump = subprocess.run([objdump, "-p", env.exe], stdout=subprocess.PIPE, timeout=60, check=True).stdout.decode()
    check("file format pei-x86-64" in dump, "not a 64-bit PE executable")
    check(re.search(r"^Subsystem\s+0*2\s", dump, re.M), "not a GUI (windows subsystem) executable")
    imports = {}
    current = None
    for line in dump.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = m.group(1).lower()
            imports[current] = set()
            continue
        m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\w+)$", line)
        if current and m:
            imports[current].add(m.group(1))
    check(set(imports) <= ALLOWED_DLLS, f"imports beyond system DLLs: {sorted(set(imports) - ALLOWED_DLLS)}")
    check(imports.get("winmm.dll") == WINMM_IMPORTS, f"winmm imports: {sorted(imports.get('winmm.dll', []))}")


@scenario("devs=0")
def no_device(env, s):
    """One numbered box and no open, then the centred window; strikes are silent, closing quiet."""
    s.launch()
    box = s.wait("box")
    check_box(box, OPEN_FAILED_BOX, system_modal=True)
    s.dismiss(box, 1)
    main = s.wait("main")
    check_main_window(main)
    s.absent("box")
    s.mark("strikes")
    s.click("main", 1000)
    s.hold(["1"], 0.25)
    s.absent("box", 300)
    s.mark("strikes-end")
    # Alt+F4: a close request, which ends the window as OK does.
    s.do(f"keydown {VK['alt']:#x}")
    s.key("f4")
    s.do(f"keyup {VK['alt']:#x}")
    s.exit()

    log = s.log()
    check(len(log.calls("midiOutGetNumDevs")) == 1, "device count not asked exactly once")
    check(not log.calls("midiOutOpen"), "an open was attempted without a device")
    check([e["icon"] for e in log.calls("box")] == ["exclamation"], f"boxes: {log.calls('box')}")
    check(all(e["h"] == "bad" for e in log.calls("midiOutShortMsg")), "a message went to a device")
    check([m for _, m in log.messages(before="strikes")] == MIXER_SETUP, "set-up messages")
    check(len(log.strikes("strikes", "strikes-end")) >= 2, "no strikes sent")
    check(not log.calls("midiOutReset") and not log.calls("midiOutClose"), "a missing device was closed")


def open_fails(s, code, detail):
    s.launch()
    box = s.wait("box")
    check_box(box, detail, system_modal=False)
    s.dismiss(box, 1)
    s.absent("main", 200)
    box = s.wait("box")
    check_box(box, OPEN_FAILED_BOX, system_modal=True)
    s.dismiss(box, 2)
    check_main_window(s.wait("main"))
    s.absent("box")
    s.key("space")  # the OK button has the focus
    s.exit()

    log = s.log()
    opens = log.calls("midiOutOpen")
    check(len(opens) == 1, f"{len(opens)} opens")
    check(opens[0]["dev"] == "0" and opens[0]["cb"] == "0" and opens[0]["inst"] == "0" and
          opens[0]["flags"] == "0x0" and opens[0]["result"] == code, f"open: {opens[0]['rest']}")
    check([e["icon"] for e in log.calls("box")] == ["exclamation"] * 2, f"boxes: {log.calls('box')}")
    check(all(e["h"] == "bad" for e in log.calls("midiOutShortMsg")), "a message went to a device")
    check(not log.calls("midiOutReset") and not log.calls("midiOutClose"), "an unopened device was closed")


@scenario("devs=1 open=4")
def open_fails_listed(env, s):
    """Device 0 is taken: the detail box names the cause, then the numbered box."""
    open_fails(s, 4, ALLOCATED_DETAIL)


@scenario("devs=1 open=1")
def open_fails_unlisted(env, s):
    """A code without a detail text: an empty detail box, then the numbered box."""
    open_fails(s, 1, "")


@scenario("devs=1")
def strikes(env, s):
    """Set-up messages, buttons, held keys, both sides at once, and the keys that do nothing."""
    s.launch()
    main = s.wait("main")
    check_main_window(main)
    check(focused(main) == [1], f"focus after start on {focused(main)}, expected the OK button")
    time.sleep(0.2)  # let it paint
    check(s.screenshot(main, "wine-main-window.png") > 0.5, "the main window screenshot is dark")

    log = s.log()
    check(len(log.calls("midiOutGetNumDevs")) == 1, "device count not asked exactly once")
    opens = log.calls("midiOutOpen")
    check(len(opens) == 1 and opens[0]["dev"] == "0" and opens[0]["flags"] == "0x0" and opens[0]["win"] == "hidden",
          f"open: {[o['rest'] for o in opens]}")
    check([m for _, m in log.messages()] == MIXER_SETUP, f"set-up: {[hex(m) for _, m in log.messages()]}")

    # Enter, Escape, F1, key 5 and keypad 1 with the focus on OK: nothing ends, opens or strikes.
    s.mark("quiet-keys")
    for name in ("enter", "escape", "f1", "5", "numpad1"):
        s.key(name)
    s.absent("about", 300)
    s.absent("box", 1)
    s.mark("quiet-keys-end")
    check(s.wait("main")["visible"], "the window closed")
    check(not s.log().messages("quiet-keys", "quiet-keys-end"), "a quiet key struck")

    # A real mouse click, then every button through its own click.
    button = next(c for c in main["controls"] if c["id"] == 1000)
    s.mark("pointer")
    s.pointer_click(*map(int, centre(button["rect"])))
    time.sleep(0.3)
    s.mark("pointer-end")
    for button_id, (pan, velocity) in BUTTON_STRIKES.items():
        s.mark(f"button-{button_id}")
        s.click("main", button_id)
        time.sleep(0.15)
        s.mark(f"button-{button_id}-end")
    log = s.log()
    check([(p, v) for _, p, v in log.strikes("pointer", "pointer-end")] == [(0, 127)], "the mouse click did not strike")
    for button_id, strike in BUTTON_STRIKES.items():
        got = [(p, v) for _, p, v in log.strikes(f"button-{button_id}", f"button-{button_id}-end")]
        check(got == [strike], f"button {button_id} sent {got}, expected {[strike]}")

    # The last clicked button has the focus now: Space presses it; Enter and Escape do nothing.
    check(focused(s.wait("main")) == [1005], "the clicked button did not take the focus")
    s.mark("space")
    s.key("space")
    time.sleep(0.15)
    s.mark("enter-on-button")
    s.key("enter")
    s.key("escape")
    time.sleep(0.3)
    s.mark("enter-on-button-end")
    log = s.log()
    check([(p, v) for _, p, v in log.strikes("space", "enter-on-button")] == [(127, 64)], "Space on the button")
    check(not log.messages("enter-on-button", "enter-on-button-end"), "Enter or Escape struck on a button")

    # A held key strikes on every tick, from the poll alone, although a button has the focus.
    s.mark("hold-2")
    s.hold(["2"], 0.75)
    time.sleep(0.2)
    s.mark("hold-2-end")
    held = s.log().strikes("hold-2", "hold-2-end")
    check(len(held) >= 3 and all((p, v) == (0, 95) for _, p, v in held), f"key 2 held: {held}")
    gaps = [b[0] - a[0] for a, b in zip(held, held[1:])]
    check(60 <= statistics.median(gaps) <= 300, f"ticks {gaps} ms apart, expected about 100")

    # Keys of both sides in the same tick: one centred strike at full velocity, every tick.
    s.mark("both")
    s.hold(["1", "0"], 0.45)
    time.sleep(0.2)
    s.mark("both-end")
    both = s.log().strikes("both", "both-end")
    check(len(both) >= 2 and all((p, v) == (64, 127) for _, p, v in both), f"keys 1 and 0 held: {both}")

    s.click("main", 1)
    s.exit()
    log = s.log()
    check(len(log.calls("midiOutReset")) == 1 and len(log.calls("midiOutClose")) == 1, "not reset and closed once")
    reset, close = log.calls("midiOutReset")[0], log.calls("midiOutClose")[0]
    check(reset["h"] == "dev" and close["h"] == "dev" and reset["t"] < close["t"], "reset, then close, the device")
    check(not log.calls("box"), f"unexpected boxes: {log.calls('box')}")


@scenario("devs=1")
def about(env, s):
    """The system menu's About item, the About box and its texts, and strikes while it is open."""
    s.launch()
    main = s.wait("main")
    time.sleep(0.1)
    menu = [e for e in s.log().events if e["what"] == "sysmenu" and "item" in e]
    check(len(menu) >= 2, f"system menu: {menu}")
    check(menu[-2]["separator"] == "1", "the item before the About item is not a separator")
    check(menu[-1]["id"] == "0x0010" and menu[-1]["text"] == ABOUT_MENU_TEXT,
          f"last system menu item: {menu[-1]['rest']}")

    def open_about(how):
        if how == "menu":
            # Wine's own system menu also holds "&About Wine", so the access key A would open that:
            # choose the last item instead.
            s.do(f"keydown {VK['alt']:#x}")
            s.key("space")
            s.do(f"keyup {VK['alt']:#x}")
            time.sleep(0.2)
            s.key("up")
            s.key("enter")
        else:
            s.do(f"syscommand main {how}")
        box = s.wait("about")
        check(box["caption"] == ABOUT_CAPTION, f"About caption {box['caption']!r}")
        texts = [c["text"] for c in box["controls"] if c["class"] == "Static" and c["style"] & 0x1F != 3]
        check(texts[0] == "Velmiro, Version 1.0" and "Copyright" in texts[1], f"About texts {texts}")
        check([c["style"] & 0x1F for c in box["controls"]][0] == 3, "About box shows no icon first")
        check([c["text"] for c in box["controls"] if c["class"] == "Button"] == ["OK"], "About buttons")
        check(focused(box) == [1], f"About focus on {focused(box)}")
        check(box["owner"] == main["hwnd"], "About box not owned by the main window")
        check_centred(box["rect"], main["rect"], "About box over the main window")
        check(not s.wait("main")["enabled"], "main window enabled while the About box is open")
        return box

    for how, close in (("0x10", "enter"), ("0x13", "escape"), ("menu", "close-button"), ("0x10", "ok")):
        box = open_about(how)
        if how == "0x10" and close == "enter":
            time.sleep(0.2)  # let it paint
            check(s.screenshot(box, "wine-about-box.png") > 0.5, "the About box screenshot is dark")
            # Held keys strike; a click on the disabled main window does not.
            s.mark("about-hold")
            s.hold(["9"], 0.45)
            time.sleep(0.2)
            button = next(c for c in main["controls"] if c["id"] == 1002)
            point = (button["rect"][0] + 5, button["rect"][3] - 5)
            check(not (box["rect"][0] <= point[0] < box["rect"][2] and box["rect"][1] <= point[1] < box["rect"][3]),
                  "no uncovered point on the button")
            s.pointer_click(*point)
            time.sleep(0.3)
            s.mark("about-hold-end")
            held = s.log().strikes("about-hold", "about-hold-end")
            check(len(held) >= 2 and all((p, v) == (127, 95) for _, p, v in held),
                  f"key 9 held under the About box: {held}")
        if close == "enter":
            s.key("enter")
        elif close == "escape":
            s.key("escape")
        elif close == "close-button":
            s.do(f"syscommand about {SC_CLOSE:#x}")
        else:
            s.click("about", 1)
        s.do(f"gone {box['hwnd']}")
        s.absent("about", 200)
        check(s.wait("main")["enabled"], f"main window still disabled after closing the About box by {close}")

    # Other commands take their default processing: 0x20 is nothing, SC_CLOSE closes.
    s.do("syscommand main 0x20")
    s.absent("about", 300)
    check(s.wait("main")["visible"], "command 0x20 closed the window")
    s.do(f"syscommand main {SC_CLOSE:#x}")
    s.exit()
    log = s.log()
    check(len(log.calls("midiOutReset")) == 1 and len(log.calls("midiOutClose")) == 1, "not reset and closed once")


@scenario("devs=1 reset=1 close=11")
def close_fails(env, s):
    """Reset and close both fail: two identical numbered boxes after the window has gone."""
    s.launch()
    s.wait("main")
    s.do(f"keydown {VK['1']:#x}")
    time.sleep(0.35)
    s.mark("closing")
    s.click("main", 1)
    box = s.wait("box")
    check_box(box, CLOSE_FAILED_BOX, system_modal=True)
    s.do(f"keyup {VK['1']:#x}")
    log = s.log()
    check(len(log.calls("midiOutReset")) == 1 and not log.calls("midiOutClose"),
          "the first box is not the reset's")
    s.dismiss(box, 1)
    box = s.wait("box")
    check_box(box, CLOSE_FAILED_BOX, system_modal=True)
    s.dismiss(box, 2)
    s.exit()

    log = s.log()
    reset, close = log.calls("midiOutReset")[0], log.calls("midiOutClose")[0]
    check(reset["win"] == "hidden" and close["win"] == "hidden", "the device closed while the window showed")
    check(len(log.calls("midiOutClose")) == 1, "closed more than once")
    check([e["icon"] for e in log.calls("box")] == ["exclamation"] * 2, f"boxes: {log.calls('box')}")
    # The pause: a held key struck until the window ended, then nothing for 100 ms before the reset.
    last_strike = max(t for t, _ in log.messages() if t < reset["t"])
    check(reset["t"] - last_strike >= 95, f"reset {reset['t'] - last_strike:.0f} ms after the last strike")
    check(not [t for t, _ in log.messages() if t > reset["t"]], "a strike after the reset")


def run(env, name):
    check(name in SCENARIOS, f"unknown scenario {name}; known: {', '.join(SCENARIOS)}")
    check(env.state.get("display") and os.path.isdir(env.run_dir), "no prefix: run the setup first")
    script, function = SCENARIOS[name]
    session = Session(env, name, script or "devs=1")
    try:
        function(env, session)
        session.close()
    except Exception:
        try:
            windows = session.do("windows all", timeout=10)["windows"]
            print("the program's windows:\n  " + "\n  ".join(json.dumps(w, ensure_ascii=False) for w in windows),
                  file=sys.stderr)
        except Exception:
            pass
        try:
            subprocess.run(f"xwd -silent -root -display {env.state['display']} | convert xwd:- "
                           f"{os.path.join(env.artifacts, 'wine-' + name + '-failure.png')}",
                           shell=True, timeout=30)
        except subprocess.TimeoutExpired:
            pass
        session.close()
        print("automation transcript:\n  " + "\n  ".join(t[:400] for t in session.transcript), file=sys.stderr)
        if os.path.exists(session.log_path):
            with open(session.log_path, encoding="utf-8", errors="replace") as f:
                print("stand-in log:\n" + f.read(), file=sys.stderr)
        raise
    finally:
        if os.path.exists(session.log_path):
            os.makedirs(env.artifacts, exist_ok=True)
            shutil.copy(session.log_path, os.path.join(env.artifacts, f"wine-{name}.log"))
    print(f"{name}: passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, help="Velmiro.exe as built")
    parser.add_argument("--tools", required=True, help="folder with winmm.dll and velmiro-auto.exe")
    parser.add_argument("--state", required=True, help="folder for the prefix and the run's state")
    parser.add_argument("--artifacts", required=True, help="folder for screenshots and logs")
    parser.add_argument("action", choices=["setup", "run", "cleanup", "list"])
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    env = Env(args)
    try:
        if args.action == "setup":
            setup(env)
        elif args.action == "cleanup":
            cleanup(env)
        elif args.action == "list":
            print("\n".join(SCENARIOS))
        else:
            run(env, args.scenario)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
