"""One run of Velmiro.exe as a scenario drives it: the automation program's commands and
answers, and the stand-in winmm.dll's log of every MIDI call, box and mark."""

import json
import os
import queue
import re
import subprocess
import threading
import time

from wine_env import Failure, check, end_process, process_start

VK = {"enter": 0x0D, "escape": 0x1B, "space": 0x20, "alt": 0x12, "f1": 0x70, "f4": 0x73,
      "up": 0x26, "down": 0x28, "left": 0x25, "right": 0x27,
      "1": 0x31, "2": 0x32, "3": 0x33, "5": 0x35, "0": 0x30, "9": 0x39, "8": 0x38, "numpad1": 0x61}
SC_CLOSE = 0xF060
WM_TIMER = 0x0113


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
        # Wine's own errors (a crash, a failed start), kept to say why the automation program ended.
        wine_env["WINEDEBUG"] = "-all,err+all"
        self.transcript = []
        self.started = time.monotonic()
        self.stderr_path = os.path.join(env.state_dir, f"{name}.stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.proc = subprocess.Popen([env.wine, "C:\\velmiro\\velmiro-auto.exe"], env=wine_env,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                         start_new_session=True)
        self.started_ticks = process_start(self.proc.pid)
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
        if reply is None:
            raise Failure(f"the automation program ended{self._ending()}")
        self.transcript.append(f"< {time.monotonic() - self.started:7.3f} {reply}")
        return reply

    def _ending(self):
        """How the automation program ended, and the last of what Wine said meanwhile."""
        try:
            status = f" with status {self.proc.wait(timeout=5)}"
        except subprocess.TimeoutExpired:
            status = ", its output closed while it still runs"
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            said = f.read().strip().splitlines()[-20:]
        return status + ("; Wine said:\n  " + "\n  ".join(said) if said else "; Wine said nothing")

    def do(self, command, timeout=30):
        self.transcript.append(f"> {time.monotonic() - self.started:7.3f} {command}")
        self.proc.stdin.write((command + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        # Wine's own reports (a crash's backtrace, say) may come through the same pipe: an answer
        # is the next line that is a JSON object.
        while True:
            line = self.line(timeout)
            try:
                reply = json.loads(line)
                break
            except json.JSONDecodeError:
                continue
        check(reply.get("ok"), f"`{command}` failed: {reply.get('error')}")
        return reply

    def launch(self):
        # The desktop's key state outlives the scenario before: a key it held, let go as its
        # program ended, can still read as down. Every strike key is let go first.
        self.do("keyup " + " ".join(hex(VK[n]) for n in ("1", "2", "3", "8", "9", "0")))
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

    def log_shows(self, condition, timeout):
        """Whether the stand-in's log meets the condition within the timeout."""
        end = time.time() + timeout
        while True:
            if condition(self.log()):
                return True
            if time.time() > end:
                return False
            time.sleep(0.02)

    def wait_log(self, condition, what, timeout=10):
        if not self.log_shows(condition, timeout):
            raise Failure(f"the stand-in's log never showed {what}")

    def wait_strikes(self, after, count=1):
        """Waits until the stand-in's log shows `count` notes since the mark: the program takes its
        input in its own time, which a loaded machine stretches. The time after it that a test
        gives further strikes to show then counts from the strike, not from the input."""
        def notes(log):
            return [m for _, m in log.messages(after) if m & 0xFFFF == 0x2499]
        self.wait_log(lambda log: len(notes(log)) >= count, f"{count} strike(s) after the mark {after!r}")

    def wait_main(self, condition, timeout=5):
        """The main window once it meets the condition, or as it is at the timeout: a window shown
        or hidden asynchronously changes when the program next reads its messages."""
        end = time.time() + timeout
        while True:
            window = self.wait("main")
            if condition(window) or time.time() > end:
                return window
            time.sleep(0.02)

    def wait_focus(self, texts, timeout=2):
        """The texts of the main window's focused control once they are `texts`, or at the timeout:
        the program moves the focus in its own time after a key."""
        end = time.time() + timeout
        while True:
            got = [c["text"] for c in self.wait("main")["controls"] if c["focus"]]
            if got == texts or time.time() > end:
                return got
            time.sleep(0.02)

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
        # xdotool's --sync waits for the pointer to move, so it must not start where it ends.
        self._xdotool("mousemove", str(x + 1), str(y + 1), "mousemove", "--sync", str(x), str(y), "click", "1")

    def x_keys(self, action, *keys):
        """Keys pressed or released through the X server ('keydown' or 'keyup'), as a player's
        keyboard presses them: Wine takes the key map from X again whenever a window of it gets
        the focus, and a key held only inside Wine (the automation's keydown) counts as released
        then."""
        self._xdotool(action, *keys)

    def _xdotool(self, *args):
        """xdotool on the display Wine draws on."""
        subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.env.state["display"]), timeout=15,
                       check=True)

    def close(self):
        """Ends the automation program, which ends Velmiro.exe if it still runs."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            end_process(self.env, self.proc.pid, self.started_ticks, grace_ms=0)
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

    def strikes(self, after=None, before=None, held=False):
        """The messages as (pan, velocity) pairs, each a pan change followed by a note. With keys
        held at both marks, a note that opens the span belongs to a strike begun before it, and a
        pan change that closes it to one ended after it."""
        messages = self.messages(after, before)
        if held and messages and messages[0][1] & 0xFFFF == 0x2499:
            messages = messages[1:]
        if held and messages and messages[-1][1] & 0xFFFF == 0x0AB9:
            messages = messages[:-1]
        check(len(messages) % 2 == 0, f"odd number of messages: {[hex(m) for _, m in messages]}")
        pairs = []
        for (t, pan), (_, note) in zip(messages[0::2], messages[1::2]):
            check(pan & 0xFFFF == 0x0AB9 and note & 0xFFFF == 0x2499,
                  f"not a pan + bass drum pair: {pan:#010x} {note:#010x}")
            pairs.append((t, (pan >> 16) & 0x7F, (note >> 16) & 0x7F))
        return pairs
