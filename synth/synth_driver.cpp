#include "synth_driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <pthread.h>

#include "libs/fluid_library.h"
#include "soundfont/font_search.h"
#include "soundfont/narrowed_font.h"
#include "synth/synth_engine.h"

namespace {

// A font can load and still be damaged where only playing shows it: FluidSynth drops a sample
// whose header points outside the sample data, and silences one it cannot decode, and the drum
// then sounds nothing at all. The trial note is rendered until it is heard (at once for any real
// drum; 85 ms at most), then cut and its voice rendered away before any output hears it.
bool PlaysBassDrum(SynthEngine& engine)
{
    engine.Send(DrumNoteOn(127));
    float left[64], right[64];
    bool sounds = false;
    for (int block = 0; block < 64 && !sounds && engine.ActiveVoices() > 0; ++block) {
        engine.Render(left, right, 64, 1);
        sounds = std::any_of(std::begin(left), std::end(left), [](float v) { return v != 0; }) ||
                 std::any_of(std::begin(right), std::end(right), [](float v) { return v != 0; });
    }
    engine.Reset();
    engine.Render(left, right, 64, 1);
    return sounds;
}

// Where the program never says that its window is up, the synthesizer is made all the same.
constexpr std::chrono::milliseconds kLongestWaitToMake{250};

// The system reset message: what Reset sends a synthesizer that is still being made.
constexpr ShortMessage kSystemReset = 0xFF;

} // namespace

bool FluidSynthReadsForm(const std::string& path)
{
    const FluidLibrary* fluid = LoadFluidSynth();
    return fluid && fluid->fluid_is_soundfont(path.c_str());
}

struct SynthDriver::MadeEngine {
    std::unique_ptr<SynthEngine> engine; // null when it cannot play
    std::string reason;                  // why not
    double ms = 0;                       // how long it took
};

SynthDriver::MadeEngine SynthDriver::MakeEngine(const std::string& soundFont, unsigned rate,
                                                SynthEngine::FontScope scope, const SynthEngine::BassDrumView& bassDrum)
{
    MadeEngine made;
    const auto start = std::chrono::steady_clock::now();
    made.engine = SynthEngine::Create(soundFont, rate, &made.reason, scope, &bassDrum);
    if (made.engine && !PlaysBassDrum(*made.engine)) {
        made.engine.reset();
        made.reason = "the drum kit's bass drum (key 36) does not play";
    }
    made.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return made;
}

// The open device: the synthesizer and the output that plays it.
struct SynthDriver::Device : AudioSource {
    std::unique_ptr<SynthEngine> engine;
    const AudioDriver* driver = nullptr;
    std::unique_ptr<AudioOutput> output;
    std::string soundFont;
    const SynthOptions* options = nullptr;
    std::mutex strikeGate;
    unsigned strikesSent = 0;     // note-ons; under strikeGate
    unsigned strikesRendered = 0; // note-ons that blocks have rendered; under strikeGate
    bool deviceAway = false;      // the output cannot play: note-ons are dropped; under strikeGate
    // A synthesizer made after Open: until it plays, what is sent waits in `waiting`, in order,
    // with when it was sent.
    struct Waiting {
        ShortMessage message;
        std::chrono::steady_clock::time_point sent;
    };
    std::thread maker;
    std::atomic<bool> ready{true};   // the engine takes messages itself; set under strikeGate
    std::atomic<bool> failed{false}; // it never will: messages are dropped; set under strikeGate
    std::deque<Waiting> waiting;     // under strikeGate
    // The maker waits for the word to go (the program's window drawn), or for the device to close.
    std::mutex goMutex;
    std::condition_variable goSignal;
    bool go = false;      // under goMutex
    bool closing = false; // likewise

    // True once the synthesizer may be made; false when the device closes first.
    bool WaitToGo(const std::atomic<bool>& windowUp)
    {
        std::unique_lock lock(goMutex);
        goSignal.wait_for(lock, kLongestWaitToMake, [&] { return go || closing || windowUp.load(); });
        return !closing;
    }
    // Waits until `when`; false when the device closes first.
    bool WaitUntil(std::chrono::steady_clock::time_point when)
    {
        std::unique_lock lock(goMutex);
        return !goSignal.wait_until(lock, when, [&] { return closing; });
    }
    void Signal(bool Device::*what)
    {
        {
            std::lock_guard lock(goMutex);
            this->*what = true;
        }
        goSignal.notify_all();
    }

    // Keeps the message for the synthesizer being made; false when the engine takes it itself.
    bool Wait(ShortMessage message)
    {
        if (ready.load(std::memory_order_acquire))
            return false;
        std::lock_guard gate(strikeGate);
        if (ready.load(std::memory_order_relaxed))
            return false;
        if (!failed)
            waiting.push_back({message, std::chrono::steady_clock::now()});
        return true;
    }
    // The synthesizer plays: what waited goes to it in order, each message as long after the
    // first as it was sent after the first, so that the strikes of several ticks keep their
    // spacing rather than sounding in one instant; a note-on meets the rules of any other (none
    // sounds while the audio device is away). What is sent meanwhile waits behind them. False
    // when the device closed first.
    bool TakeWaiting()
    {
        std::optional<std::chrono::steady_clock::duration> shift;
        for (;;) {
            Waiting next{};
            {
                std::lock_guard gate(strikeGate);
                if (waiting.empty()) {
                    ready.store(true, std::memory_order_release);
                    return true;
                }
                next = waiting.front();
                waiting.pop_front();
            }
            const auto now = std::chrono::steady_clock::now();
            if (!shift)
                shift = now - next.sent;
            else if (next.sent + *shift > now && !WaitUntil(next.sent + *shift))
                return false;
            Deliver(next.message);
        }
    }
    void Fail()
    {
        std::lock_guard gate(strikeGate);
        failed = true;
        waiting.clear();
    }
    // A message to the synthesizer, as ShortMsg hands it on once it plays.
    MidiResult Deliver(ShortMessage message)
    {
        if (message == kSystemReset)
            return engine->Reset();
        if ((MessageStatus(message) & 0xF0) != 0x90 || MessageData2(message) == 0)
            return engine->Send(message);
        const MidiResult result = SendNoteOn(message);
        output->Wake();
        return result;
    }

    // A note-on and the block that first renders it are kept apart by strikeGate: the block
    // knows whether it carries the strike, and no note-on lands in the middle of a block.
    MidiResult SendNoteOn(ShortMessage message)
    {
        std::lock_guard gate(strikeGate);
        if (deviceAway)
            return MessageData1(message) < 128 && MessageData2(message) < 128 ? kMidiNoError : kMidiInvalidParam;
        ++strikesSent;
        return engine->Send(message);
    }
    bool Render(float* left, float* right, unsigned frames, unsigned step) override
    {
        bool struck = false;
        {
            std::lock_guard gate(strikeGate);
            struck = strikesSent != strikesRendered;
            strikesRendered = strikesSent;
            engine->Render(left, right, frames, step);
        }
        if (options->renderProbe)
            options->renderProbe(left, right, frames, step);
        return struck;
    }
    bool StrikePending() override
    {
        std::lock_guard gate(strikeGate);
        return strikesSent != strikesRendered;
    }
    bool Silent() override { return engine->ActiveVoices() == 0; }
    void DeviceAway() override
    {
        std::lock_guard gate(strikeGate);
        deviceAway = true;
        engine->SoundsOff();
    }
    void DeviceBack() override
    {
        std::lock_guard gate(strikeGate);
        deviceAway = false;
    }
};

SynthDriver::SynthDriver(SynthOptions options) : m_options(std::move(options))
{
    SetSynthLogVerbose(m_options.verbose, false);
}

SynthDriver::~SynthDriver()
{
    if (m_device)
        Release();
}

void SynthDriver::Verbose(const std::string& line) const
{
    if (m_options.verbose)
        std::fprintf(stderr, "velmiro: %s\n", line.c_str());
}

MidiResult SynthDriver::Open(MidiOutHandle* handle, std::uint32_t deviceId)
{
    if (deviceId != 0)
        return kMidiBadDeviceId;
    // A device whose synthesizer failed once its open had returned is let go of here: its port
    // holds it no more.
    if (m_device && m_device->failed.load())
        Release();
    if (m_device)
        return kMidiAllocated;

    SoundFontSearch font = m_options.soundFontPlaces.empty()
                               ? FindSoundFont(m_options.soundFont, FluidSynthReadsForm)
                               : FindSoundFont(m_options.soundFont, FluidSynthReadsForm, m_options.soundFontPlaces);
    for (std::size_t i = 0; i < font.tried.size(); ++i)
        if (!font.checks[i].Usable() && font.checks[i].fault != SoundFontFault::Missing)
            Verbose("sound font " + font.tried[i] + " not used: " + font.checks[i].Reason());
    if (font.found.empty()) {
        std::string text;
        if (font.named) {
            // The player's own choice: say why it cannot be used rather than play another font.
            text = "サウンドフォントを使えません: " + font.tried.front() + "\n" + font.checks.front().ReasonJapanese();
        } else {
            text = "サウンドフォントが見つかりませんでした。次の場所を探しました:";
            for (std::size_t i = 0; i < font.tried.size(); ++i) {
                text += "\n" + font.tried[i];
                if (font.checks[i].fault != SoundFontFault::Missing)
                    text += ": " + font.checks[i].ReasonJapanese();
            }
            text += "\ntimgm6mb-soundfont パッケージを入れるか、--soundfont でファイルを指定してください。";
        }
        m_details[kMidiNoSoundFont] = text;
        Verbose(font.named ? "sound font not usable" : "no sound font found");
        return kMidiNoSoundFont;
    }

    // The output connects on a thread of its own while the synthesizer is made here, at the rate
    // asked of the output, which every output but JACK plays at; it is made again where the
    // output's rate differs.
    AudioRequest request;
    request.periodFrames = m_options.periodFrames;
    request.periods = m_options.periods;
    request.file = m_options.audioFile;
    const unsigned askedRate = request.rate;
    auto device = std::make_unique<Device>();
    device->options = &m_options;
    device->soundFont = font.found;
    std::string tried;
    // The driver asked for, or else every automatic one in turn. A name no driver has is tried
    // too (null), so that the box names it.
    const auto connect = [&] {
        std::vector<const AudioDriver*> drivers;
        if (!m_options.audioDriver.empty())
            drivers.push_back(FindAudioDriver(m_options.audioDriver));
        else
            for (const AudioDriver& driver : AudioDrivers())
                if (driver.automatic)
                    drivers.push_back(&driver);
        for (const AudioDriver* driver : drivers) {
            const std::string name = driver ? std::string(driver->name) : m_options.audioDriver;
            // Tried by itself, a driver whose server surely does not run costs nothing.
            if (const char* absent = driver && m_options.audioDriver.empty() ? driver->Absent() : nullptr) {
                Verbose("audio: " + name + " not used: " + absent);
                tried += "\n" + std::string(driver->displayName) + ": " + absent;
                continue;
            }
            request.log = [this, name](const std::string& line) { Verbose("audio: " + name + " " + line); };
            std::unique_ptr<AudioOutput> output = driver ? driver->create() : nullptr;
            std::string reason = output ? std::string() : "unknown audio driver";
            if (output && output->Open(request, &reason)) {
                device->driver = driver;
                device->output = std::move(output);
                return;
            }
            Verbose("audio: " + name + " not used: " + reason);
            tried += "\n" + (driver ? std::string(driver->displayName) : name) + ": " + reason;
        }
    };
    // Should the system refuse another thread, the output connects once the synthesizer is made.
    std::future<void> connecting = std::async(std::launch::async | std::launch::deferred, connect);
    const auto scope = m_options.wholeSoundFont ? SynthEngine::FontScope::Whole : SynthEngine::FontScope::BassDrum;
    // Read once: what a synthesizer made here or later takes.
    SynthEngine::BassDrumView bassDrum;
    if (scope == SynthEngine::FontScope::BassDrum)
        bassDrum = font.file ? SynthEngine::NarrowToBassDrum(*font.file)
                             : SynthEngine::BassDrumView{nullptr, "not a SoundFont file"};
    // Made after Open only where our own reading of the font has found the bass drum's zones and
    // samples as FluidSynth keeps them, down to a voice for the trial note; a compressed sample,
    // or a font read whole, only FluidSynth can judge, and its box must come from Open.
    const bool after = m_options.synthAfterOpen && bassDrum.view && bassDrum.view->Summary().soundsAtFullVelocity &&
                       !bassDrum.view->Summary().compressed;
    const auto makeEngine = [soundFont = font.found, scope, bassDrum](unsigned rate) {
        return MakeEngine(soundFont, rate, scope, bassDrum);
    };
    MadeEngine made;
    if (!after)
        made = makeEngine(askedRate);
    connecting.wait();
    if (!device->output) {
        m_details[kMidiNoAudioOutput] = "音声出力を開始できませんでした。次の出力を試しました:" + tried;
        return kMidiNoAudioOutput;
    }

    const unsigned rate = device->output->Info().rate;
    if (after) {
        device->ready = false;
        Device* opened = device.get();
        opened->maker = std::thread([this, opened, makeEngine, rate] {
            pthread_setname_np(pthread_self(), "velmiro-synth");
            if (!opened->WaitToGo(m_windowUp))
                return;
            std::string detail;
            if (Finish(*opened, makeEngine(rate), &detail) != kMidiNoError) {
                opened->Fail();
                MadeAfterOpen(false, detail);
            } else if (opened->TakeWaiting()) {
                MadeAfterOpen(true, {});
            }
        });
    } else {
        if (rate != askedRate)
            made = makeEngine(rate);
        std::string detail;
        const MidiResult result = Finish(*device, std::move(made), &detail);
        if (result != kMidiNoError) {
            m_details[result] = detail;
            return result;
        }
    }
    m_device = std::move(device);
    *handle = reinterpret_cast<MidiOutHandle>(m_device.get());
    return kMidiNoError;
}

MidiResult SynthDriver::Finish(Device& device, MadeEngine made, std::string* detail) const
{
    if (!made.engine) {
        device.output->Stop();
        *detail = "シンセサイザーを準備できませんでした。サウンドフォントが壊れているか、"
                  "General MIDI のドラムキットがありません: " +
                  device.soundFont + "\n" + made.reason;
        Verbose("synthesizer not ready: " + made.reason);
        return kMidiSynthFailed;
    }
    // Made after Open, it is published to the sending thread by `ready`, once it plays.
    device.engine = std::move(made.engine);
    const std::string driverName(device.driver->name);
    std::string reason;
    if (!device.output->Start(device, &reason)) {
        device.output->Stop();
        *detail = "音声出力を開始できませんでした。次の出力を試しました:\n" + std::string(device.driver->displayName) +
                  ": " + reason;
        Verbose("audio: " + driverName + " did not start: " + reason);
        return kMidiNoAudioOutput;
    }

    char line[512];
    // The system's default font is a link; name the file it stands for as well.
    std::error_code ec;
    const std::string target = std::filesystem::canonical(device.soundFont, ec).string();
    const std::string shown = ec || target == device.soundFont ? device.soundFont : device.soundFont + " = " + target;
    std::snprintf(line, sizeof line, "sound font: %s (loaded in %.0f ms; %s)", shown.c_str(), made.ms,
                  device.engine->FontNote().c_str());
    Verbose(line);
    const AudioOutputInfo info = device.output->Info();
    std::snprintf(line, sizeof line, "audio: %s%s%s, %u Hz, period %u frames x %u, configured output latency %.1f ms",
                  driverName.c_str(), info.device.empty() ? "" : " on ", info.device.c_str(), info.rate,
                  info.periodFrames, info.periods, info.latencyMs);
    Verbose(line);
    return kMidiNoError;
}

void SynthDriver::MakeSynthNow()
{
    m_windowUp = true;
    if (m_device)
        m_device->Signal(&Device::go);
}

void SynthDriver::OnMadeAfterOpen(std::function<void(bool plays, const std::string& detail)> handler)
{
    std::optional<std::pair<bool, std::string>> pending;
    {
        std::lock_guard lock(m_afterOpenMutex);
        m_afterOpenHandler = std::move(handler);
        if (m_afterOpenHandler)
            pending.swap(m_afterOpenOutcome);
    }
    if (pending)
        m_afterOpenHandler(pending->first, pending->second);
}

void SynthDriver::MadeAfterOpen(bool plays, const std::string& detail)
{
    std::lock_guard lock(m_afterOpenMutex);
    if (m_afterOpenHandler)
        m_afterOpenHandler(plays, detail);
    else
        m_afterOpenOutcome.emplace(plays, detail);
}

bool SynthDriver::Owns(MidiOutHandle handle) const
{
    return m_device && handle == reinterpret_cast<MidiOutHandle>(m_device.get());
}

bool SynthDriver::Plays() const
{
    return m_device && m_device->ready.load() && !m_device->failed.load();
}

MidiResult SynthDriver::ShortMsg(MidiOutHandle handle, ShortMessage message)
{
    if (!Owns(handle))
        return kMidiInvalidHandle;
    // Only a note-on makes a resting output sound, or a playing one write over its buffer.
    // Woken by the pan that comes first in every strike, the output would fill its buffer with
    // silence before the note-on got in, and the strike would play a whole buffer late.
    if (MessageStatus(message) < 0x80)
        return kMidiInvalidParam; // no running status: every message carries its own
    if (m_device->Wait(message))
        return kMidiNoError;
    return m_device->Deliver(message);
}

MidiResult SynthDriver::Reset(MidiOutHandle handle)
{
    if (!Owns(handle))
        return kMidiInvalidHandle;
    // The synthesizer being made resets when it takes the system reset message.
    if (m_device->Wait(kSystemReset))
        return kMidiNoError;
    return m_device->engine->Reset();
}

MidiResult SynthDriver::Close(MidiOutHandle handle)
{
    if (!Owns(handle))
        return kMidiInvalidHandle;
    Release();
    return kMidiNoError;
}

void SynthDriver::Release()
{
    // The audio thread must be gone before the synthesizer it renders from, and the thread that
    // makes the synthesizer before both.
    if (m_device->maker.joinable()) {
        m_device->Signal(&Device::closing);
        m_device->maker.join();
    }
    m_device->output->Stop();
    m_device.reset();
}

std::string SynthDriver::DescribeError(MidiResult code)
{
    auto it = m_details.find(code);
    return it == m_details.end() ? std::string() : it->second;
}

void SynthDriver::ChooseForNextOpen(std::string soundFont, std::string audioDriver)
{
    // Only Open reads these two; the audio thread of an open device reads other options.
    m_options.soundFont = std::move(soundFont);
    m_options.audioDriver = std::move(audioDriver);
}

AudioOutputInfo SynthDriver::OutputInfo() const
{
    if (!m_device || m_device->failed.load())
        return {};
    AudioOutputInfo info = m_device->output->Info();
    info.driver = m_device->driver->name;
    return info;
}

std::string SynthDriver::SoundFontPath() const
{
    return m_device && !m_device->failed.load() ? m_device->soundFont : std::string();
}

unsigned SynthDriver::Underruns() const
{
    return m_device ? m_device->output->Underruns() : 0;
}

bool SynthDriver::OutputResting() const
{
    return m_device && m_device->output->Resting();
}
