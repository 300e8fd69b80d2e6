#include "velmiro_app.h"

#include <commctrl.h>

#include "velmiro_dlg.h"
#include "win32_message_boxes.h"

namespace {

// The profile key the application is registered under. Nothing is ever read or written there.
constexpr wchar_t kRegistryKey[] = L"アプリケーション ウィザードで生成されたローカル アプリケーション";

} // namespace

CVelmiroApp theApp;

BOOL CVelmiroApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    (void)InitCommonControlsEx(&controls);

    SetRegistryKey(kRegistryKey);

    // The main window owns the port's boxes from the moment its window exists.
    Win32MessageBoxes boxes;
    CVelmiroDlg dlg(Instance(), boxes);
    boxes.SetOwner(&dlg);
    (void)dlg.DoModal(nullptr);

    // No message loop of our own: the program ends with its main window.
    return FALSE;
}
