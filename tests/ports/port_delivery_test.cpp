// A system MIDI port receives exactly the bytes sent, in order: a sequencer client of the
// test's own stands for the synthesizer or program at the other end. Needs the kernel's ALSA
// sequencer, which containers lack; there the test is skipped, not passed.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <algorithm>
#include <poll.h>
#include <unistd.h>

#include "core/midi_messages.h"
#include "midi/ports/ports_driver.h"

namespace {

constexpr const char* kSinkName = "VelmiroTestSink";

class SequencerSink {
public:
    bool Open()
    {
        if (snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            m_seq = nullptr;
            return false;
        }
        snd_seq_set_client_name(m_seq, kSinkName);
        m_port = snd_seq_create_simple_port(m_seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        snd_midi_event_new(64, &m_decoder);
        snd_midi_event_no_status(m_decoder, 1); // every message with its own status byte
        return m_port >= 0 && m_decoder;
    }
    ~SequencerSink()
    {
        if (m_decoder)
            snd_midi_event_free(m_decoder);
        if (m_seq)
            snd_seq_close(m_seq);
    }
    void RemovePort() { snd_seq_delete_simple_port(m_seq, m_port); }

    // Bytes received until `count` have come or a second passes without any.
    std::vector<unsigned char> Receive(size_t count)
    {
        std::vector<unsigned char> bytes;
        int n = snd_seq_poll_descriptors_count(m_seq, POLLIN);
        std::vector<pollfd> fds(n);
        snd_seq_poll_descriptors(m_seq, fds.data(), n, POLLIN);
        while (bytes.size() < count && poll(fds.data(), n, 1000) > 0) {
            snd_seq_event_t* ev = nullptr;
            while (snd_seq_event_input(m_seq, &ev) >= 0 && ev) {
                unsigned char buf[16];
                long len = snd_midi_event_decode(m_decoder, buf, sizeof buf, ev);
                if (len > 0)
                    bytes.insert(bytes.end(), buf, buf + len);
            }
        }
        return bytes;
    }

private:
    snd_seq_t* m_seq = nullptr;
    snd_midi_event_t* m_decoder = nullptr;
    int m_port = -1;
};

TEST(PortDelivery, ExactBytesInOrderAndVanishedPortIgnored)
{
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq missing, as in containers): port delivery not tested";
    SequencerSink sink;
    ASSERT_TRUE(sink.Open());

    PortsDriver driver;
    std::vector<std::string> names = driver.PortNames();
    auto it = std::find_if(names.begin(), names.end(),
                           [](const std::string& n) { return n.find(kSinkName) != std::string::npos; });
    ASSERT_NE(it, names.end()) << "our own sequencer port is not listed";
    MidiOutHandle h = nullptr;
    ASSERT_EQ(driver.Open(&h, static_cast<std::uint32_t>(it - names.begin())), kMidiNoError);

    const ShortMessage sent[] = {0x7F0BB9, 0x7F2BB9, 0x7F07B9, 0x7F27B9, PanMessage(0), DrumNoteOn(127),
                                 PanMessage(127), DrumNoteOn(95), PanMessage(64), DrumNoteOn(64)};
    std::vector<unsigned char> expected;
    for (ShortMessage m : sent) {
        EXPECT_EQ(driver.ShortMsg(h, m), kMidiNoError);
        expected.insert(expected.end(), {MessageStatus(m), MessageData1(m), MessageData2(m)});
    }
    EXPECT_EQ(sink.Receive(expected.size()), expected);

    // The other end goes away while the port is open: sends are lost quietly.
    sink.RemovePort();
    EXPECT_EQ(driver.ShortMsg(h, DrumNoteOn(127)), kMidiNoError);
    EXPECT_EQ(driver.Reset(h), kMidiNoError);
    EXPECT_EQ(driver.Close(h), kMidiNoError);
}

TEST(PortDelivery, NoSequencerMeansNoPortsAndAnOutOfRangeOpen)
{
    if (::access("/dev/snd/seq", R_OK | W_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    PortsDriver driver;
    EXPECT_EQ(driver.GetNumDevs(), 0u);
    MidiOutHandle h = nullptr;
    EXPECT_EQ(driver.Open(&h, 0), kMidiBadDeviceId);
    EXPECT_EQ(h, nullptr);
}

} // namespace
