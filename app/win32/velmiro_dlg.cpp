/*
 * Turns window messages into calls on the pad session and lends the session, through its PadWindow
 * base, the timer and the sleep it works with. Clicks and WM_TIMER reach their handlers through
 * the message table, while key presses are filtered earlier, in PreTranslateMessage. The session
 * starts in WM_INITDIALOG, once there is a window for the timer to belong to, and stops in
 * WM_DESTROY, while that window's handle is still valid.
 */
#include "velmiro_dlg.h"

#include <iterator>

#include "about_dlg.h"
#include "app/common/window_rules.h"
#include "app/common/window_template.h"
#include "core/strike_rules.h"
#include "midi/winmm/winmm_midi.h"

namespace {

using namespace window_template;

constexpr UINT_PTR KEYPOLL_TIMER_ID = 1;
constexpr std::uint32_t kMidiDeviceId = 0;

} // namespace

// The six buttons share one handler, told apart by id: a click on IDC_B_BIG arrives as WM_COMMAND
// with 1003 in the low word, and OnStrikeButton gets 1003.
const MessageMapEntry CVelmiroDlg::kMessageEntries[] = {
    OnMessage<CVelmiroDlg, &CVelmiroDlg::OnSysCommand>(WM_SYSCOMMAND),
    OnMessage<CVelmiroDlg, &CVelmiroDlg::OnPaint>(WM_PAINT),
    OnMessage<CVelmiroDlg, &CVelmiroDlg::OnQueryDragIcon>(WM_QUERYDRAGICON),
    OnClicked<CVelmiroDlg, &CVelmiroDlg::OnStrikeButton>(IDC_A_BIG),
    OnClicked<CVelmiroDlg, &CVelmiroDlg::OnStrikeButton>(IDC_A_MEDIUM),
    OnClicked<CVelmiroDlg, &CVelmiroDlg::OnStrikeButton>(IDC_A_SMALL),
    OnClicked<CVelmiroDlg, &CVelmiroDlg::OnStrikeButton>(IDC_B_BIG),
    OnClicked<CVelmiroDlg, &CVelmiroDlg::OnStrikeButton>(IDC_B_MEDIUM),
    OnClicked<CVelmiroDlg, &CVelmiroDlg::OnStrikeButton>(IDC_B_SMALL),
    OnMessage<CVelmiroDlg, &CVelmiroDlg::OnDestroy>(WM_DESTROY),
    OnMessage<CVelmiroDlg, &CVelmiroDlg::OnTimer>(WM_TIMER),
};

const MessageMap CVelmiroDlg::kMessageMap{&Dialog::kMessageMap, kMessageEntries, std::size(kMessageEntries)};

// m_session takes a reference to m_keys, so m_keys must stay declared before it in the class.
// LoadIconW returns a shared icon, which is why nothing here destroys m_hIcon.
CVelmiroDlg::CVelmiroDlg(HINSTANCE instance, MessageBoxes& boxes)
    : Dialog(instance, IDD_MAIN), m_session(*this, WinMmMidiDriver::Instance(), boxes, m_keys),
      m_hIcon(LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP)))
{
}

const MessageMap* CVelmiroDlg::GetMessageMap() const
{
    return &kMessageMap;
}

BOOL CVelmiroDlg::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_KEYDOWN) {
        // FALSE lets the key through without the dialog manager's keyboard handling, TRUE drops
        // it, and only the third case goes on to the base.
        switch (window_rules::FilterKeyDown(msg->wParam)) {
        case window_rules::KeyDownFilter::Dispatch:
            return FALSE;
        case window_rules::KeyDownFilter::Swallow:
            return TRUE;
        case window_rules::KeyDownFilter::DialogManager:
            break;
        }
    }
    return Dialog::PreTranslateMessage(msg);
}

BOOL CVelmiroDlg::OnInitDialog()
{
    Dialog::OnInitDialog();

    // With FALSE, GetSystemMenu gives this window its own copy of the menu to change. If the
    // string is missing, LoadStringW returns 0 and neither separator nor item is added.
    if (HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE)) {
        wchar_t text[256];
        int length = LoadStringW(Instance(), IDS_ABOUT_MENU, text, std::size(text));
        if (length > 0) {
            AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(systemMenu, MF_STRING, window_rules::IDM_ABOUT, text);
        }
    }

    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // The window is still hidden, so any box of a failed open comes before the window.
    m_session.Start(kMidiDeviceId);

    // The dialog manager puts the focus on the first tab stop, the OK button.
    return TRUE;
}

void CVelmiroDlg::OnStrikeButton(UINT buttonId)
{
    m_session.OnButton(static_cast<int>(buttonId));
}

MessageResult CVelmiroDlg::OnTimer(WPARAM, LPARAM)
{
    // Whatever the timer's id: the system's key state, not our key messages, so keys strike
    // whether or not we have the focus.
    m_session.OnTick();
    return DefaultProcessing();
}

MessageResult CVelmiroDlg::OnSysCommand(WPARAM commandId, LPARAM)
{
    if (window_rules::IsAboutCommand(commandId)) {
        CAboutDlg about(Instance());
        (void)about.DoModal(m_hWnd);
        return Handled();
    }
    return DefaultProcessing();
}

MessageResult CVelmiroDlg::OnPaint(WPARAM, LPARAM)
{
    if (!IsIconic(m_hWnd))
        return DefaultProcessing();

    // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT.
    // Handled then keeps the default painting from following.
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    int iconWidth = GetSystemMetrics(SM_CXICON);
    int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(m_hWnd, &client);
    window_rules::Point origin = window_rules::MinimisedIconOrigin(
        {client.left, client.top, client.right, client.bottom}, iconWidth, iconHeight);
    DrawIcon(dc, origin.x, origin.y, m_hIcon);
    EndPaint(m_hWnd, &paint);
    return Handled();
}

MessageResult CVelmiroDlg::OnQueryDragIcon(WPARAM, LPARAM)
{
    return Handled(reinterpret_cast<LRESULT>(m_hIcon));
}

MessageResult CVelmiroDlg::OnDestroy(WPARAM wParam, LPARAM lParam)
{
    // The base handling first, then the poll stops, the pause, and the port is closed and freed.
    (void)BaseHandling(WM_DESTROY, wParam, lParam);
    m_session.Stop();
    return Handled();
}

// Starting again while the timer runs replaces it, as window and id are the same. SetTimer raises
// intervals under 10 ms to 10.
void CVelmiroDlg::StartKeyPoll(std::chrono::milliseconds interval)
{
    // Without a procedure, so that the ticks come as WM_TIMER through the message table.
    (void)SetTimer(m_hWnd, KEYPOLL_TIMER_ID, static_cast<UINT>(interval.count()), nullptr);
}

void CVelmiroDlg::StopKeyPoll()
{
    KillTimer(m_hWnd, KEYPOLL_TIMER_ID);
}

// Blocks the window's thread: no click or tick is handled until it returns. The duration must not
// be negative, since -1 would become INFINITE in the cast.
void CVelmiroDlg::Pause(std::chrono::milliseconds duration)
{
    Sleep(static_cast<DWORD>(duration.count()));
}
