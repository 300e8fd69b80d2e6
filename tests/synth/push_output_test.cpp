// What the render thread hands a device that can be written over (as PulseAudio's stream can),
// seen at the seam: a device that records each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/synth/audio_output.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kPeriod = 64;
constexpr unsigned kPeriods = 8;

// Renders a ramp, one step a frame, so that any run of frames tells where in the render it is.
class RampSource : public AudioSource {
public:
    void Strike() { m_pending = true; }
    bool Render(float* left, float* right, unsigned frames, unsigned step) override
    {
        const bool struck = m_pending.exchange(false);
        for (unsigned i = 0; i < frames; ++i)
            left[i * step] = right[i * step] = m_next++;
        return struck;
    }
    bool StrikePending() override { return m_pending; }
    bool Silent() override { return false; }

private:
    std::atomic<bool> m_pending{false};
    float m_next = 0; // render thread's
};

// A device that takes a period about every period, and records what it is handed.
class RecordingDevice : public PushAudioOutput {
public:
    struct Call {
        bool over;
        unsigned keep;
        std::vector<float> left;
    };
    ~RecordingDevice() override { Stop(); }
    std::vector<Call> Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

protected:
    bool OpenDevice(const AudioRequest& request, std::string*) override
    {
        AudioOutputInfo info;
        info.rate = request.rate;
        info.periodFrames = request.periodFrames;
        info.periods = request.periods;
        Publish(info);
        return true;
    }
    Room WaitForRoom(unsigned) override
    {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, 1ms, [this] { return m_interrupted; })) {
            m_interrupted = false;
            return Room::Interrupted;
        }
        return Room::Ready;
    }
    bool Write(const float* data, unsigned frames) override { return Record(false, data, frames, 0); }
    bool CanWriteOver() const override { return true; }
    bool WriteOver(const float* data, unsigned frames, unsigned keep) override
    {
        return Record(true, data, frames, keep);
    }
    void Rest() override {}
    void Resume() override {}
    void CloseDevice() override {}
    void Interrupt() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_interrupted = true;
        }
        m_changed.notify_one();
    }
    bool CanReconnect() const override { return false; }

private:
    bool Record(bool over, const float* data, unsigned frames, unsigned keep)
    {
        Call call{over, keep, {}};
        for (unsigned i = 0; i < frames; ++i)
            call.left.push_back(data[2 * i]);
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_interrupted = false;
    std::vector<Call> m_calls;
};

// The strike's period goes over what the device holds, and the buffer is filled up again behind
// it in one write, with the render's next periods in order: a sound server takes one block for
// all of it, and not a buffer's worth of blocks for every strike.
TEST(PushOutput, AStrikeGoesOverTheBufferAndTheRefillFollowsInOneWrite)
{
    RecordingDevice device;
    RampSource source;
    AudioRequest request;
    request.periodFrames = kPeriod;
    request.periods = kPeriods;
    std::string error;
    ASSERT_TRUE(device.Open(request, &error)) << error;
    ASSERT_TRUE(device.Start(source, &error)) << error;
    // Waits, however loaded the machine, until the device has been handed so many calls.
    auto waitForCalls = [&](size_t count) {
        for (auto end = std::chrono::steady_clock::now() + 5s;
             device.Calls().size() < count && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(1ms);
    };
    waitForCalls(3); // playing
    const size_t before = device.Calls().size();
    source.Strike();
    device.Wake();
    waitForCalls(before + 3); // the strike, its refill and the next period, at least
    device.Stop();

    const std::vector<RecordingDevice::Call> calls = device.Calls();
    const auto over = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.over; });
    ASSERT_NE(over, calls.end()) << "the strike never went over the buffer";
    EXPECT_EQ(over->keep, 0u);
    ASSERT_EQ(over->left.size(), kPeriod);
    ASSERT_NE(over + 1, calls.end()) << "nothing followed the strike";
    const RecordingDevice::Call& refill = *(over + 1);
    EXPECT_FALSE(refill.over);
    ASSERT_EQ(refill.left.size(), (kPeriods - 1) * kPeriod) << "the refill came in pieces";
    for (size_t i = 0; i < refill.left.size(); ++i)
        ASSERT_EQ(refill.left[i], over->left.back() + 1 + static_cast<float>(i)) << "refill frame " << i;
    // Then, as the device asks, the render's next periods.
    if (over + 2 != calls.end()) {
        EXPECT_EQ((over + 2)->left.front(), refill.left.back() + 1);
    }
}

} // namespace
