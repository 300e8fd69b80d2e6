// CVelmiroDlg: the program's main window. Owns the MIDI output port for its whole life, turns
// clicks and key-poll ticks into strikes, and keeps Enter, Escape and the strike keys away from
// its controls.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/strike_rules.h"
#include "midi/midi_out.h"

class KeyStateQuery;
class QMenu;
class QPushButton;

constexpr int KEYPOLL_TIMER_ID = 1;
constexpr unsigned IDM_ABOUT = 0x0010;

class CVelmiroDlg : public QDialog {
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
    };

    explicit CVelmiroDlg(Services services);
    ~CVelmiroDlg() override;

    // The window's whole life: initialise while hidden (port, set-up messages, poll), show
    // centred on the primary screen, run until OK or a close request, then shut down.
    int DoModal();

    // The pieces tests look at.
    const QTimer& KeyPollTimer() const { return m_keyPollTimer; }
    QMenu* SystemMenu() const { return m_systemMenu; }
    QPushButton* OkButton() const { return m_ok; }
    const std::array<QPushButton*, 6>& StrikeButtons() const { return m_strikeButtons; }

    // The window-level steps, in the order DoModal runs them.
    void OnInitDialog();
    void OnDestroy();
    void OnTimer();
    void OnSysCommand(unsigned id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnStrikeButton(const StrikeInput& input);
    void CentreOnPrimaryScreen();

    Services m_services;
    std::unique_ptr<CMidiOut> m_pMidiOut;
    QIcon m_hIcon;
    QTimer m_keyPollTimer;
    QMenu* m_systemMenu = nullptr;
    QPushButton* m_ok = nullptr;
    std::array<QPushButton*, 6> m_strikeButtons{};
};
