// PadSession: the drum pad's work, the same for every window toolkit. The main window forwards
// its events here (initialised, strike button clicked, poll tick, destroyed); the session owns
// the MIDI output port, sends the set-up messages, runs the strike rules and keeps the order of
// opening and closing. What differs between platforms comes in through two seams: the key-state
// query, and the window's timer and pause.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "key_state_query.h"
#include "midi/message_boxes.h"
#include "midi/midi_driver.h"
#include "midi/midi_out.h"

// What the main window does for the session with its toolkit.
class PadWindow {
public:
    virtual ~PadWindow() = default;
    // A repeating timer on the user-interface thread whose every tick the window forwards to
    // PadSession::OnTick, also while a modal box of the window runs.
    virtual void StartKeyPoll(std::chrono::milliseconds interval) = 0;
    virtual void StopKeyPoll() = 0;
    // Blocks the user-interface thread.
    virtual void Pause(std::chrono::milliseconds duration) = 0;
};

class PadSession {
public:
    static constexpr std::chrono::milliseconds kKeyPollInterval{100};
    // Between stopping the poll and closing the device: the last strikes ring before the reset.
    static constexpr std::chrono::milliseconds kPauseBeforeClose{100};

    // All four outlive the session.
    PadSession(PadWindow& window, MidiDriver& driver, MessageBoxes& boxes, KeyStateQuery& keys);
    PadSession(const PadSession&) = delete;
    PadSession& operator=(const PadSession&) = delete;
    ~PadSession();

    // The window is initialised but still hidden: open the device (any box of a failed open
    // comes up now, before the window shows), send the mixer set-up, start the key poll.
    void Start(std::uint32_t deviceId);
    // A strike button was clicked: the button rule, sent at once.
    void OnButton(int buttonId);
    // A timer tick of any id: sample the keys and send what the poll rule makes of them.
    void OnTick();
    // The window is being destroyed: stop the poll, pause, then reset and close the device.
    void Stop();
    // The player chose another device while the pad runs: the current one is reset and closed
    // as at the end, the new one opened as at start, each with its boxes, and the set-up sent
    // again. The poll stops meanwhile, so that no tick comes while a box waits, and runs on after.
    // Returns whether the new device opened; if not, the pad goes on silent.
    bool SwitchDevice(std::uint32_t deviceId);
    // The device that opened turned out not to play after all (the built-in synthesizer, made
    // once the window is up, found it could not): told as a failed open is told, the detail box
    // and then the numbered one, with the poll stopped while they wait; the port is then without
    // a device, as after a failed open, and nothing resets or closes it at the end. The pad runs
    // on silent.
    void DeviceFailedAfterOpen(const std::string& detail);

    // Both strike handlers do nothing while there is no port: before Start has made it (a tick
    // can come while the boxes of a failed open wait), and after Stop has closed it.
    bool HasPort() const { return m_pMidiOut != nullptr; }
    // A port with a device open in it.
    bool DeviceOpen() const { return m_pMidiOut && m_pMidiOut->IsOpen(); }

private:
    // One device's life, kept apart from the poll so that the device can change while the pad
    // runs: the port is assigned only once its opening (and every box of it) is over, and
    // taken away before its closing starts.
    void OpenDevice(std::uint32_t deviceId);
    void CloseDevice();

    PadWindow& m_window;
    MidiDriver& m_driver;
    MessageBoxes& m_boxes;
    KeyStateQuery& m_keys;
    std::unique_ptr<CMidiOut> m_pMidiOut;
    bool m_polling = false; // between Start and Stop
};
