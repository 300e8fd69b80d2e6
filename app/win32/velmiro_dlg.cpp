#include "velmiro_dlg.h"

#include <iterator>

#include "about_dlg.h"
#include "application.h"
#include "core/midi_messages.h"
#include "core/strike_rules.h"
#include "midi/winmm/winmm_midi.h"
#include "resource.h"
#include "window_rules.h"

namespace {

constexpr UINT_PTR KEYPOLL_TIMER_ID = 1;
constexpr UINT kKeyPollMilliseconds = 100;
constexpr DWORD kPauseBeforeCloseMilliseconds = 100;
constexpr UINT kMidiDeviceId = 0;

} // namespace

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

CVelmiroDlg::CVelmiroDlg()
    : Dialog(IDD_MAIN, nullptr), m_hIcon(LoadIconW(Application::Current().Instance(), MAKEINTRESOURCEW(IDI_APP)))
{
}

const MessageMap* CVelmiroDlg::GetMessageMap() const
{
    return &kMessageMap;
}

BOOL CVelmiroDlg::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_KEYDOWN) {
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

    if (HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE)) {
        wchar_t text[256];
        int length = LoadStringW(Application::Current().Instance(), IDS_ABOUT_MENU, text, std::size(text));
        if (length > 0) {
            AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(systemMenu, MF_STRING, window_rules::IDM_ABOUT, text);
        }
    }

    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // The window is still hidden, so any box of a failed open comes before the window.
    m_pMidiOut = std::make_unique<CMidiOut>(WinMmMidiDriver::Instance(), AppMessageBoxes::Instance(), kMidiDeviceId);
    SendAll(*m_pMidiOut, MixerSetupMessages());

    (void)SetTimer(m_hWnd, KEYPOLL_TIMER_ID, kKeyPollMilliseconds, nullptr);

    // The dialog manager puts the focus on the first tab stop, the OK button.
    return TRUE;
}

void CVelmiroDlg::OnStrikeButton(UINT buttonId)
{
    if (const StrikeInput* input = StrikeInputForButton(static_cast<int>(buttonId)))
        SendAll(*m_pMidiOut, ButtonStrike(input->side, input->strength));
}

MessageResult CVelmiroDlg::OnTimer(WPARAM, LPARAM)
{
    // The system's key state, not our key messages: keys strike whether or not we have the
    // focus, and a press released between two ticks still counts.
    KeySnapshot keys;
    for (std::size_t i = 0; i < kStrikeInputs.size(); ++i)
        keys.flags[i] = GetAsyncKeyState(kStrikeInputs[i].key) != 0;
    SendAll(*m_pMidiOut, PollStrike(keys));
    return DefaultProcessing();
}

MessageResult CVelmiroDlg::OnSysCommand(WPARAM commandId, LPARAM)
{
    if (window_rules::IsAboutCommand(commandId)) {
        CAboutDlg about;
        (void)about.DoModal();
        return Handled();
    }
    return DefaultProcessing();
}

MessageResult CVelmiroDlg::OnPaint(WPARAM, LPARAM)
{
    if (!IsIconic(m_hWnd))
        return DefaultProcessing();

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

MessageResult CVelmiroDlg::OnDestroy(WPARAM, LPARAM)
{
    // The timer stops first, so no tick finds the port closing; the pause lets the last
    // strikes ring before the reset silences them.
    KillTimer(m_hWnd, KEYPOLL_TIMER_ID);
    Sleep(kPauseBeforeCloseMilliseconds);
    if (m_pMidiOut) {
        m_pMidiOut->Close();
        m_pMidiOut.reset();
    }
    return DefaultProcessing();
}
