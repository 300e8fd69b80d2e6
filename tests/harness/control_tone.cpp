/*
 * Plays a sine on the rear channels of a sink through a PulseAudio stream. Start connects the
 * stream with a long buffer, and from then on the server's requests drive Write, which carries the
 * phase from one call to the next in the object.
 */
#include "control_tone.h"

#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 48000;
// 200 ms queued: far more than any stall of this process, so the tone's own stream never runs dry.
constexpr int kBufferMs = 200;

} // namespace

bool ControlTone::Start(const SinkSource& sink, std::string* why)
{
    if (sink.pulseServer.empty()) {
        *why = "a control tone needs a PulseAudio-protocol server";
        return false;
    }
    m_phase = 0;
    // The sink's name is its monitor's without the suffix; a name lacking the suffix is used
    // whole.
    const std::string device = sink.monitor.substr(0, sink.monitor.rfind(".monitor"));
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    const bool ok = m_client.Open(
        sink.pulseServer, "velmiro control tone", spec, "rear-left,rear-right",
        [&](pa_stream* stream) {
            pa_stream_set_write_callback(stream, &ControlTone::Write, this);
            pa_buffer_attr attr{};
            attr.maxlength = std::uint32_t(-1);
            // 200 ms at 48 kHz is 9600 frames of 4 bytes: 38400 bytes.
            attr.tlength = std::uint32_t(kBufferMs * kRate / 1000 * 4);
            attr.prebuf = std::uint32_t(-1);
            attr.minreq = std::uint32_t(-1);
            return pa_stream_connect_playback(stream, device.c_str(), &attr, PA_STREAM_NOFLAGS, nullptr, nullptr);
        },
        why);
    if (!ok)
        *why = "cannot play the control tone: " + *why;
    return ok;
}

void ControlTone::Write(pa_stream* stream, std::size_t bytes, void* self)
{
    auto* tone = static_cast<ControlTone*>(self);
    std::vector<std::int16_t> samples(bytes / 2);
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const auto s = std::int16_t(std::lround(kLevel * 32767 * std::sin(tone->m_phase)));
        samples[i] = samples[i + 1] = s;
        // Keeping the phase across calls joins the blocks without a click, and wrapping it at a
        // full turn keeps its precision however long the tone plays.
        tone->m_phase = std::fmod(tone->m_phase + 2 * M_PI * kFrequency / kRate, 2 * M_PI);
    }
    // With no free callback PulseAudio copies the data, so the local vector may go.
    pa_stream_write(stream, samples.data(), samples.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
}
