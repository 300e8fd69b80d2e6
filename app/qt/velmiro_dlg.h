// CVelmiroDlg: the program's main window on Qt. Hands its clicks, touches and key-poll ticks to
// the pad session, which owns the MIDI output port for the window's whole life; keeps Enter,
// Escape and the strike keys away from its controls; opens the About box from its context menu,
// where the program also offers its choice of MIDI output and sound.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/common/pad_session.h"
#include "touch_strikes.h"

class OutputMenu;
class QKeyEvent;
class QMenu;
class QPushButton;

class CVelmiroDlg : public QDialog, private PadWindow {
    Q_OBJECT
public:
    // What the window works with; all of it outlives the window.
    struct Services {
        MidiDriver& driver;
        MessageBoxes& boxes;
        KeyStateQuery& keys;
        std::uint32_t deviceId = 0;
        // The pause between stopping the poll and closing the port; empty: block the UI thread.
        std::function<void(std::chrono::milliseconds)> pause;
        // The choice of MIDI output and sound in the context menu; null: the About item alone.
        OutputMenu* outputMenu = nullptr;
    };

    explicit CVelmiroDlg(Services services);
    ~CVelmiroDlg() override;

    // The window's whole life: initialise while hidden (port, set-up messages, poll), show
    // centred on the primary screen, run until OK or a close request, then shut down.
    int DoModal();

    // The pieces tests look at.
    const QTimer& KeyPollTimer() const { return m_keyPollTimer; }
    QPushButton* OkButton() const { return m_ok; }
    const std::array<QPushButton*, 6>& StrikeButtons() const { return m_strikeButtons; }

    // The window-level steps, in the order DoModal runs them; the pad's own work is the session's.
    void OnInitDialog();
    void OnDestroy();
    void OnSysCommand(unsigned id);
    // The built-in synthesizer, made once the window is up, plays or turns out not to: in that
    // case it is told in the boxes of a failed open, and the pad runs on silent.
    void OnSynthMade(bool plays, const std::string& detail);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void StartKeyPoll(std::chrono::milliseconds interval) override;
    void StopKeyPoll() override;
    void Pause(std::chrono::milliseconds duration) override;
    // Down and Right: the next control of the round; Up and Left: the previous one.
    bool MoveFocusByArrow(const QKeyEvent& key);

    Services m_services;
    PadSession m_session;
    QIcon m_hIcon;
    QTimer m_keyPollTimer;
    TouchStrikes m_touch;
    QMenu* m_systemMenu = nullptr;
    QPushButton* m_ok = nullptr;
    std::array<QPushButton*, 6> m_strikeButtons{};
    // Every control in template order, the group boxes too: the arrow keys' round.
    std::array<QWidget*, 9> m_arrowOrder{};
};
