// Our own small dialog layer: a dialog run modally from a template resource by a loop of its
// own (so a pre-translation hook sees each message before the dialog manager does), message
// tables declared once per class, and centring when the window first appears. It calls nothing
// of the application's: the module holding the templates and each run's owner are handed in.
#pragma once

#include <cstddef>

#include <windows.h>

class Dialog;

// A handler's answer: handled, with the message's result, or left to the dialog manager's
// default processing, which then runs after the handler.
struct MessageResult {
    bool handled;
    LRESULT value;
};

constexpr MessageResult Handled(LRESULT value = 0)
{
    return {true, value};
}
constexpr MessageResult DefaultProcessing()
{
    return {false, 0};
}

struct MessageMapEntry {
    UINT message;
    WORD notifyCode; // WM_COMMAND only
    WORD idFirst;    // WM_COMMAND only: the control ids the entry serves
    WORD idLast;
    MessageResult (*handler)(Dialog& dialog, WPARAM wParam, LPARAM lParam);
};

// A class's table and the table of its base class, searched in that order.
struct MessageMap {
    const MessageMap* base;
    const MessageMapEntry* entries;
    std::size_t count;
};

template <class D, MessageResult (D::*Handler)(WPARAM, LPARAM)>
MessageResult CallMessageHandler(Dialog& dialog, WPARAM wParam, LPARAM lParam)
{
    return (static_cast<D&>(dialog).*Handler)(wParam, lParam);
}

template <class D, void (D::*Handler)(UINT)> MessageResult CallClickHandler(Dialog& dialog, WPARAM wParam, LPARAM)
{
    (static_cast<D&>(dialog).*Handler)(LOWORD(wParam));
    return Handled();
}

// Table entry for a window message.
template <class D, MessageResult (D::*Handler)(WPARAM, LPARAM)> constexpr MessageMapEntry OnMessage(UINT message)
{
    return {message, 0, 0, 0, &CallMessageHandler<D, Handler>};
}

// Table entry for BN_CLICKED from one control; the handler is given the control's id.
template <class D, void (D::*Handler)(UINT)> constexpr MessageMapEntry OnClicked(WORD controlId)
{
    return {WM_COMMAND, BN_CLICKED, controlId, controlId, &CallClickHandler<D, Handler>};
}

class Dialog {
public:
    // The template is resource templateId of the module `instance`.
    Dialog(HINSTANCE instance, UINT templateId);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog();

    // Creates the window, owned by `owner` (null for none), runs its modal loop until EndDialog,
    // hides and destroys it; the owner takes no input meanwhile. Returns the EndDialog value, or
    // -1 when the window could not be created.
    INT_PTR DoModal(HWND owner);
    void EndDialog(INT_PTR result);

    // The window while it exists, else null.
    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    HINSTANCE Instance() const { return m_hInstance; }

    // Every queued message addressed to the dialog or one of its controls comes here first;
    // TRUE consumes it. The base hands it to the dialog manager's keyboard handling.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // TRUE: the dialog manager gives the focus to the first tab stop.
    virtual BOOL OnInitDialog();
    // The dialog manager's own handling of the message being handled, run now rather than after
    // the handler: for handlers whose base handling comes first. The handler then returns
    // Handled(), so that it does not run a second time.
    LRESULT BaseHandling(UINT message, WPARAM wParam, LPARAM lParam);
    virtual const MessageMap* GetMessageMap() const;

    // The base table: IDOK and IDCANCEL end the dialog with their own ids.
    static const MessageMap kMessageMap;

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL HandleInitDialog();
    MessageResult Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void RunModalLoop();
    void CentreWindow();
    bool IsOwnMessage(HWND target) const;

    void OnOK(UINT id);
    void OnCancel(UINT id);

    static const MessageMapEntry kMessageEntries[];

    HINSTANCE m_hInstance;
    UINT m_templateId;
    bool m_ended = false;
    INT_PTR m_result = -1;
    // The message whose base handling runs now: the dialog procedure leaves it to the manager.
    UINT m_baseHandling = 0;
};
