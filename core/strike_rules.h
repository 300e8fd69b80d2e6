// The two strike rules: a button click and a key-poll tick, each turned into pan + note-on.
#pragma once

#include <array>
#include <cstddef>

#include "midi_messages.h"

// The two players. The window names them by its groups, 力士Ａ and 力士Ｂ ("wrestler A" and
// "wrestler B"), and so does the code; English texts for users (README, --help) say "player A"
// and "player B". Left and right are where a player's strikes are heard, not the player: a
// joint strike of both is heard in the centre.
enum class Side { WrestlerA, WrestlerB };

constexpr std::uint8_t SidePan(Side side) { return side == Side::WrestlerA ? kPanLeft : kPanRight; }

// One strike input: a main-row digit key with its side and strength. Each has a button of the
// main window too, which the window's template ties to it (app/common/window_template.h).
struct StrikeInput {
    Side side;
    StrikeStrength strength;
    char key; // the digit, which is also its virtual-key code
};

// In sampling order 1, 2, 3, 0, 9, 8, which is also button order.
inline constexpr std::array<StrikeInput, 6> kStrikeInputs{{
    {Side::WrestlerA, StrikeStrength::Big, '1'},
    {Side::WrestlerA, StrikeStrength::Medium, '2'},
    {Side::WrestlerA, StrikeStrength::Small, '3'},
    {Side::WrestlerB, StrikeStrength::Big, '0'},
    {Side::WrestlerB, StrikeStrength::Medium, '9'},
    {Side::WrestlerB, StrikeStrength::Small, '8'},
}};

// True for the six digit keys that strike (character codes '0'-'3', '8', '9').
constexpr bool IsStrikeKey(unsigned keyCode)
{
    for (const StrikeInput& input : kStrikeInputs)
        if (keyCode == static_cast<unsigned>(input.key))
            return true;
    return false;
}

// Six flags in sampling order 1, 2, 3, 0, 9, 8: the key is down, or was pressed since the last query.
struct KeySnapshot {
    std::array<bool, 6> flags{};

    // Bits 0-5 of the mask map to the flags in sampling order.
    static constexpr KeySnapshot FromMask(unsigned mask)
    {
        KeySnapshot s;
        for (std::size_t i = 0; i < s.flags.size(); ++i)
            s.flags[i] = (mask >> i) & 1u;
        return s;
    }
};

constexpr ShortMessages ButtonStrike(Side side, StrikeStrength strength)
{
    return {PanMessage(SidePan(side)), DrumNoteOn(Velocity(strength))};
}

// Stateless: a held key strikes again on every tick. The weakest held key of a lone side sets
// the velocity; both sides together make one centred strike at full velocity.
constexpr ShortMessages PollStrike(const KeySnapshot& keys)
{
    std::uint8_t velocity = 0;
    bool aActive = false;
    bool bActive = false;
    for (std::size_t i = 0; i < kStrikeInputs.size(); ++i) {
        if (!keys.flags[i])
            continue;
        velocity = Velocity(kStrikeInputs[i].strength);
        (kStrikeInputs[i].side == Side::WrestlerA ? aActive : bActive) = true;
    }
    if (aActive && bActive)
        return {PanMessage(kPanCentre), DrumNoteOn(Velocity(StrikeStrength::Big))};
    if (bActive)
        return {PanMessage(kPanRight), DrumNoteOn(velocity)};
    if (aActive)
        return {PanMessage(kPanLeft), DrumNoteOn(velocity)};
    return {};
}
