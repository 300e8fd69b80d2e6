"""What Velmiro.exe must show: its texts, templates, imports and the MIDI messages it sends,
and the checks of a window as the automation program describes it."""

from wine_env import check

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
REGISTRY_KEY = "アプリケーション ウィザードで生成されたローカル アプリケーション"

# Extended templates, dumped from the executable by the resource dumper. Styles are the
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

