// CVelmiroDlg: the main window on Win32. Hands its clicks and timer ticks to the pad session,
// which owns the MIDI output port for the window's whole life; keeps Enter and Escape from
// ending it and the strike keys from its controls; opens the About box from its system menu.
#pragma once

#include "app/common/pad_session.h"
#include "dialog.h"
#include "key_state.h"

class CVelmiroDlg : public Dialog, private PadWindow {
public:
    // The port's boxes go to `boxes`, which outlives the window.
    CVelmiroDlg(HINSTANCE instance, MessageBoxes& boxes);

protected:
    const MessageMap* GetMessageMap() const override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;

private:
    MessageResult OnSysCommand(WPARAM commandId, LPARAM position);
    MessageResult OnPaint(WPARAM, LPARAM);
    MessageResult OnQueryDragIcon(WPARAM, LPARAM);
    MessageResult OnDestroy(WPARAM, LPARAM);
    MessageResult OnTimer(WPARAM, LPARAM);
    void OnStrikeButton(UINT buttonId);

    void StartKeyPoll(std::chrono::milliseconds interval) override;
    void StopKeyPoll() override;
    void Pause(std::chrono::milliseconds duration) override;

    static const MessageMapEntry kMessageEntries[];
    static const MessageMap kMessageMap;

    AsyncKeyState m_keys;
    // Opens the port in WM_INITDIALOG and closes and frees it in WM_DESTROY, nowhere else.
    PadSession m_session;
    HICON m_hIcon;
};
