"""What Velmiro.exe must show: its texts, templates, imports and the MIDI messages it sends,
and the checks of a window as the automation program describes it."""

import re
import subprocess

from wine_env import check

OPEN_FAILED_BOX = ("MDCT07000001 Midiデバイスのオープンに失敗しました。"
                   "連続して発生する場合は、ＰＣを再起動してください。")
CLOSE_FAILED_BOX = "MDCT07000002 Midiデバイスのクローズに失敗しました。"
ALLOCATED_DETAIL = "指定されたリソースは既に割り当てられています。"

MIXER_SETUP = [0x007F0BB9, 0x007F2BB9, 0x007F07B9, 0x007F27B9]

BUTTON_STRIKES = {  # button id: (pan, velocity)
    1000: (0, 127), 1001: (0, 95), 1002: (0, 64),
    1003: (127, 127), 1004: (127, 95), 1005: (127, 64),
}
REGISTRY_KEY = "アプリケーション ウィザードで生成されたローカル アプリケーション"

# The window template, as app/common/window_template.h states it and the template-lines program
# prints it, in the resource dumper's lines (load_template fills these before any scenario runs):
# the templates the executable must hold, the main window's controls (id, text) in template order,
# the About box's caption and the About item's text.
EXPECTED_TEMPLATES = []
MAIN_CONTROLS = []
ABOUT_CAPTION = ""
ABOUT_MENU_TEXT = ""


def load_template(program):
    global EXPECTED_TEMPLATES, MAIN_CONTROLS, ABOUT_CAPTION, ABOUT_MENU_TEXT
    lines = subprocess.run([program], stdout=subprocess.PIPE, check=True, timeout=30).stdout.decode().splitlines()
    EXPECTED_TEMPLATES = [l for l in lines if l.startswith(("dialog", "control"))]
    dialog = None
    for line in lines:
        fields = dict(re.findall(r'(\w+)=("[^"]*"|\S+)', line))
        if line.startswith("dialog"):
            dialog = fields["id"]
            if dialog == "100":
                ABOUT_CAPTION = fields["caption"].strip('"')
        elif line.startswith("control") and dialog == "102":
            MAIN_CONTROLS.append((int(fields["id"]), fields["text"].strip('"')))
        elif line.startswith("string"):
            ABOUT_MENU_TEXT = fields["text"].strip('"')


ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "comctl32.dll", "ole32.dll", "winmm.dll", "msvcrt.dll"}
WINMM_IMPORTS = {"midiOutGetNumDevs", "midiOutOpen", "midiOutShortMsg", "midiOutReset", "midiOutClose"}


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

