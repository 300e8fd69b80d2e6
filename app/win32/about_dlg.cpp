/*
 * Binds the About box to its template; the rest is Dialog's.
 */
#include "about_dlg.h"

#include "app/common/window_template.h"

CAboutDlg::CAboutDlg(HINSTANCE instance) : Dialog(instance, window_template::IDD_ABOUT) {}
