// A WAV file that records what the synthesizer plays, paced by the clock like a device with a
// small buffer, so that a capture lines up with wall time. Silence while resting is written
// out on the next wake, keeping the file's time line continuous.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio_output.h"

namespace {

constexpr unsigned kPeriodFrames = 128;
constexpr unsigned kPeriods = 2;

using Clock = std::chrono::steady_clock;

class FileOutput final : public PushAudioOutput {
public:
    ~FileOutput() override { Stop(); }

    AudioOutputInfo Info() const override { return m_info; }

protected:
    bool OpenDevice(const AudioRequest& request, std::string* reason) override
    {
        m_info.device = request.file.empty() ? "velmiro.wav" : request.file;
        m_info.rate = request.rate;
        m_info.periodFrames = request.periodFrames ? request.periodFrames : kPeriodFrames;
        m_info.periods = request.periods ? request.periods : kPeriods;
        m_info.latencyMs = 1000.0 * m_info.periodFrames * m_info.periods / m_info.rate;
        m_file = std::fopen(m_info.device.c_str(), "wb");
        if (!m_file) {
            *reason = "cannot write " + m_info.device + ": " + std::strerror(errno);
            return false;
        }
        WriteHeader();
        return true;
    }

    // Opening again would start the recording over.
    bool CanReconnect() const override { return false; }

    bool Write(const float* data, unsigned frames) override
    {
        // Frame 0 is the first one played, not the moment the device was opened: the font
        // loads in between.
        if (m_frames == 0)
            m_start = Clock::now();
        if (std::fwrite(data, sizeof(float) * 2, frames, m_file) != frames)
            return false;
        m_frames += frames;
        // Like a device: block while more than the buffer is ahead of the clock.
        const long long ahead = static_cast<long long>(m_frames) - m_info.periodFrames * m_info.periods;
        if (ahead > 0)
            std::this_thread::sleep_until(m_start + std::chrono::nanoseconds(ahead * 1000000000LL / m_info.rate));
        return true;
    }

    void Rest() override { std::fflush(m_file); }

    void Resume() override
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_start).count();
        const unsigned long long due = static_cast<unsigned long long>(elapsed) * m_info.rate / 1000000000ULL;
        static const float zeros[2 * 256] = {};
        while (m_frames < due) {
            unsigned n = static_cast<unsigned>(std::min<unsigned long long>(256, due - m_frames));
            std::fwrite(zeros, sizeof(float) * 2, n, m_file);
            m_frames += n;
        }
    }

    void CloseDevice() override
    {
        if (!m_file)
            return;
        WriteHeader();
        std::fclose(m_file);
        m_file = nullptr;
    }

private:
    void Put32(unsigned v) { std::fwrite(&v, 4, 1, m_file); }
    void Put16(unsigned short v) { std::fwrite(&v, 2, 1, m_file); }

    // 32-bit float stereo WAV; the sizes are filled in again on close.
    void WriteHeader()
    {
        const unsigned data = static_cast<unsigned>(m_frames * 8);
        std::fseek(m_file, 0, SEEK_SET);
        std::fwrite("RIFF", 1, 4, m_file);
        Put32(36 + data);
        std::fwrite("WAVEfmt ", 1, 8, m_file);
        Put32(16);
        Put16(3); // IEEE float
        Put16(2);
        Put32(m_info.rate);
        Put32(m_info.rate * 8);
        Put16(8);
        Put16(32);
        std::fwrite("data", 1, 4, m_file);
        Put32(data);
        std::fseek(m_file, 0, SEEK_END);
    }

    std::FILE* m_file = nullptr;
    unsigned long long m_frames = 0;
    Clock::time_point m_start;
    AudioOutputInfo m_info;
};

} // namespace

std::unique_ptr<AudioOutput> CreateFileOutput() { return std::make_unique<FileOutput>(); }
