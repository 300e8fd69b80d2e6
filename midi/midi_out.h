// CMidiOut: the program's MIDI output port. Opens one device at construction, is the MidiSink
// while the program runs, resets and closes the device at the end, and shows every failure of
// opening or closing in a message box.
#pragma once

#include <cstdint>
#include <string>

#include "core/midi_messages.h"
#include "midi_driver.h"
#include "message_boxes.h"

constexpr std::uint32_t MDCT_OPEN_FAILED = 0x07000001;
constexpr std::uint32_t MDCT_CLOSE_FAILED = 0x07000002;
constexpr std::uint32_t MDCT_PROGRAM_FAILED = 0x07000003;
constexpr std::uint32_t MDCT_EXCLUSIVE_FAILED = 0x07000004;
constexpr std::uint32_t MDCT_PARAM_ERROR = 0x07000005;

// 1 until the first "no device" box has been shown in this process; nothing sets it back.
extern std::int32_t g_bShowNoDeviceError;

class CMidiOut : public MidiSink {
public:
    CMidiOut(MidiDriver& driver, MessageBoxes& boxes, std::uint32_t deviceId);
    CMidiOut(const CMidiOut&) = delete;
    CMidiOut& operator=(const CMidiOut&) = delete;

    void Send(ShortMessage message) override;
    void Close();

    // Shows "MDCT%08X %s" for the code, system-modal. Uses no port state.
    static void ReportError(MessageBoxes& boxes, std::uint32_t code);

    // The numbered box's text for a code.
    static std::string NumberedText(std::uint32_t code);

    bool IsOpen() const { return m_hMidiOut != nullptr; }
    // The driver has let go of the open device by itself (one that turned out not to play): the
    // port is without a device from now on, as after a failed open, and Close calls nothing.
    void DeviceLetGo() { m_hMidiOut = nullptr; }

private:
    void Open(std::uint32_t deviceId);
    // The detail text for a failed open: ours for the codes we know, else the driver's own.
    std::string OpenFailureDetail(MidiResult result) const;

    MidiDriver& m_driver;
    MessageBoxes& m_boxes;
    MidiOutHandle m_hMidiOut = nullptr;
};
