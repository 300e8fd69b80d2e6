// The drum pad's whole MIDI vocabulary: packed channel-10 short messages, their builders,
// and MidiSink, the one operation through which messages leave the strike logic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// One complete MIDI channel message: status in bits 0-7, data 1 in bits 8-15,
// data 2 in bits 16-23, bits 24-31 zero. The same layout a WinMM short message takes.
using ShortMessage = std::uint32_t;

constexpr ShortMessage PackShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return ShortMessage{status} | (ShortMessage{data1} << 8) | (ShortMessage{data2} << 16);
}

constexpr std::uint8_t MessageStatus(ShortMessage m) { return static_cast<std::uint8_t>(m & 0xFF); }
constexpr std::uint8_t MessageData1(ShortMessage m) { return static_cast<std::uint8_t>((m >> 8) & 0xFF); }
constexpr std::uint8_t MessageData2(ShortMessage m) { return static_cast<std::uint8_t>((m >> 16) & 0xFF); }

constexpr std::uint8_t kControlChangeCh10 = 0xB9;
constexpr std::uint8_t kNoteOnCh10 = 0x99;
constexpr std::uint8_t kPanController = 10;
constexpr std::uint8_t kBassDrumKey = 36;

constexpr std::uint8_t kPanLeft = 0;
constexpr std::uint8_t kPanCentre = 64;
constexpr std::uint8_t kPanRight = 127;

enum class StrikeStrength : std::uint8_t { Big = 127, Medium = 95, Small = 64 };

constexpr std::uint8_t Velocity(StrikeStrength s) { return static_cast<std::uint8_t>(s); }

constexpr ShortMessage PanMessage(std::uint8_t pan)
{
    return PackShortMessage(kControlChangeCh10, kPanController, pan);
}

// A velocity above 127 is limited, never masked: 200 becomes 127, not 72.
constexpr ShortMessage DrumNoteOn(std::uint8_t velocity)
{
    return PackShortMessage(kNoteOnCh10, kBassDrumKey, velocity > 127 ? std::uint8_t{127} : velocity);
}

// Up to four messages, kept in place: a strike never allocates.
class ShortMessages {
public:
    static constexpr std::size_t kCapacity = 4;

    constexpr ShortMessages() = default;
    constexpr ShortMessages(std::initializer_list<ShortMessage> list)
    {
        for (ShortMessage m : list)
            push_back(m);
    }

    constexpr void push_back(ShortMessage m)
    {
        if (m_size < kCapacity)
            m_items[m_size++] = m;
    }
    constexpr std::size_t size() const { return m_size; }
    constexpr bool empty() const { return m_size == 0; }
    constexpr ShortMessage operator[](std::size_t i) const { return m_items[i]; }
    constexpr const ShortMessage* begin() const { return m_items.data(); }
    constexpr const ShortMessage* end() const { return m_items.data() + m_size; }

    friend constexpr bool operator==(const ShortMessages& a, const ShortMessages& b)
    {
        if (a.m_size != b.m_size)
            return false;
        for (std::size_t i = 0; i < a.m_size; ++i)
            if (a.m_items[i] != b.m_items[i])
                return false;
        return true;
    }

private:
    std::array<ShortMessage, kCapacity> m_items{};
    std::size_t m_size = 0;
};

// Expression and channel volume, coarse then fine, both at their highest value.
constexpr ShortMessages MixerSetupMessages()
{
    return {PackShortMessage(kControlChangeCh10, 11, 127), PackShortMessage(kControlChangeCh10, 43, 127),
            PackShortMessage(kControlChangeCh10, 7, 127), PackShortMessage(kControlChangeCh10, 39, 127)};
}

// Where messages go. Send gives nothing back: a lost message is never reported or retried.
class MidiSink {
public:
    virtual ~MidiSink() = default;
    virtual void Send(ShortMessage message) = 0;
};

// Hands every message to the sink in list order, one Send each.
inline void SendAll(MidiSink& sink, const ShortMessages& messages)
{
    for (ShortMessage m : messages)
        sink.Send(m);
}
