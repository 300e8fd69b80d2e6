#!/usr/bin/env python3
"""Velmiro.exe end to end under Wine in Xvfb: the scenarios.

The real executable runs in a fresh 64-bit Wine prefix with a stand-in winmm.dll beside it,
which answers the MIDI calls with scripted results and logs every call. The automation program
(velmiro-auto.exe) starts the executable, reads its windows and drives it, one command per
line; a scenario sends the commands, reads the stand-in's log and checks both. The resource
dumper (velmiro-resources.exe) reads the executable as data.

    wine_scenarios.py setup    start Xvfb and a persistent wineserver, boot a fresh prefix
    wine_scenarios.py run NAME run one scenario in that prefix
    wine_scenarios.py cleanup  stop what setup started, remove the prefix
    wine_scenarios.py list     the scenarios' names, one a line

Beside it: wine_env.py (the prefix and its processes), wine_session.py (one run of the program
and its log), wine_expect.py (what the program must show).
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

# The modules beside this script are read from the source tree; leave no compiled copies there.
sys.dont_write_bytecode = True

from wine_env import Env, Failure, check, cleanup, find_tool, prepare_prefix
import wine_expect as expect
from wine_expect import (ALLOCATED_DETAIL, ALLOWED_DLLS, BUTTON_STRIKES, REGISTRY_KEY,
                         CLOSE_FAILED_BOX, MIXER_SETUP, OPEN_FAILED_BOX,
                         WINMM_IMPORTS, centre, check_box, check_centred, check_main_window, focused)
from wine_session import SC_CLOSE, VK, WM_TIMER, Session


def setup(env):
    prepare_prefix(env)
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


# ---- scenarios -----------------------------------------------------------------------------

def system_menu(s):
    """The main window's system menu, item by item, as the stand-in read it once the window showed."""
    def complete(log):
        counts = [e for e in log.calls("sysmenu") if "count" in e]
        return counts and len([e for e in log.calls("sysmenu") if "item" in e]) == int(counts[0]["count"])
    s.wait_log(complete, "the system menu")
    return [e for e in s.log().calls("sysmenu") if "item" in e]


SCENARIOS = {}


def scenario(script):
    def register(function):
        SCENARIOS[function.__name__] = (script, function)
        return function
    return register


@scenario(None)
def resources(env, s):
    """The templates, string, icon, version record and manifest as built, and the imports."""
    # Nothing is launched: the dumper reads the executable as data.
    lines = env.run_tool("velmiro-resources.exe", "C:\\velmiro\\Velmiro.exe")
    check(lines and lines[-1] == "end", f"the resource dump ended early: {lines[-3:]}")
    lines = lines[:-1]
    dialogs = [l for l in lines if l.startswith(("dialog", "control"))]
    expected = expect.EXPECTED_TEMPLATES
    check(expected, "the window template printed no lines")
    for want, got in zip(expected, dialogs + [""] * len(expected)):
        check(want == got, f"template differs:\n  expected {want}\n  built    {got}")
    check(len(dialogs) == len(expected), f"extra template lines: {dialogs[len(expected):]}")

    check(f'string id=101 length={len(expect.ABOUT_MENU_TEXT)} text="{expect.ABOUT_MENU_TEXT}"' in lines,
          f"string 101: {[l for l in lines if l.startswith('string')]}")

    icons = [l for l in lines if l.startswith("icon")]
    want_icons = [f"icon size={n}x{n} colours={c} bits={b} nonblack=0 transparent=0"
                  for n in (48, 32, 24, 16) for c, b in ((16, 4), (256, 8))]
    check(icons == want_icons, "icon images:\n  " + "\n  ".join(icons))

    version = [l for l in lines if l.startswith("version")]
    for want in ("version file=1.0.0.1 product=1.0.0.1", "version translation=0x0411,932",
                 'version InternalName="Velmiro.exe"', 'version OriginalFilename="Velmiro.exe"'):
        check(want in version, f"{want!r} not in the version record: {version}")

    languages = [l for l in lines if l.startswith("language")]
    for kind in ("dialog 102", "dialog 100", "strings 7"):
        check(f"language {kind} 0x0411" in languages, f"{kind} not in Japanese (0x0411) alone: {languages}")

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
        # "353d2     89  midiOutClose" (binutils 2.40), "00038aa0  <none>  0058  midiOutClose"
        # (2.44, with the ordinal column).
        m = re.match(r"\s+[0-9a-f]+\s+(?:<none>|\d+)?\s*[0-9a-f]+\s+(\w+)$", line)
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


def open_fails(s, code, detail, strike_under_box=False):
    s.launch()
    box = s.wait("box")
    check_box(box, detail, system_modal=False)
    if strike_under_box:
        # The box's loop dispatches what reaches the hidden main window: a timer message of any id
        # and a click find no port yet, and must do nothing.
        s.mark("under-box")
        s.do(f"keydown {VK['1']:#x}")
        s.do(f"post main {WM_TIMER:#x} 5")
        s.do("command main 1000")
        time.sleep(0.3)
        s.do(f"keyup {VK['1']:#x}")
        s.mark("under-box-end")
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
    if strike_under_box:
        check(not log.messages("under-box", "under-box-end"), "a strike without a port")
    check(not log.calls("midiOutReset") and not log.calls("midiOutClose"), "an unopened device was closed")


@scenario("devs=1 open=4")
def open_fails_listed(env, s):
    """Device 0 is taken: the detail box names the cause, then the numbered box. A tick and a
    click that come while the box waits find no port and do nothing."""
    open_fails(s, 4, ALLOCATED_DETAIL, strike_under_box=True)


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
    # OLE starts afresh right before the device is looked for.
    opening = [e["what"] for e in log.events if e["what"].startswith(("Ole", "midiOutGetNumDevs", "midiOutOpen"))]
    check(opening == ["OleUninitialize", "OleInitialize", "midiOutGetNumDevs", "midiOutOpen"], f"opening: {opening}")
    check(log.calls("OleInitialize")[0]["arg"] == "null", "OleInitialize was given an argument")

    # The arrow keys move the focus through every control in template order, the group boxes too,
    # and round again; none strikes. The focus ends on OK, where it began.
    forward = [text for _, text in expect.MAIN_CONTROLS[1:] + expect.MAIN_CONTROLS[:1]]
    backward = forward[-2::-1] + ["OK"]
    s.mark("arrows")
    for key, order in (("down", forward), ("up", backward), ("right", forward[:1]), ("left", ["OK"])):
        for want in order:
            s.key(key)
            got = s.wait_focus([want])
            check(got == [want], f"{key} put the focus on {got}, expected {want}")
    s.mark("arrows-end")
    check(not s.log().messages("arrows", "arrows-end"), "an arrow key struck")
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
    s.wait_strikes("pointer")
    time.sleep(0.3)
    s.mark("pointer-end")
    for button_id, (pan, velocity) in BUTTON_STRIKES.items():
        s.mark(f"button-{button_id}")
        s.click("main", button_id)
        s.wait_strikes(f"button-{button_id}")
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
    s.wait_strikes("space")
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

    # A tap between two ticks: down and up in one input call, so no tick finds the key down; the
    # next tick strikes once from the record that it was pressed, and no later tick again.
    for name, strike in (("3", (0, 64)), ("8", (127, 64))):
        s.mark(f"tap-{name}")
        s.do(f"tap {VK[name]:#x}")
        s.mark(f"tap-{name}-sent")
        time.sleep(0.35)
        s.mark(f"tap-{name}-end")
        log = s.log()
        tapped = log.strikes(f"tap-{name}", f"tap-{name}-end")
        check([(p, v) for _, p, v in tapped] == [strike], f"a tap of key {name} struck {tapped}, expected {strike}")
        # At the first poll once the tap is in; Wine, when loaded, reports a tap one poll late now
        # and then, so the second is allowed too.
        polls = [e["t"] for e in log.calls("poll") if e["t"] > log.mark_time(f"tap-{name}-sent")]
        check(len(polls) >= 3 and tapped[0][0] < polls[2], f"a tap of key {name} struck more than a tick late")

    # A timer message of another id polls as the window's own ticks do. Eight of them, posted at
    # once while key 1 is held, make eight strikes far sooner than the window's own 100 ms ticks
    # could (notes only: the mark may fall between a strike's two messages).
    s.do(f"keydown {VK['1']:#x}")
    time.sleep(0.15)
    s.mark("other-timer")
    for _ in range(8):
        s.do(f"post main {WM_TIMER:#x} 7")

    def notes(log):
        return [(t, m) for t, m in log.messages("other-timer") if m & 0xFFFF == 0x2499]
    s.log_shows(lambda log: len(notes(log)) >= 8, 3)
    s.do(f"keyup {VK['1']:#x}")
    log = s.log()
    eight = notes(log)[:8]
    check(len(eight) == 8 and {m for _, m in eight} == {0x7F2499} and
          eight[-1][0] - log.mark_time("other-timer") < 600, f"timer id 7 with key 1 held: {eight}")

    # Keys of both sides in the same tick: one centred strike at full velocity, every tick. Counted
    # while both are down: Wine hands the program one key at a time, so a tick between the two
    # key-downs or the two key-ups rightly strikes for one side.
    keys = f"{VK['1']:#x} {VK['0']:#x}"
    s.do(f"keydown {keys}")
    s.mark("both")
    time.sleep(0.45)
    s.wait_strikes("both", 3)  # the first may be a strike begun before the mark
    s.mark("both-end")
    s.do(f"keyup {keys}")
    both = s.log().strikes("both", "both-end", held=True)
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
    """The system menu's About item, the window's icons and its minimised painting, the About box
    and its texts, and strikes while it is open."""
    s.launch()
    main = s.wait("main")
    menu = system_menu(s)
    check(len(menu) >= 2, f"system menu: {menu}")
    check(menu[-2]["separator"] == "1", "the item before the About item is not a separator")
    check(menu[-1]["id"] == "0x0010" and menu[-1]["text"] == expect.ABOUT_MENU_TEXT,
          f"last system menu item: {menu[-1]['rest']}")

    # The icon resource, a black square, is the window's big and small icon and its drag icon.
    s.wait_log(lambda log: log.calls("icons"), "the window's icons")
    icons = s.log().calls("icons")[0]
    check(icons["resource"] != "0000000000000000" and
          icons["big"] == icons["small"] == icons["drag"] == icons["resource"], f"icons: {icons['rest']}")
    check((icons["size"], icons["nonblack"], icons["transparent"]) == ("32", "0", "0"), f"icon: {icons['rest']}")

    # Minimised (the window has no minimise box; the test does it for the user), it paints the
    # icon itself, centred in its client area by a division that truncates toward zero.
    s.mark("minimise")
    s.do("show main 6")  # SW_MINIMIZE
    check(s.wait_main(lambda w: w["iconic"])["iconic"], "the window did not minimise")

    def icons_drawn(log):
        return [e for e in log.calls("DrawIcon") if e["t"] > log.mark_time("minimise")]
    # An invalidation that comes while the window is still being minimised can go unpainted.
    for _ in range(10):
        s.do("redraw main")
        if s.log_shows(icons_drawn, 0.5):
            break
    log = s.log()
    check(icons_drawn(log), "the minimised window never painted its icon")
    check(len(log.calls("DrawIcon")) == len(icons_drawn(log)), "the window drew the icon before it was minimised")
    drawn = icons_drawn(log)[0]
    width, height = (int(n) for n in drawn["client"].split("x"))
    icon_width, icon_height = (int(n) for n in drawn["iconsize"].split("x"))
    want = (int((width - icon_width + 1) / 2), int((height - icon_height + 1) / 2))
    check((int(drawn["x"]), int(drawn["y"])) == want and drawn["icon"] == icons["resource"] and drawn["drawn"] == "1",
          f"minimised: {drawn['rest']}, expected the icon at {want}")
    s.do("show main 9")  # SW_RESTORE
    restored = s.wait_main(lambda w: not w["iconic"] and w["rect"] == main["rect"])
    check(not restored["iconic"] and restored["rect"] == main["rect"], f"restored to {restored['rect']}")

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
        check(box["caption"] == expect.ABOUT_CAPTION, f"About caption {box['caption']!r}")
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


@scenario("devs=1 menutext=empty")
def about_text_missing(env, s):
    """Without the About item's string the system menu stays as the system made it."""
    s.launch()
    s.wait("main")
    menu = system_menu(s)
    check(menu and not any(e["id"] == "0x0010" for e in menu), f"an About item without its text: {menu}")
    check(menu[-1]["separator"] == "0", f"the menu ends with a separator: {menu[-1]['rest']}")
    s.click("main", 1)
    s.exit()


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


def ordered(log, whats):
    """The log's events of those kinds, in their order."""
    return [e for e in log.events if e["what"] in whats]


@scenario("devs=1")
def window_order(env, s):
    """WM_INITDIALOG: the About item and the icons, then the port and the four set-up messages,
    then the timer, all while hidden. WM_DESTROY: the base handling first, then the timer stops,
    the 100 ms pause, and the device is reset and closed."""
    s.launch()
    check_main_window(s.wait("main"))
    s.wait_log(lambda log: log.calls("SetTimer"), "the key-poll timer")
    s.click("main", 1)
    s.exit()

    log = s.log()
    kinds = ("AppendMenu", "WM_SETICON", "OleUninitialize", "midiOutGetNumDevs", "midiOutOpen", "midiOutShortMsg",
             "SetTimer")
    start = ordered(log, kinds)[:10]
    got = [e["what"] + (" " + e["which"] if e["what"] == "WM_SETICON" else "") for e in start]
    check(got == ["AppendMenu", "AppendMenu", "WM_SETICON big", "WM_SETICON small", "OleUninitialize",
                  "midiOutGetNumDevs", "midiOutOpen"] + ["midiOutShortMsg"] * 3,
          f"initialisation: {got}")
    menu = log.calls("AppendMenu")
    check(int(menu[0]["flags"], 16) & 0x800 and menu[1]["id"] == "0x0010" and menu[1]["text"] == expect.ABOUT_MENU_TEXT,
          f"About item: {[e['rest'] for e in menu]}")
    opened = log.calls("midiOutOpen")[0]["t"]
    timer = log.calls("SetTimer")
    check(len(timer) == 1 and timer[0]["id"] == "1" and timer[0]["ms"] == "100" and timer[0]["proc"] == "null",
          f"timer: {[e['rest'] for e in timer]}")
    setup = [t for t, _ in log.messages()][:4]
    check(len(setup) == 4 and opened < setup[0] and setup[-1] < timer[0]["t"],
          "the timer did not start after the four set-up messages")
    check(all(e.get("win", "hidden") == "hidden" for e in start + timer), "initialised while the window showed")

    kinds = ("DefDlgProc", "DefDlgProc-done", "KillTimer", "midiOutReset", "midiOutClose")
    end = ordered(log, kinds)
    got = [e["what"] + " " + e.get("msg", e.get("id", "")) for e in end]
    check(got == ["DefDlgProc 0x0002", "DefDlgProc-done 0x0002", "KillTimer 1", "midiOutReset ", "midiOutClose "],
          f"destruction: {got}")
    check(end[3]["t"] - end[2]["t"] >= 95, f"reset {end[3]['t'] - end[2]['t']:.0f} ms after the timer stopped")


def registry_keys(env):
    """The subkeys of Software in both hives, as the running wineserver holds them now."""
    keys = []
    for hive in ("HKCU", "HKLM"):
        query = subprocess.run([env.wine, "reg", "query", f"{hive}\\Software"], env=env.wine_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        keys += [line.strip() for line in query.stdout.decode("utf-8", errors="replace").splitlines()
                 if line.strip().upper().startswith(hive.replace("HKCU", "HKEY_CURRENT_USER")
                                                        .replace("HKLM", "HKEY_LOCAL_MACHINE"))]
    return keys


@scenario("devs=1")
def registry(env, s):
    """The registry key's name is given, and nothing is read or written under it, nor anywhere
    else: the program imports no registry function, and a run leaves the registry's keys as they were."""
    check(REGISTRY_KEY.encode("utf-16-le") in open(env.exe, "rb").read(), "the registry key's name is not in the program")
    before = registry_keys(env)
    check(before, "reg query listed nothing")
    s.launch()
    s.wait("main")
    s.click("main", 1000)
    s.click("main", 1)
    s.exit()
    after = registry_keys(env)
    check(after == before, f"keys changed: {sorted(set(after) ^ set(before))}")
    check(not any(REGISTRY_KEY in k for k in after), "the key exists")
    query = subprocess.run([env.wine, "reg", "query", f"HKCU\\Software\\{REGISTRY_KEY}"], env=env.wine_env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    check(query.returncode != 0, "the key exists under HKCU\\Software")


@scenario("devs=1 wineabout=remove")
def about_access_key_and_minimised(env, s):
    """The About item is chosen by its access key A while the system menu is open, and the About
    box opened while the main window is minimised is centred in the work area."""
    s.launch()
    main = s.wait("main")
    # Wine's own "&About Wine" would take the A first: the stand-in takes it out, as Windows has none.
    s.wait_log(lambda log: [e for e in log.calls("sysmenu") if e.get("removed") == "1"],
               "Wine's About item taken out of the system menu")
    s.do(f"keydown {VK['alt']:#x}")
    s.key("space")
    s.do(f"keyup {VK['alt']:#x}")
    time.sleep(0.2)
    s.do(f"key {ord('A'):#x}")
    box = s.wait("about")
    check(box["caption"] == expect.ABOUT_CAPTION, f"the access key opened {box['caption']!r}")
    check_centred(box["rect"], main["rect"], "About box over the main window")
    s.click("about", 1)
    s.do(f"gone {box['hwnd']}")

    s.do("show main 6")  # SW_MINIMIZE
    check(s.wait_main(lambda w: w["iconic"])["iconic"], "the window did not minimise")
    s.do("syscommand main 0x10")
    box = s.wait("about")
    check_centred(box["rect"], box["work"], "About box of a minimised window in the work area")
    s.key("escape")
    s.do(f"gone {box['hwnd']}")
    s.do("show main 9")  # SW_RESTORE
    s.wait_main(lambda w: not w["iconic"])
    s.click("main", 1)
    s.exit()


@scenario("devs=1 settimer=fail")
def timer_fails(env, s):
    """SetTimer fails: its result is ignored, keys do not strike, buttons still do, and the window
    ends as always."""
    s.launch()
    check_main_window(s.wait("main"))
    s.mark("hold")
    s.hold(["1"], 0.5)
    s.mark("hold-end")
    s.click("main", 1004)
    s.wait_strikes("hold-end")
    s.click("main", 1)
    s.exit()
    log = s.log()
    check([e["result"] for e in log.calls("SetTimer")] == [0], f"timer: {[e['rest'] for e in log.calls('SetTimer')]}")
    check(not log.calls("poll"), "keys were polled without a timer")
    check(not log.messages("hold", "hold-end"), "a held key struck without a timer")
    check([(p, v) for _, p, v in log.strikes("hold-end")] == [(127, 95)], "the button did not strike")
    check(len(log.calls("midiOutReset")) == 1 and len(log.calls("midiOutClose")) == 1, "not reset and closed once")
    check(not log.calls("box"), f"boxes: {log.calls('box')}")


@scenario("devs=1")
def click_while_key_held(env, s):
    """A click on 小 of player B while key 1 is held: the click's pair at once, and the next tick's
    pair for key 1 at that tick."""
    s.launch()
    s.wait("main")
    # Held through X: the click gives the window the focus, and Wine then takes the key map anew.
    s.x_keys("keydown", "1")
    s.mark("held")
    s.wait_strikes("held")
    s.mark("click")
    s.click("main", 1005)
    s.wait_strikes("click", 2)
    s.x_keys("keyup", "1")
    time.sleep(0.2)
    s.click("main", 1)
    s.exit()
    events = [e for e in s.log().events if e["what"] in ("poll", "midiOutShortMsg", "mark")]
    at = next(i for i, e in enumerate(events) if e["what"] == "mark" and e["rest"] == "click")
    after = events[at + 1:]
    messages = [(i, int(e["msg"], 16)) for i, e in enumerate(after) if e["what"] == "midiOutShortMsg"]
    click = next((n for n, (_, m) in enumerate(messages) if m == 0x7F0AB9), None)
    check(click is not None and messages[click + 1][1] == 0x402499, f"no click pair: {[hex(m) for _, m in messages]}")
    first, note = messages[click][0], messages[click + 1][0]
    check(first == 0 or after[first - 1]["what"] != "poll", "the click's pair came with a tick")
    rest = after[note + 1:note + 4]
    check([e["what"] if e["what"] == "poll" else e["msg"] for e in rest] == ["poll", "0x00000AB9", "0x007F2499"],
          f"after the click: {[e['rest'] for e in rest]}")
    # The click came just after a tick: its pair goes out then, not with the next tick.
    check(rest[0]["t"] - after[note]["t"] >= 20,
          f"the click's pair {rest[0]['t'] - after[note]['t']:.0f} ms before the next tick: it waited for it")


@scenario("devs=1 dialog=fail")
def window_cannot_be_made(env, s):
    """The main window cannot be created (the modal run returns -1): the start-up goes on, returns
    FALSE, and the program ends without a message and without touching the MIDI device."""
    s.launch()
    s.exit()
    log = s.log()
    check([e["rest"].split(" -> ")[1] for e in log.calls("CreateDialogParam")] == ["null"],
          f"creations: {[e['rest'] for e in log.calls('CreateDialogParam')]}")
    check(not log.calls("box"), f"boxes: {log.calls('box')}")
    check(not [e for e in log.events if e["what"].startswith("midiOut")], "the MIDI device was touched")
    s.absent("main", 1)


def run(env, name):
    check(name in SCENARIOS, f"unknown scenario {name}; known: {', '.join(SCENARIOS)}")
    check(env.state.get("display") and os.path.isdir(env.run_dir), "no prefix: run the setup first")
    script, function = SCENARIOS[name]
    if script is None:
        function(env, None)
        print(f"{name}: passed")
        return
    session = Session(env, name, script)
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
    parser.add_argument("--exe", help="Velmiro.exe as built")
    parser.add_argument("--tools", help="folder with the cross-built test tools")
    parser.add_argument("--state", help="folder for the prefix and the run's state")
    parser.add_argument("--artifacts", help="folder for screenshots and logs")
    parser.add_argument("--template-lines", help="the program that prints the window template")
    parser.add_argument("--harness", help="folder with the test harness's private_desktop and end_process")
    parser.add_argument("action", choices=["setup", "run", "cleanup", "list"])
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.action == "list":
        # One name a line, for the build to register a test per scenario.
        print("\n".join(SCENARIOS))
        return 0
    missing = [f"--{name.replace('_', '-')}" for name in ("exe", "tools", "state", "artifacts", "template_lines", "harness")
               if not getattr(args, name)]
    if missing:
        parser.error(f"{args.action} needs {', '.join(missing)}")
    expect.load_template(args.template_lines)
    env = Env(args)
    try:
        if args.action == "setup":
            setup(env)
        elif args.action == "cleanup":
            cleanup(env)
        else:
            run(env, args.scenario)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
