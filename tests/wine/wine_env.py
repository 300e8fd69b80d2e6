"""The Wine side's environment: a private display (the test harness's private desktop, without
a sound server) running a persistent wineserver, and one 64-bit prefix per test run, with the
fonts and settings that Velmiro.exe needs and a copy of the executable beside the test tools.
Every process started here is ended by the harness's own end_process, by its id and start."""

import json
import os
import shutil
import subprocess
import time

VL_GOTHIC = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf"

# The cross-built test tools that go beside the copy of Velmiro.exe: the stand-in winmm.dll, the
# automation program and the resource dumper.
TOOLS = ("winmm.dll", "velmiro-auto.exe", "velmiro-resources.exe")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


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
        # The harness's programs: private_desktop and end_process.
        self.harness = os.path.abspath(args.harness) if getattr(args, "harness", None) else ""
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

    def run_tool(self, tool, *args, timeout=60):
        """Runs a test tool from the prefix's program folder to its end; returns its output lines."""
        # Into a file, not a pipe: a Wine process started now may hand the pipe on to a service
        # process that outlives it.
        output = os.path.join(self.state_dir, tool + ".out")
        with open(output, "wb") as out:
            try:
                subprocess.run([self.wine, "C:\\velmiro\\" + tool, *args], env=self.wine_env(), timeout=timeout,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                raise Failure(f"{tool} did not finish within {timeout} s")
        with open(output, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\r\n") for line in f]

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


def process_start(pid):
    """When the process started, in clock ticks since boot: what tells it from a later process that
    was given the same id, as ids are soon given again on a busy machine."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def end_process(env, pid, started, grace_ms=5000):
    """Ends a process of ours by its recorded id and start, never another run's that took the id."""
    if not pid or started is None:
        return
    subprocess.run([os.path.join(env.harness, "end_process"), str(pid), str(started), str(grace_ms)],
                   stdin=subprocess.DEVNULL, timeout=grace_ms / 1000 + 10)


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
    """Stops the wineserver and the display of the last setup, by their recorded ids."""
    state = env.state
    if env.wineserver and os.path.isdir(env.prefix) and state.get("desktop_pid"):
        try:
            subprocess.run([env.wineserver, "-k"], env=env.wine_env(), timeout=15,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass
    # The desktop ends with its command, the wineserver; whatever is left of it goes now.
    end_process(env, state.get("desktop_pid"), state.get("desktop_start"))


def start_desktop(env):
    """The harness's private desktop, without a sound server, whose command is a persistent
    wineserver (which keeps every later Wine start quick: about 0.3 s instead of 2.5 s). Its display
    keeps no client between scenarios, and never resets (the harness starts Xvfb -noreset), so
    that the next scenario's first connection is not dropped."""
    display_file = os.path.join(env.state_dir, "display")
    if os.path.exists(display_file):
        os.remove(display_file)
    with open(os.path.join(env.state_dir, "desktop.log"), "wb") as log:
        desktop = subprocess.Popen([os.path.join(env.harness, "private_desktop"), "--sound-server", "none",
                                    "--display-file", display_file, "--", env.wineserver, "-f", "-p"],
                                   env=env.wine_env(), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True)
    env.state["desktop_pid"] = desktop.pid
    env.state["desktop_start"] = process_start(desktop.pid)
    env.save()
    end = time.time() + 20
    while time.time() < end and desktop.poll() is None:
        if os.path.exists(display_file):
            with open(display_file) as f:
                display = f.read().strip()
            if display:
                env.state["display"] = display
                env.save()
                return
        time.sleep(0.05)
    with open(os.path.join(env.state_dir, "desktop.log"), errors="replace") as log:
        raise Failure(f"the private desktop did not start:\n{log.read()}")


def prepare_prefix(env):
    """Xvfb, a persistent wineserver and a fresh prefix with our fonts, settings and files."""
    missing = [path for path in [env.exe] + [os.path.join(env.tools, tool) for tool in TOOLS]
               if not os.path.isfile(path)]
    check(not missing, "missing: " + ", ".join(missing) + "\n(build them with `make exe`)")
    for tool in ("private_desktop", "end_process"):
        check(os.access(os.path.join(env.harness, tool), os.X_OK), f"the harness's {tool} is missing in {env.harness}")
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

    os.makedirs(env.prefix, exist_ok=True)
    start_desktop(env)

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
    for source in [env.exe] + [os.path.join(env.tools, tool) for tool in TOOLS]:
        shutil.copy(source, env.run_dir)


def cleanup(env):
    stop_all(env)
    shutil.rmtree(env.prefix, ignore_errors=True)
    env.state = {}
    if os.path.exists(env.state_file):
        os.remove(env.state_file)
    print("stopped")
