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
    m_polling = true;
}

void PadSession::Stop()
{
    // The poll stops first, so no tick finds the device closing.
    m_polling = false;
    m_window.StopKeyPoll();
    m_window.Pause(kPauseBeforeClose);
    CloseDevice();
}

bool PadSession::SwitchDevice(std::uint32_t deviceId)
{
    const bool polling = std::exchange(m_polling, false);
    if (polling)
        m_window.StopKeyPoll();
    CloseDevice();
    OpenDevice(deviceId);
    if (polling) {
        m_window.StartKeyPoll(kKeyPollInterval);
        m_polling = true;
    }
    return DeviceOpen();
}

void PadSession::DeviceFailedAfterOpen(const std::string& detail)
{
    if (!DeviceOpen())
        return;
    const bool polling = std::exchange(m_polling, false);
    if (polling)
        m_window.StopKeyPoll();
    // The port is out of the strikes' reach while its boxes wait, as during an open, and comes
    // back without a device, as a failed open leaves it: the driver has let go of it.
    std::unique_ptr<CMidiOut> port = std::move(m_pMidiOut);
    port->DeviceLetGo();
    m_boxes.Show(detail, kBoxApplicationModal);
    CMidiOut::ReportError(m_boxes, MDCT_OPEN_FAILED);
    m_pMidiOut = std::move(port);
    if (polling) {
        m_window.StartKeyPoll(kKeyPollInterval);
        m_polling = true;
    }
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
