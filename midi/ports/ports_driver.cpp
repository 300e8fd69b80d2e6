#include "ports_driver.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <unistd.h>

namespace {

constexpr const char* kClientName = "Velmiro";
constexpr const char* kSequencerDevice = "/dev/snd/seq";

// Bytes of a short message by its status, as a MIDI cable carries it.
unsigned MessageLength(std::uint8_t status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        if (status == 0xF1 || status == 0xF3)
            return 2;
        if (status == 0xF2)
            return 3;
        return 1;
    default:
        return 3;
    }
}

// With a callback set, RtMidi reports warnings and errors here instead of throwing or
// printing; the call that caused them then fails through its own result.
void RecordError(RtMidiError::Type type, const std::string& text, void* sink)
{
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING && sink)
        *static_cast<std::string*>(sink) = text;
}

} // namespace

struct PortsDriver::Port {
    std::unique_ptr<RtMidiOut> out;
    std::string name;
    std::string lastError;
};

PortsDriver::PortsDriver() = default;
PortsDriver::~PortsDriver() = default;

RtMidiOut* PortsDriver::Lister()
{
    if (!m_lister) {
        // Without the kernel's sequencer (containers, some minimal systems) RtMidi and ALSA
        // would each print a complaint on every start; there is simply no port to list.
        if (::access(kSequencerDevice, R_OK | W_OK) != 0)
            return nullptr;
        try {
            m_lister = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
            // Listing failures show as an empty list; the callback keeps RtMidi from printing.
            m_lister->setErrorCallback(RecordError, nullptr);
        } catch (...) {
            // No MIDI system answers: no ports.
        }
    }
    return m_lister.get();
}

unsigned PortsDriver::GetNumDevs()
{
    RtMidiOut* lister = Lister();
    try {
        return lister ? lister->getPortCount() : 0;
    } catch (...) {
        return 0;
    }
}

std::vector<std::string> PortsDriver::PortNames()
{
    std::vector<std::string> names;
    RtMidiOut* lister = Lister();
    if (!lister)
        return names;
    try {
        for (unsigned i = 0, n = lister->getPortCount(); i < n; ++i)
            names.push_back(lister->getPortName(i));
    } catch (...) {
    }
    return names;
}

MidiResult PortsDriver::Open(MidiOutHandle* handle, std::uint32_t deviceId)
{
    if (deviceId >= GetNumDevs())
        return kMidiBadDeviceId;
    auto port = std::make_unique<Port>();
    try {
        port->name = m_lister->getPortName(deviceId);
        port->out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
        port->out->setErrorCallback(RecordError, &port->lastError);
        port->out->openPort(deviceId, "Velmiro out");
    } catch (const RtMidiError& e) {
        port->lastError = e.getMessage();
    } catch (const std::exception& e) {
        port->lastError = e.what();
    }
    // A port that went away between listing and opening shows as an empty name.
    if (port->name.empty())
        return kMidiBadDeviceId;
    if (!port->out || !port->out->isPortOpen() || !port->lastError.empty()) {
        m_details[kMidiPortRefused] = "MIDI ポート「" + port->name + "」に接続できませんでした。" +
                                      (port->lastError.empty() ? "" : "\n" + port->lastError);
        return kMidiPortRefused;
    }
    *handle = reinterpret_cast<MidiOutHandle>(port.get());
    m_open.push_back(std::move(port));
    return kMidiNoError;
}

PortsDriver::Port* PortsDriver::Find(MidiOutHandle handle)
{
    for (auto& port : m_open)
        if (reinterpret_cast<MidiOutHandle>(port.get()) == handle)
            return port.get();
    return nullptr;
}

MidiResult PortsDriver::ShortMsg(MidiOutHandle handle, ShortMessage message)
{
    Port* port = Find(handle);
    if (!port)
        return kMidiInvalidHandle;
    const unsigned char bytes[3] = {MessageStatus(message), MessageData1(message), MessageData2(message)};
    if (bytes[0] < 0x80)
        return kMidiInvalidParam;
    try {
        port->out->sendMessage(bytes, MessageLength(bytes[0]));
    } catch (...) {
        // The port vanished or the sequencer went away: the message is lost, as any send may be.
    }
    return kMidiNoError;
}

MidiResult PortsDriver::Reset(MidiOutHandle handle)
{
    Port* port = Find(handle);
    if (!port)
        return kMidiInvalidHandle;
    port->lastError.clear();
    try {
        for (unsigned char ch = 0; ch < 16; ++ch) {
            const unsigned char notesOff[3] = {static_cast<unsigned char>(0xB0 | ch), 123, 0};
            const unsigned char resetControllers[3] = {static_cast<unsigned char>(0xB0 | ch), 121, 0};
            port->out->sendMessage(notesOff, 3);
            port->out->sendMessage(resetControllers, 3);
        }
    } catch (...) {
        return kMidiError;
    }
    return port->lastError.empty() ? kMidiNoError : kMidiError;
}

MidiResult PortsDriver::Close(MidiOutHandle handle)
{
    Port* port = Find(handle);
    if (!port)
        return kMidiInvalidHandle;
    try {
        port->out->closePort();
    } catch (...) {
    }
    m_open.erase(std::find_if(m_open.begin(), m_open.end(), [port](const auto& p) { return p.get() == port; }));
    return kMidiNoError;
}

std::string PortsDriver::DescribeError(MidiResult code)
{
    auto it = m_details.find(code);
    return it == m_details.end() ? std::string() : it->second;
}
