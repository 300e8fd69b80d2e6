// CAboutDlg: the About box, opened from the main window's system menu.
#pragma once

#include "dialog.h"

class CAboutDlg : public Dialog {
public:
    explicit CAboutDlg(HINSTANCE instance);
};
