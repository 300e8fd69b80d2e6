#include "strike_pattern.h"

#include <algorithm>
#include <utility>

namespace {

// A held key strikes on every 100 ms tick, a click at once; with the clicks' spacing below a
// burst makes about 25 strikes a second, and a whole cycle with its quiet probe about 20.
constexpr double kHoldMin = 0.15, kHoldMax = 0.70;
constexpr double kHoldPauseMax = 0.15; // shorter than a probe's quiet, so bursts never look like one
constexpr double kClickGapMin = 0.03, kClickGapMax = 0.09;

// Player A's inputs are the first three of kStrikeInputs, player B's the last three.
std::vector<std::string> KeysOf(Side side, unsigned mask)
{
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < 3; ++i)
        if (mask & (1u << i))
            keys.push_back(KeyOf((side == Side::WrestlerA ? 0 : 3) + i));
    return keys;
}

std::string Seconds(double s)
{
    return QString::number(s, 'f', 3).toStdString();
}

XdotoolCommand Click(const QPoint& at)
{
    return {"mousemove", std::to_string(at.x()), std::to_string(at.y()), "mousedown", "1", "mouseup", "1"};
}

void Append(XdotoolCommand& to, const std::vector<std::string>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

} // namespace

QString Probe::What() const
{
    switch (kind) {
    case Kind::Button:
        return QStringLiteral("button %1 %2").arg(Name(place), Name(strength));
    case Kind::Key:
        return QStringLiteral("key %1 (%2 %3)").arg(QString::fromStdString(KeyOf(keys.at(0))), Name(place), Name(strength));
    case Kind::BothSides:
        return QStringLiteral("keys %1+%2 (centre big)")
            .arg(QString::fromStdString(KeyOf(keys.at(0))), QString::fromStdString(KeyOf(keys.at(1))));
    }
    return {};
}

Burst StrikePattern::NextBurst(double seconds)
{
    std::vector<std::pair<double, XdotoolCommand>> events;
    Burst burst;

    for (double t = 0; t < seconds;) {
        const double end = std::min(seconds, t + Uniform(kHoldMin, kHoldMax));
        std::vector<std::string> keys;
        switch (Pick(3)) {
        case 0:
            keys = KeysOf(Side::WrestlerA, unsigned(1 + Pick(7)));
            break;
        case 1:
            keys = KeysOf(Side::WrestlerB, unsigned(1 + Pick(7)));
            break;
        default:
            keys = KeysOf(Side::WrestlerA, unsigned(1 + Pick(7)));
            Append(keys, KeysOf(Side::WrestlerB, unsigned(1 + Pick(7))));
            break;
        }
        XdotoolCommand down{"keydown", "--delay", "0"}, up{"keyup", "--delay", "0"};
        Append(down, keys);
        Append(up, keys);
        events.emplace_back(t, down);
        events.emplace_back(end, up);
        burst.keysHeld += end - t;
        t = end + Uniform(0, kHoldPauseMax);
    }

    for (double t = Uniform(0, kClickGapMax); t < seconds; t += Uniform(kClickGapMin, kClickGapMax)) {
        events.emplace_back(t, Click(m_buttons.Strike(Pick(kStrikeInputs.size()))));
        ++burst.clicks;
    }

    // Stable: a release stays ahead of a press planned for the same moment.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double now = 0;
    for (const auto& [t, command] : events) {
        if (t - now >= 0.001) {
            Append(burst.xdotool, {"sleep", Seconds(t - now)});
            now = t;
        }
        Append(burst.xdotool, command);
    }
    return burst;
}

Probe StrikePattern::NextProbe()
{
    // Mostly buttons: a button strikes as it is let go, an event the soak sees, so each of its
    // probes is also timed; a key strikes at the next tick, which only the program sees.
    const std::size_t kind = Pick(5);
    if (kind < 3)
        return ButtonProbe(Pick(kStrikeInputs.size()));
    if (kind < 4)
        return KeyProbe(Pick(kStrikeInputs.size()));
    return BothSidesProbe(Pick(3), 3 + Pick(3));
}

Probe StrikePattern::ButtonProbe(std::size_t input) const
{
    Probe p;
    p.kind = Probe::Kind::Button;
    p.place = PlaceOf(kStrikeInputs[input].side);
    p.strength = kStrikeInputs[input].strength;
    p.at = m_buttons.Strike(input);
    return p;
}

Probe StrikePattern::KeyProbe(std::size_t input)
{
    Probe p;
    p.kind = Probe::Kind::Key;
    p.place = PlaceOf(kStrikeInputs[input].side);
    p.strength = kStrikeInputs[input].strength;
    p.keys = {input};
    return p;
}

Probe StrikePattern::BothSidesProbe(std::size_t inputA, std::size_t inputB)
{
    Probe p;
    p.kind = Probe::Kind::BothSides;
    p.place = Place::Centre;
    p.strength = StrikeStrength::Big;
    // Tapped as one: a tick between two presses or two releases would rightly strike one side
    // alone.
    p.keys = {inputA, inputB};
    return p;
}
