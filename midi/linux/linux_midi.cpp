// Interim device list until the synthesizer and port drivers land: one silent device 0.
#include "linux_midi.h"

namespace {

struct SilentDevice {};

class InterimDriver : public LinuxMidiDriver {
public:
    unsigned GetNumDevs() override { return 1; }
    MidiResult Open(MidiOutHandle* handle, std::uint32_t id) override
    {
        // Ids start at 0, so with one device id 1 is already refused, and *handle keeps its old
        // value.
        if (id != 0)
            return MMSYSERR_BADDEVICEID;
        *handle = reinterpret_cast<MidiOutHandle>(&m_device);
        return MMSYSERR_NOERROR;
    }
    // The message is dropped: a non-null handle yields 0, success, and Open and Close keep no
    // state between calls.
    MidiResult ShortMsg(MidiOutHandle h, ShortMessage) override { return h ? 0 : MMSYSERR_INVALHANDLE; }
    MidiResult Reset(MidiOutHandle h) override { return h ? 0 : MMSYSERR_INVALHANDLE; }
    MidiResult Close(MidiOutHandle h) override { return h ? 0 : MMSYSERR_INVALHANDLE; }
    std::vector<std::string> DeviceNames() override { return {"Built-in synthesizer"}; }

private:
    // Its address is the handle Open gives out, so a handle points at something only while this
    // driver lives.
    SilentDevice m_device;
};

} // namespace

std::optional<std::string> CheckLinuxMidiOptions(const LinuxMidiOptions&) { return std::nullopt; }

std::vector<std::string> AudioDriverNames() { return {"jack", "pulseaudio", "alsa"}; }

std::unique_ptr<LinuxMidiDriver> CreateLinuxMidiDriver(const LinuxMidiOptions&)
{
    return std::make_unique<InterimDriver>();
}
