// The device list as the program sees it: the module that holds it (linux_midi_module.h) is
// loaded from the program's own installation, at a fixed place beside the executable, never from
// a path the environment or the working directory could change. OpenAhead loads it on a thread
// of its own, while the window is being made; whatever needs the devices sooner loads it there
// and then. An installation without the module is broken: the program says so and ends.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "linux_midi_module.h"

namespace {

std::string ModulePath()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute())
        return {};
    return (exe.parent_path() / VELMIRO_DEVICES_MODULE).lexically_normal().string();
}

class ModuleLoad {
public:
    // From any thread; the first call loads, the others wait for it. Null when it failed.
    const LinuxMidiModule* Get()
    {
        std::call_once(m_once, [this] { Load(); });
        return m_module;
    }
    // The module, or the program ends with the reason on stderr. The main thread's.
    const LinuxMidiModule& Required()
    {
        if (const LinuxMidiModule* module = Get())
            return *module;
        // dlerror's text names the file.
        std::fprintf(stderr, "velmiro: cannot load its device module: %s\n", m_error.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }

private:
    void Load()
    {
        const std::string path = ModulePath();
        if (path.empty()) {
            m_error = VELMIRO_DEVICES_MODULE ": the program's own path cannot be read from /proc/self/exe";
            return;
        }
        // Lazy: the libraries that come with it bind each function on its first call, as at a
        // program's start, instead of all of them now.
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            m_error = ::dlerror();
            return;
        }
        using Entry = const LinuxMidiModule* (*)();
        if (auto entry = reinterpret_cast<Entry>(::dlsym(handle, kLinuxMidiModuleEntry)))
            m_module = entry();
        else
            m_error = ::dlerror();
    }

    std::once_flag m_once;
    const LinuxMidiModule* m_module = nullptr;
    std::string m_error;
};

ModuleLoad g_module;

bool ReadsOtherRiffForm(const std::string& path)
{
    return g_module.Required().readsOtherRiffForm(path);
}

// Forwards to the module's driver, made on first need or by OpenAhead's thread.
class LoadedDriver : public LinuxMidiDriver {
public:
    explicit LoadedDriver(const LinuxMidiOptions& options) : m_options(options) {}
    ~LoadedDriver() override
    {
        if (m_loading.joinable())
            m_loading.join();
    }

    void OpenAhead(std::uint32_t deviceId) override
    {
        if (m_real || m_loading.joinable()) {
            Real().OpenAhead(deviceId);
            return;
        }
        m_loading = std::thread([this, deviceId] {
            pthread_setname_np(pthread_self(), "velmiro-load");
            if (const LinuxMidiModule* module = g_module.Get()) {
                Make(*module);
                m_real->OpenAhead(deviceId);
            }
        });
    }

    // A choice made before anything is loaded is the driver's options when it is made.
    void ChooseSynth(const std::string& soundFont, const std::string& audioDriver) override
    {
        if (!m_real && !m_loading.joinable()) {
            m_options.soundFont = soundFont;
            m_options.audioDriver = audioDriver;
            return;
        }
        Real().ChooseSynth(soundFont, audioDriver);
    }

    void PrepareOpen() override { Real().PrepareOpen(); }
    unsigned GetNumDevs() override { return Real().GetNumDevs(); }
    MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) override { return Real().Open(handle, deviceId); }
    MidiResult ShortMsg(MidiOutHandle h, ShortMessage m) override { return Real().ShortMsg(h, m); }
    MidiResult Reset(MidiOutHandle h) override { return Real().Reset(h); }
    MidiResult Close(MidiOutHandle h) override { return Real().Close(h); }
    std::string DescribeError(MidiResult code) override { return Real().DescribeError(code); }
    std::vector<std::string> DeviceNames() override { return Real().DeviceNames(); }
    std::string SynthSoundFont() const override { return Real().SynthSoundFont(); }
    std::string SynthAudioDriver() const override { return Real().SynthAudioDriver(); }

private:
    void Make(const LinuxMidiModule& module) const { m_real = module.createDriver(m_options); }

    LinuxMidiDriver& Real() const
    {
        if (m_loading.joinable())
            m_loading.join();
        if (!m_real)
            Make(g_module.Required());
        return *m_real;
    }

    LinuxMidiOptions m_options; // with the synthesizer's latest choice while nothing is made
    mutable std::thread m_loading;
    mutable std::unique_ptr<LinuxMidiDriver> m_real;
};

} // namespace

std::optional<std::string> CheckLinuxMidiOptions(const LinuxMidiOptions& options)
{
    return CheckLinuxMidiOptions(options, &ReadsOtherRiffForm);
}

std::string AudioDriverProblem(std::string_view name)
{
    return g_module.Required().audioDriverProblem(name);
}

std::unique_ptr<LinuxMidiDriver> CreateLinuxMidiDriver(const LinuxMidiOptions& options,
                                                       std::unique_ptr<MidiPorts> /*ports*/)
{
    return std::make_unique<LoadedDriver>(options);
}
