#include "pad_session.h"

#include <utility>

#include "app/common/window_template.h"

PadSession::PadSession(PadWindow& window, MidiDriver& driver, MessageBoxes& boxes, KeyStateQuery& keys)
    : m_window(window), m_driver(driver), m_boxes(boxes), m_keys(keys)
{
}

PadSession::~PadSession() = default;

void PadSession::Start(std::uint32_t deviceId)
{
    OpenDevice(deviceId);
    m_window.StartKeyPoll(kKeyPollInterval);
}

void PadSession::Stop()
{
    // The poll stops first, so no tick finds the device closing.
    m_window.StopKeyPoll();
    m_window.Pause(kPauseBeforeClose);
    CloseDevice();
}

bool PadSession::SwitchDevice(std::uint32_t deviceId)
{
    CloseDevice();
    OpenDevice(deviceId);
    return DeviceOpen();
}

void PadSession::OnButton(int buttonId)
{
    if (!m_pMidiOut)
        return;
    if (const StrikeInput* input = window_template::StrikeInputForButton(buttonId))
        SendAll(*m_pMidiOut, ButtonStrike(input->side, input->strength));
}

void PadSession::OnTick()
{
    if (!m_pMidiOut)
        return;
    SendAll(*m_pMidiOut, PollStrike(m_keys.Sample()));
}

void PadSession::OpenDevice(std::uint32_t deviceId)
{
    // Sent whether or not the device opened: without one they are lost like any strike.
    auto port = std::make_unique<CMidiOut>(m_driver, m_boxes, deviceId);
    SendAll(*port, MixerSetupMessages());
    m_pMidiOut = std::move(port);
}

void PadSession::CloseDevice()
{
    if (std::unique_ptr<CMidiOut> port = std::move(m_pMidiOut))
        port->Close();
}
