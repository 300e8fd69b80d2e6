/*
 * Runs a modal dialog on a window made with CreateDialogParamW: DoModal creates it, pumps messages
 * until m_ended is set, then destroys it. DialogProc finds the object through DWLP_USER, stored at
 * WM_INITDIALOG, and gives each message to Dispatch, which searches a chain of message maps for a
 * handler. Handlers end the dialog by setting a flag and a result, so the window still exists when
 * they return. BaseHandling lets a handler call on the dialog manager's default action without
 * being entered again.
 */
#include "dialog.h"

#include <iterator>

#include "app/common/window_rules.h"

namespace {

window_rules::Rect ToRect(const RECT& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The messages whose result a dialog procedure returns itself instead of storing it.
bool ResultReturnedDirectly(UINT message)
{
    switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
        return true;
    default:
        return false;
    }
}

} // namespace

// Escape and the title bar's close button also arrive as IDCANCEL commands from the dialog
// manager, so OnCancel answers them too.
const MessageMapEntry Dialog::kMessageEntries[] = {
    OnClicked<Dialog, &Dialog::OnOK>(IDOK),
    OnClicked<Dialog, &Dialog::OnCancel>(IDCANCEL),
};

// The null base ends the chain that Dispatch walks.
const MessageMap Dialog::kMessageMap{nullptr, kMessageEntries, std::size(kMessageEntries)};

Dialog::Dialog(HINSTANCE instance, UINT templateId) : m_hInstance(instance), m_templateId(templateId) {}

Dialog::~Dialog() = default;

const MessageMap* Dialog::GetMessageMap() const
{
    return &kMessageMap;
}

// IsDialogMessageW does the keyboard work of a dialog (Tab, arrows, Enter, Escape). A nonzero
// result means that it has dispatched the message already, so the loop must not do so again.
BOOL Dialog::PreTranslateMessage(MSG* msg)
{
    return IsDialogMessageW(m_hWnd, msg);
}

// TRUE lets the system give the focus to the default control; an override that sets the focus
// itself returns FALSE.
BOOL Dialog::OnInitDialog()
{
    return TRUE;
}

// Runs the default action of DefDlgProcW from inside a handler. That calls DialogProc again with
// the same message, which it recognises by m_baseHandling and answers FALSE; without the mark the
// handler would call itself without end.
LRESULT Dialog::BaseHandling(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The dialog manager calls the dialog procedure first and acts only on a FALSE from it.
    const UINT outer = m_baseHandling;
    m_baseHandling = message;
    const LRESULT result = DefDlgProcW(m_hWnd, message, wParam, lParam);
    // Put back rather than cleared, since the default action may send another message whose
    // handler comes through here as well.
    m_baseHandling = outer;
    return result;
}

void Dialog::OnOK(UINT)
{
    EndDialog(IDOK);
}

void Dialog::OnCancel(UINT)
{
    EndDialog(IDCANCEL);
}

// Only marks the end; the loop sees it once the current message is done. The system's own
// EndDialog is for windows made by the DialogBox functions, which this one is not.
void Dialog::EndDialog(INT_PTR result)
{
    m_result = result;
    m_ended = true;
}

INT_PTR Dialog::DoModal(HWND owner)
{
    // The owner takes no input while the dialog runs; its timers and painting go on.
    bool reenableOwner = owner != nullptr && IsWindowEnabled(owner);
    // An owner that was disabled already is left so, and is not enabled at the end either: whoever
    // disabled it still counts on that.
    if (reenableOwner)
        EnableWindow(owner, FALSE);

    m_ended = false;
    // What the caller gets if the window cannot be made or the loop ends without EndDialog.
    m_result = -1;
    HWND hwnd = CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(m_templateId), owner, &Dialog::DialogProc,
                                   reinterpret_cast<LPARAM>(this));
    if (hwnd != nullptr) {
        // OnInitDialog runs inside CreateDialogParamW and may have ended the dialog already; then
        // it is not shown here and the loop returns at once.
        if (!m_ended && !IsWindowVisible(hwnd))
            ShowWindow(hwnd, SW_SHOWNORMAL);
        RunModalLoop();
    }

    // Enable the owner before this window goes, so that activation returns to it.
    if (reenableOwner)
        EnableWindow(owner, TRUE);
    // The window may have been destroyed from outside while the loop ran.
    if (hwnd != nullptr && IsWindow(hwnd)) {
        if (owner != nullptr && GetActiveWindow() == hwnd)
            SetActiveWindow(owner);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        DestroyWindow(hwnd);
    }
    return m_result;
}

bool Dialog::IsOwnMessage(HWND target) const
{
    // Messages for the thread itself have no window, and m_hWnd is null once the window is gone;
    // neither may reach the dialog's key handling.
    return target != nullptr && m_hWnd != nullptr && (target == m_hWnd || IsChild(m_hWnd, target));
}

void Dialog::RunModalLoop()
{
    MSG msg;
    while (!m_ended) {
        // No window filter: messages for the thread's other windows are fetched and dispatched
        // too, which keeps the owner's timers and painting alive.
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // Someone asked the thread to quit: leave the request for whoever runs below us.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // An error is -1, not 0, and would otherwise pass for a fetched message.
        if (got == -1)
            break;
        if (IsOwnMessage(msg.hwnd) && PreTranslateMessage(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // lParam is the `this` that DoModal passed on creation. Both links are made before
    // HandleInitDialog, because the initialisation needs m_hWnd, which CreateDialogParamW has not
    // returned yet, and may cause messages that must find the object.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
        return self->HandleInitDialog();
    }

    // Messages before WM_INITDIALOG (WM_SETFONT) find no dialog yet and get default handling.
    auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr || (self->m_baseHandling != 0 && message == self->m_baseHandling))
        return FALSE;

    MessageResult result = self->Dispatch(message, wParam, lParam);
    // The last message a window gets, so the links between window and object are cut only after
    // the handlers have seen it.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
        // A window destroyed from outside must not leave its modal loop waiting forever.
        self->m_ended = true;
    }
    if (!result.handled)
        return FALSE;
    if (ResultReturnedDirectly(message))
        return result.value;
    // TRUE tells the dialog manager only that the message was handled; the actual result is read
    // from DWLP_MSGRESULT. It is stored last, as messages handled in between may write the same
    // slot.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result.value);
    return TRUE;
}

BOOL Dialog::HandleInitDialog()
{
    RECT before;
    GetWindowRect(m_hWnd, &before);
    BOOL result = OnInitDialog();

    // A window the initialisation did not place is centred before it is first shown.
    RECT after;
    GetWindowRect(m_hWnd, &after);
    // The same rectangle before and after means that OnInitDialog did not place the window. With
    // DS_CENTER the system has centred it already.
    if (SameRect(before, after) && (GetWindowLongPtrW(m_hWnd, GWL_STYLE) & DS_CENTER) == 0)
        CentreWindow();
    return result;
}

// Centres over the owner if that can be seen, otherwise in the work area. A hidden or minimised
// owner still decides which monitor is used.
void Dialog::CentreWindow()
{
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    bool overOwner = owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner);

    HMONITOR monitor = owner != nullptr ? MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST)
                                        : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // If the monitor cannot be asked, the primary monitor's work area takes its place.
    if (!GetMonitorInfoW(monitor, &info))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);

    RECT over = info.rcWork;
    if (overOwner)
        GetWindowRect(owner, &over);
    RECT self;
    GetWindowRect(m_hWnd, &self);
    window_rules::Point origin =
        window_rules::CentredOrigin(ToRect(over), self.right - self.left, self.bottom - self.top, ToRect(info.rcWork));
    SetWindowPos(m_hWnd, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The first match wins, so an entry in an earlier map hides one for the same message in the maps
// below it.
MessageResult Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (std::size_t i = 0; i < map->count; ++i) {
            const MessageMapEntry& entry = map->entries[i];
            if (entry.message != message)
                continue;
            // WM_COMMAND must match in notification code and id as well, with both ends of the id
            // range included. A click on OK has wParam 1: code 0 (BN_CLICKED) in the high word, id
            // 1 (IDOK) in the low.
            if (message == WM_COMMAND) {
                WORD id = LOWORD(wParam);
                if (HIWORD(wParam) != entry.notifyCode || id < entry.idFirst || id > entry.idLast)
                    continue;
            }
            return entry.handler(*this, wParam, lParam);
        }
    }
    return DefaultProcessing();
}
