// A WAV file that records what the synthesizer plays, paced by the clock like a device with a
// small buffer, so that a capture lines up with wall time: what is written ahead of the clock
// counts as queued, not yet played.
//
// Implemented features:
//  [x] Rests while nothing sounds; the silence is written out on the next wake, keeping the
//      file's time line continuous.
//  [ ] Reconnects: no; opening the file again would start the recording over.
//  [ ] Counts underruns: no; a file never runs dry.
//  [ ] Grows its buffer: no.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

#include "audio/push_audio_output.h"

namespace {

constexpr unsigned kPeriodFrames = 128;
constexpr unsigned kPeriods = 2;

using Clock = std::chrono::steady_clock;

class FileOutput final : public PushAudioOutput {
public:
    ~FileOutput() override { Stop(); }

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
        Publish(m_info);
        return true;
    }

    // Opening again would start the recording over.
    bool CanReconnect() const override { return false; }

    // Like a device: room once no more than the buffer would be ahead of the clock.
    Room WaitForRoom(unsigned frames) override
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_interrupted) {
                m_interrupted = false;
                return Room::Interrupted;
            }
            // Frame 0 is the first one played, not the moment the device was opened: the font
            // loads in between.
            const long long ahead = static_cast<long long>(m_frames + frames) - m_info.periodFrames * m_info.periods;
            const auto due = m_start + std::chrono::nanoseconds(ahead * 1000000000LL / m_info.rate);
            if (m_frames == 0 || ahead <= 0 || Clock::now() >= due)
                return Room::Ready;
            m_changed.wait_until(lock, due);
        }
    }

    bool Write(const float* data, unsigned frames) override
    {
        if (m_frames == 0)
            m_start = Clock::now();
        if (std::fwrite(data, sizeof(float) * 2, frames, m_file) != frames)
            return false;
        m_frames += frames;
        return true;
    }

    void Interrupt() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_interrupted = true;
        }
        m_changed.notify_one();
    }

    // Like a device that rewinds: what is ahead of the clock was not yet played, and the strike
    // goes where the clock is.
    bool CanWriteOver() const override { return true; }
    bool WriteOver(const float* data, unsigned frames, unsigned keep) override
    {
        return DropAhead(keep) && Write(data, frames);
    }

    // Like a device, drops what is ahead of the clock (silence).
    void Rest() override
    {
        DropAhead();
        std::fflush(m_file);
    }

    void Resume() override
    {
        const unsigned long long due = Due();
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
        // What was written over may have been longer than what replaced it.
        std::fflush(m_file);
        if (::ftruncate(::fileno(m_file), static_cast<off_t>(kHeaderBytes + m_frames * kFrameBytes)) != 0) {
            // The header's sizes still say where the sound ends.
        }
        std::fclose(m_file);
        m_file = nullptr;
    }

private:
    static constexpr unsigned long long kHeaderBytes = 44;
    static constexpr unsigned long long kFrameBytes = 2 * sizeof(float);

    // Goes back to where the clock is, and `keep` frames on, so that what was not yet played
    // is written over.
    bool DropAhead(unsigned keep = 0)
    {
        if (m_frames == 0)
            return true;
        m_frames = std::min(m_frames, Due() + keep);
        return std::fseek(m_file, static_cast<long>(kHeaderBytes + m_frames * kFrameBytes), SEEK_SET) == 0;
    }

    // Frames the clock has played since the first one.
    unsigned long long Due() const
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_start).count();
        return static_cast<unsigned long long>(elapsed) * m_info.rate / 1000000000ULL;
    }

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

    std::mutex m_mutex; // Interrupt against WaitForRoom
    std::condition_variable m_changed;
    bool m_interrupted = false;
    std::FILE* m_file = nullptr;
    unsigned long long m_frames = 0;
    Clock::time_point m_start;
    AudioOutputInfo m_info;
};

} // namespace

std::unique_ptr<AudioOutput> CreateFileOutput()
{
    return std::make_unique<FileOutput>();
}
