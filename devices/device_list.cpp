// One device list for the Linux program: device 0 is the built-in synthesizer, devices 1..N the
// system's MIDI output ports. Each open handle is remembered with the driver that made it.
#include "device_list.h"

#include <pthread.h>
#include <thread>

#include "audio/audio_drivers.h"
#include "midi/ports/ports_driver.h"
#include "soundfont/font_check.h"
#include "synth/synth_driver.h"

namespace {

// Routes calls by device number or handle: device 0 goes to m_synth, device n to m_ports as n - 1.
// A helper thread may open device 0 early; it uses both drivers without a lock, so members such as
// Open and DeviceNames join it through WaitAhead before they touch either one.
class CombinedDriver : public LinuxMidiDriver {
public:
    CombinedDriver(const LinuxMidiOptions& options, std::unique_ptr<MidiPorts> ports)
        : m_synth(SynthOptionsFrom(options)), m_ports(std::move(ports))
    {
    }
    // A device opened ahead and never taken is closed with the synthesizer's driver.
    ~CombinedDriver() override { WaitAhead(); }

    void OpenAhead(std::uint32_t deviceId) override
    {
        // Assigning over a joinable std::thread ends the process, and a second open would
        // overwrite a result not yet taken, so both cases return here.
        if (deviceId != 0 || m_ahead.joinable() || m_aheadOpened)
            return;
        m_ahead = std::thread([this] {
            pthread_setname_np(pthread_self(), "velmiro-open");
            // Listing the ports makes the sequencer client the count asks.
            m_ports->GetNumDevs();
            // Both fields are written without a lock; the join in WaitAhead makes them visible to
            // the thread that reads them.
            m_aheadResult = m_synth.Open(&m_aheadHandle, 0);
        });
    }

    unsigned GetNumDevs() override
    {
        WaitAhead();
        // With three ports this gives 4, for device numbers 0 to 3; with none it gives 1.
        return 1 + m_ports->GetNumDevs();
    }

    MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) override
    {
        // Needed for a port as well, since the helper thread also calls m_ports.
        WaitAhead();
        if (deviceId == 0) {
            MidiResult r = kMidiNoError;
            if (m_aheadOpened) {
                // The result is handed out once, a failure too: the next Open of device 0 then
                // makes a fresh attempt.
                m_aheadOpened = false;
                r = m_aheadResult;
                if (r == kMidiNoError)
                    *handle = m_aheadHandle;
            } else {
                r = m_synth.Open(handle, 0);
            }
            return r;
        }
        // Device 3 is port 2, as the synthesizer takes number 0.
        return m_ports->Open(handle, deviceId - 1);
    }

    MidiResult ShortMsg(MidiOutHandle h, ShortMessage m) override { return For(h).ShortMsg(h, m); }
    MidiResult Reset(MidiOutHandle h) override { return For(h).Reset(h); }

    MidiResult Close(MidiOutHandle h) override { return For(h).Close(h); }

    std::string DescribeError(MidiResult code) override
    {
        WaitAhead();
        std::string text = m_synth.DescribeError(code);
        // The code alone does not tell which driver returned it, so the synthesizer's text wins
        // where both have one.
        return text.empty() ? m_ports->DescribeError(code) : text;
    }

    std::vector<std::string> DeviceNames() override
    {
        WaitAhead();
        // The order must match Open's numbering: the name at index i belongs to device i.
        std::vector<std::string> names{BuiltInSynthName()};
        for (std::string& port : m_ports->PortNames())
            names.push_back(std::move(port));
        return names;
    }

    // A device opened ahead with the earlier choice is closed untaken.
    void ChooseSynth(const std::string& soundFont, const std::string& audioDriver) override
    {
        WaitAhead();
        if (m_aheadOpened) {
            // Cleared after a failed open too, so that the old choice's error is not returned for
            // the new one.
            m_aheadOpened = false;
            if (m_aheadResult == kMidiNoError)
                m_synth.Close(m_aheadHandle);
        }
        m_synth.ChooseForNextOpen(soundFont, audioDriver);
    }
    std::string SynthSoundFont() const override
    {
        WaitAhead();
        return m_synth.SoundFontPath();
    }
    void MakeSynthNow() override
    {
        WaitAhead();
        m_synth.MakeSynthNow();
    }
    void OnSynthMadeAfterOpen(std::function<void(bool plays, const std::string& detail)> handler) override
    {
        m_synth.OnMadeAfterOpen(std::move(handler));
    }
    bool SynthPlays() const override
    {
        WaitAhead();
        return m_synth.Plays();
    }
    std::string SynthAudioDriver() const override
    {
        WaitAhead();
        return m_synth.OutputInfo().driver;
    }

private:
    static SynthOptions SynthOptionsFrom(const LinuxMidiOptions& options)
    {
        SynthOptions s;
        s.soundFont = options.soundFont;
        s.audioDriver = options.audioDriver;
        s.verbose = options.verbose;
        s.synthAfterOpen = options.synthAfterOpen;
        return s;
    }

    // After the join the thread is no longer joinable, so later calls return at once. It must not
    // run on the helper thread, which cannot join itself. The destructor needs it because
    // destroying a joinable std::thread ends the process.
    void WaitAhead() const
    {
        if (m_ahead.joinable()) {
            m_ahead.join();
            m_aheadOpened = true;
        }
    }

    // A handle the synthesizer does not own is taken to be a port's, with no further check.
    MidiDriver& For(MidiOutHandle h)
    {
        if (m_synth.Owns(h))
            return m_synth;
        return *m_ports;
    }

    SynthDriver m_synth;
    std::unique_ptr<MidiPorts> m_ports;
    // The synthesizer's open made ahead: its result waits for the first Open of device 0.
    mutable std::thread m_ahead;
    // True from the join until Open or ChooseSynth takes the result; it says that an attempt
    // finished, not that it succeeded.
    mutable bool m_aheadOpened = false;
    MidiResult m_aheadResult = kMidiNoError;
    MidiOutHandle m_aheadHandle = nullptr;
};

} // namespace

std::optional<std::string> CheckLinuxMidiOptions(const LinuxMidiOptions& options)
{
    // The driver name is checked first, so with both options wrong the message is about the
    // driver.
    if (!options.audioDriver.empty() && !FindAudioDriver(options.audioDriver))
        return "unknown audio driver '" + options.audioDriver + "' (choose one of: " + AudioDriverNameList() + ")";
    if (!options.soundFont.empty()) {
        std::string problem = SoundFontProblem(options.soundFont, FluidSynthReadsForm);
        if (!problem.empty())
            return "cannot use sound font '" + options.soundFont + "': " + problem;
    }
    return std::nullopt;
}

std::string BuiltInSynthName()
{
    return SynthDriver::kDeviceName;
}

std::string AudioDriverProblem(std::string_view name)
{
    const AudioDriver* driver = FindAudioDriver(name);
    if (!driver)
        return "unknown audio driver";
    // Asked before create(), so an absent driver costs no connection attempt.
    if (const char* absent = driver->Absent())
        return absent;
    const std::unique_ptr<AudioOutput> output = driver->create();
    std::string reason;
    const bool opens = output->Open(AudioRequest{}, &reason);
    output->Stop();
    if (opens)
        return {};
    // An empty text means the driver plays, so a failure without a reason needs words of its own;
    // otherwise AudioDriverProbe would list the driver as playable.
    return reason.empty() ? "it does not start" : reason;
}

std::unique_ptr<LinuxMidiDriver> CreateLinuxMidiDriver(const LinuxMidiOptions& options,
                                                       std::unique_ptr<MidiPorts> ports)
{
    if (!ports)
        ports = std::make_unique<PortsDriver>();
    return std::make_unique<CombinedDriver>(options, std::move(ports));
}
