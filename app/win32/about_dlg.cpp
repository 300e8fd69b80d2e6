/*
 * Ties the shared dialog layer to the About template, adding no behaviour.
 */
#include "about_dlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg(HINSTANCE instance) : Dialog(instance, IDD_ABOUT) {}
