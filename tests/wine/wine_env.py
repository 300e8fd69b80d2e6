"""The Wine side's environment: a private Xvfb, a persistent wineserver and one 64-bit prefix
per test run, with the fonts and settings that Velmiro.exe needs and a copy of the executable
beside the test tools. Every process started here is stopped by its own id."""

import json
import os
import shutil
import signal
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


def process_alive(pid, name, started=None):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            ours = name.encode() in f.read()
    except OSError:
        return False
    return ours and (started is None or process_start(pid) == started)


def stop_process(pid, name, started=None, grace=5.0):
    """Stops a process of ours by its recorded id and start, never another run's that took the id."""
    if not pid or not process_alive(pid, name, started):
        return
    os.kill(pid, signal.SIGTERM)
    end = time.time() + grace
    while time.time() < end and process_alive(pid, name, started):
        time.sleep(0.1)
    if process_alive(pid, name, started):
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
    stop_process(state.get("wineserver_pid"), "wineserver", state.get("wineserver_start"))
    stop_process(state.get("xvfb_pid"), "Xvfb", state.get("xvfb_start"))


def start_xvfb(env):
    """Xvfb on a free display away from the low numbers that other test runs tend to assume.
    Xvfb reports the display once it accepts connections. Between scenarios no client may be
    connected, and a server that reset then could drop the next scenario's first connection:
    -noreset keeps it up."""
    first = 300 + os.getpid() % 500
    for number in list(range(first, 900)) + list(range(300, first)):
        if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        read_fd, write_fd = os.pipe()
        with open(os.path.join(env.state_dir, "xvfb.log"), "wb") as log:
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(write_fd)
        env.state["xvfb_pid"] = xvfb.pid
        env.state["xvfb_start"] = process_start(xvfb.pid)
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


def prepare_prefix(env):
    """Xvfb, a persistent wineserver and a fresh prefix with our fonts, settings and files."""
    missing = [path for path in [env.exe] + [os.path.join(env.tools, tool) for tool in TOOLS]
               if not os.path.isfile(path)]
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
    env.state["wineserver_start"] = process_start(server.pid)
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
    for source in [env.exe] + [os.path.join(env.tools, tool) for tool in TOOLS]:
        shutil.copy(source, env.run_dir)


def cleanup(env):
    stop_all(env)
    shutil.rmtree(env.prefix, ignore_errors=True)
    env.state = {}
    if os.path.exists(env.state_file):
        os.remove(env.state_file)
    print("stopped")
