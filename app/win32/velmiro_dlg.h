// CVelmiroDlg: the main window. Owns the MIDI output port for its whole life, strikes on the
// six buttons and on the 100 ms key poll, keeps Enter and Escape from ending it, and opens the
// About box from its system menu.
#pragma once

#include <memory>

#include "dialog.h"
#include "midi/midi_out.h"

class CVelmiroDlg : public Dialog {
public:
    CVelmiroDlg();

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

    static const MessageMapEntry kMessageEntries[];
    static const MessageMap kMessageMap;

    // Created in WM_INITDIALOG, closed and released in WM_DESTROY, nowhere else.
    std::unique_ptr<CMidiOut> m_pMidiOut;
    HICON m_hIcon;
};
