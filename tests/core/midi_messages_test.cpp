/*
 * Pins the packed values of the MIDI messages, first builder by builder, then across everything
 * the strike rules can emit. RecordingSink keeps what SendAll passes on, so that order and count
 * can be compared as one list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/midi_messages.h"
#include "core/strike_rules.h"

namespace {

// Keeps messages in arrival order, duplicates included.
struct RecordingSink : MidiSink {
    std::vector<ShortMessage> sent;
    void Send(ShortMessage m) override { sent.push_back(m); }
};

TEST(MidiMessages, DrumNoteOnLimitsVelocityInsteadOfMasking)
{
    struct Case { std::uint8_t velocity; ShortMessage expected; };
    // The status byte is the lowest, so 0x7F2499 reads from the right: status 0x99, note 0x24
    // (36), velocity 0x7F. From 128 up the velocity must stay at 127.
    const Case cases[] = {
        {127, 0x7F2499}, {95, 0x5F2499}, {64, 0x402499}, {1, 0x012499},
        {128, 0x7F2499}, {200, 0x7F2499}, // masking 200 would give 72 (0x48)
        {255, 0x7F2499},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrumNoteOn(c.velocity), c.expected) << "velocity " << int(c.velocity);
}

TEST(MidiMessages, PanKeepsAZeroDataByteInPlace)
{
    EXPECT_EQ(PanMessage(0), 0x000AB9u);
    // The same value in decimal: 10 * 256 + 185, with the zero pan byte adding nothing.
    EXPECT_EQ(PanMessage(0), 2745u);
    EXPECT_EQ(PanMessage(64), 0x400AB9u);
    EXPECT_EQ(PanMessage(127), 0x7F0AB9u);
    EXPECT_EQ(PackShortMessage(0x99, 36, 95), 0x99u + 256u * 36u + 65536u * 95u);
}

TEST(MidiMessages, MixerSetupIsExpressionThenVolumeCoarseBeforeFine)
{
    const ShortMessages expected{0x7F0BB9, 0x7F2BB9, 0x7F07B9, 0x7F27B9};
    EXPECT_EQ(MixerSetupMessages(), expected);
}

// The whole vocabulary: channel 10 only, two status bytes, bits 24-31 clear.
TEST(MidiMessages, EveryMessageIsAChannel10ShortMessage)
{
    const ShortMessages setup = MixerSetupMessages();
    std::vector<ShortMessage> all(setup.begin(), setup.end());
    // Six keys give 64 combinations, so this loop covers each possible snapshot.
    for (unsigned mask = 0; mask < 64; ++mask)
        for (ShortMessage m : PollStrike(KeySnapshot::FromMask(mask)))
            all.push_back(m);
    for (const StrikeInput& in : kStrikeInputs)
        for (ShortMessage m : ButtonStrike(in.side, in.strength))
            all.push_back(m);
    for (ShortMessage m : all) {
        EXPECT_EQ(m & 0xFF000000u, 0u) << std::hex << m;
        EXPECT_TRUE(MessageStatus(m) == 0xB9 || MessageStatus(m) == 0x99) << std::hex << m;
        EXPECT_LE(MessageData1(m), 127);
        EXPECT_LE(MessageData2(m), 127);
    }
}

TEST(MidiMessages, SendAllDeliversInListOrderOneSendEach)
{
    RecordingSink sink;
    SendAll(sink, MixerSetupMessages());
    SendAll(sink, ButtonStrike(Side::WrestlerB, StrikeStrength::Small));
    // An empty list must add nothing: the six expected messages are four of setup and two of the
    // strike.
    SendAll(sink, {});
    EXPECT_EQ(sink.sent, (std::vector<ShortMessage>{0x7F0BB9, 0x7F2BB9, 0x7F07B9, 0x7F27B9, 0x7F0AB9, 0x402499}));
}

} // namespace
