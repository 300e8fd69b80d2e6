/*
 * Puts ALSA sequencer ports and JACK inputs behind one run of device numbers and sends short
 * messages to the open ones. Numbers below the count of ALSA names belong to RtMidi, the rest to
 * the one JackMidiPorts object. Open looks a number up in a fresh listing and hands out the
 * address of a Port that m_open owns until Close. A Port without an RtMidi client stands for a
 * JACK input, and that alone steers sending and closing.
 */
#include "ports_driver.h"

#include <algorithm>
#include <unistd.h>

#include "libs/rtmidi_library.h"
#include "midi/ports/jack_midi.h"

namespace {

constexpr const char* kClientName = "Velmiro";
constexpr const char* kSequencerDevice = "/dev/snd/seq";

// Bytes of a short message by its status, as a MIDI cable carries it.
unsigned MessageLength(std::uint8_t status)
{
    // The low four bits of a channel message are the channel, so 0x93 is looked up as 0x90 and
    // gives 3, and 0xC5 gives 2. From 0xF0 up they tell the message kind instead, so the whole
    // status is compared: 0xF2 gives 3, 0xF8 gives 1.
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

std::string Failure(const RtMidiWrapper* out)
{
    return out && !out->ok && out->msg ? out->msg : std::string();
}

// The name of port `i` as the lister gives it; empty when it cannot.
std::string PortName(RtMidiWrapper* lister, unsigned i)
{
    int length = 0;
    // Without a buffer the call only reports the size the name needs; the second call below fills
    // a string of that size.
    if (RtMidiC().rtmidi_get_port_name(lister, i, nullptr, &length) < 0 || !lister->ok || length <= 0)
        return {};
    std::string name(static_cast<std::size_t>(length), '\0');
    if (RtMidiC().rtmidi_get_port_name(lister, i, name.data(), &length) < 0 || !lister->ok)
        return {};
    // The reported size can include the terminating NUL, which would otherwise stay inside the
    // string and spoil comparing and appending.
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    return name;
}

} // namespace

void PortsDriver::FreeRtMidi::operator()(RtMidiWrapper* out) const
{
    if (out)
        RtMidiC().rtmidi_out_free(out);
}

struct PortsDriver::Port {
    std::unique_ptr<RtMidiWrapper, FreeRtMidi> out; // null for a JACK input
    std::string name;
};

// Defined here because destroying the unique_ptr members needs Port and JackMidiPorts as complete
// types, which the header only declares.
PortsDriver::PortsDriver() = default;
PortsDriver::~PortsDriver() = default;

// Returns the client used for listing only, or null. The first call decides for the life of the
// object: a failure is remembered and not tried again.
RtMidiWrapper* PortsDriver::Lister()
{
    if (!m_listerTried) {
        m_listerTried = true;
        // Without the kernel's sequencer (containers, some minimal systems) there is simply no
        // port to list, and RtMidi is never loaded.
        if (::access(kSequencerDevice, R_OK | W_OK) != 0 || !LoadRtMidi())
            return nullptr;
        RtMidiWrapper* lister = RtMidiC().rtmidi_out_create(RTMIDI_API_LINUX_ALSA, kClientName);
        if (lister && lister->ok)
            m_lister.reset(lister);
        else if (lister)
            RtMidiC().rtmidi_out_free(lister); // no MIDI system answers: no ports
    }
    return m_lister.get();
}

unsigned PortsDriver::GetNumDevs()
{
    RtMidiWrapper* lister = Lister();
    unsigned count = lister ? RtMidiC().rtmidi_get_port_count(lister) : 0;
    // The count means nothing when the call itself failed, which shows only in `ok` afterwards.
    if (lister && !lister->ok)
        count = 0;
    return count + static_cast<unsigned>(m_jackListed);
}

std::vector<std::string> PortsDriver::AlsaNames()
{
    std::vector<std::string> names;
    RtMidiWrapper* lister = Lister();
    const unsigned count = lister ? RtMidiC().rtmidi_get_port_count(lister) : 0;
    // A name that comes back empty still takes its place, so that an index here is also RtMidi's
    // port number, as Open needs it.
    for (unsigned i = 0; lister && lister->ok && i < count; ++i)
        names.push_back(PortName(lister, i));
    return names;
}

std::vector<std::string> PortsDriver::JackInputs()
{
    if (!m_jack)
        m_jack = std::make_unique<JackMidiPorts>();
    std::vector<std::string> inputs = m_jack->Inputs();
    m_jackListed = inputs.size();
    return inputs;
}

std::vector<std::string> PortsDriver::PortNames()
{
    std::vector<std::string> names = AlsaNames();
    for (const std::string& input : JackInputs())
        names.push_back(input + kJackSuffix);
    return names;
}

MidiResult PortsDriver::Open(MidiOutHandle* handle, std::uint32_t deviceId)
{
    const std::vector<std::string> alsa = AlsaNames();
    auto port = std::make_unique<Port>();
    std::string error;
    if (deviceId < alsa.size()) {
        port->name = alsa[deviceId];
        // A port that went away between listing and opening shows as an empty name.
        if (port->name.empty())
            return kMidiBadDeviceId;
        // Each open port has a client of its own, so closing it leaves the lister and the other
        // ports alone.
        port->out.reset(RtMidiC().rtmidi_out_create(RTMIDI_API_LINUX_ALSA, kClientName));
        error = port->out ? Failure(port->out.get()) : "no MIDI client";
        if (error.empty()) {
            RtMidiC().rtmidi_open_port(port->out.get(), deviceId, "Velmiro out");
            error = Failure(port->out.get());
        }
    } else {
        const std::vector<std::string> inputs = JackInputs();
        // JACK's numbers follow the ALSA ones: with 3 ALSA ports and 2 JACK inputs, device 4 is
        // inputs[1], and device 5 gives 2, which is out of range. The subtraction cannot wrap, as
        // this branch has deviceId >= alsa.size().
        if (deviceId - alsa.size() >= inputs.size())
            return kMidiBadDeviceId;
        const std::string& input = inputs[deviceId - alsa.size()];
        port->name = input + kJackSuffix;
        // The check below goes by the text alone, so a refusal without a reason must be given one
        // or it would pass for success. JackInputs above has already made m_jack.
        if (!m_jack->Open(input, &error) && error.empty())
            error = "JACK refused the connection";
    }
    if (!error.empty()) {
        m_details[kMidiPortRefused] = "MIDI ポート「" + port->name + "」に接続できませんでした。\n" + error;
        return kMidiPortRefused;
    }
    *handle = reinterpret_cast<MidiOutHandle>(port.get());
    // Moving the unique_ptr, or m_open growing later, does not move the Port itself, so the handle
    // stays valid.
    m_open.push_back(std::move(port));
    return kMidiNoError;
}

// The handle is only compared with the open ports, not dereferenced, so null or an unknown value
// simply finds nothing.
PortsDriver::Port* PortsDriver::Find(MidiOutHandle handle)
{
    for (auto& port : m_open)
        if (reinterpret_cast<MidiOutHandle>(port.get()) == handle)
            return port.get();
    return nullptr;
}

bool PortsDriver::Send(Port& port, const unsigned char* bytes, unsigned length)
{
    // No input needs naming here: JackMidiPorts has at most one open at a time.
    if (!port.out) {
        m_jack->Send(bytes, length);
        return true;
    }
    return RtMidiC().rtmidi_out_send_message(port.out.get(), bytes, static_cast<int>(length)) == 0 && port.out->ok;
}

MidiResult PortsDriver::ShortMsg(MidiOutHandle handle, ShortMessage message)
{
    Port* port = Find(handle);
    if (!port)
        return kMidiInvalidHandle;
    const unsigned char bytes[3] = {MessageStatus(message), MessageData1(message), MessageData2(message)};
    // A message must begin with a status byte; a data byte in its place (running status) is not
    // accepted.
    if (bytes[0] < 0x80)
        return kMidiInvalidParam;
    // A port that vanished or a sequencer that went away loses the message, as any send may.
    (void)Send(*port, bytes, MessageLength(bytes[0]));
    return kMidiNoError;
}

MidiResult PortsDriver::Reset(MidiOutHandle handle)
{
    Port* port = Find(handle);
    if (!port)
        return kMidiInvalidHandle;
    bool ok = true;
    for (unsigned char ch = 0; ch < 16; ++ch) {
        const unsigned char notesOff[3] = {static_cast<unsigned char>(0xB0 | ch), 123, 0};
        const unsigned char resetControllers[3] = {static_cast<unsigned char>(0xB0 | ch), 121, 0};
        // Send stands before `&& ok` so that it still runs after an earlier failure: all 32
        // messages are tried, and one refusal is enough for kMidiError.
        ok = Send(*port, notesOff, 3) && ok;
        ok = Send(*port, resetControllers, 3) && ok;
    }
    return ok ? kMidiNoError : kMidiError;
}

MidiResult PortsDriver::Close(MidiOutHandle handle)
{
    Port* port = Find(handle);
    if (!port)
        return kMidiInvalidHandle;
    if (port->out)
        RtMidiC().rtmidi_close_port(port->out.get());
    else
        m_jack->Close();
    // Erasing destroys the Port, and with it the RtMidi client, so `port` must not be used after
    // this line.
    m_open.erase(std::find_if(m_open.begin(), m_open.end(), [port](const auto& p) { return p.get() == port; }));
    return kMidiNoError;
}

std::string PortsDriver::DescribeError(MidiResult code)
{
    auto it = m_details.find(code);
    return it == m_details.end() ? std::string() : it->second;
}
