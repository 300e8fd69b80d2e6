#include "strike_pattern.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The main window's template size and its OK button, in dialog units.
constexpr int kWindowUnitsX = 318;
constexpr int kWindowUnitsY = 211;
constexpr int kOk[4] = {113, 174, 95, 30};

// A held key strikes on every 100 ms tick, a click at once; with the clicks' spacing below a
// burst makes about 25 strikes a second, and a whole cycle with its quiet probe about 20.
constexpr double kHoldMin = 0.15, kHoldMax = 0.70;
constexpr double kHoldPauseMax = 0.15; // shorter than a probe's quiet, so bursts never look like one
constexpr double kClickGapMin = 0.03, kClickGapMax = 0.09;
constexpr double kProbeHold = 0.03; // a tap: shorter than a tick, so it strikes exactly once

QStringList KeysOf(Place place, unsigned mask)
{
    QStringList keys;
    for (std::size_t i = 0; i < 3; ++i)
        if (mask & (1u << i))
            keys << QString::fromLatin1(kPadInputs[(place == Place::Left ? 0 : 3) + i].key);
    return keys;
}

QString Seconds(double s)
{
    return QString::number(s, 'f', 3);
}

} // namespace

QString Name(Place place)
{
    switch (place) {
    case Place::Left:
        return QStringLiteral("left");
    case Place::Right:
        return QStringLiteral("right");
    case Place::Centre:
        return QStringLiteral("centre");
    }
    return {};
}

QString Name(Strength strength)
{
    switch (strength) {
    case Strength::Big:
        return QStringLiteral("big");
    case Strength::Medium:
        return QStringLiteral("medium");
    case Strength::Small:
        return QStringLiteral("small");
    }
    return {};
}

QPoint ButtonMap::Centre(int x, int y, int cx, int cy) const
{
    return {m_window.x() + int(std::lround((x + cx / 2.0) * m_window.width() / kWindowUnitsX)),
            m_window.y() + int(std::lround((y + cy / 2.0) * m_window.height() / kWindowUnitsY))};
}

QPoint ButtonMap::Strike(std::size_t input) const
{
    const PadInput& p = kPadInputs[input];
    return Centre(p.x, p.y, p.cx, p.cy);
}

QPoint ButtonMap::Ok() const
{
    return Centre(kOk[0], kOk[1], kOk[2], kOk[3]);
}

QString Probe::What() const
{
    switch (kind) {
    case Kind::Button:
        return QStringLiteral("button %1 %2").arg(Name(place), Name(strength));
    case Kind::Key:
        return QStringLiteral("key %1 (%2 %3)").arg(xdotool.value(1), Name(place), Name(strength));
    case Kind::BothSides:
        return QStringLiteral("keys %1+%2 (centre big)").arg(xdotool.value(3), xdotool.value(4));
    }
    return {};
}

Burst StrikePattern::NextBurst(double seconds)
{
    std::vector<std::pair<double, QStringList>> events;
    Burst burst;

    for (double t = 0; t < seconds;) {
        const double end = std::min(seconds, t + Uniform(kHoldMin, kHoldMax));
        QStringList keys;
        switch (Pick(3)) {
        case 0:
            keys = KeysOf(Place::Left, unsigned(1 + Pick(7)));
            break;
        case 1:
            keys = KeysOf(Place::Right, unsigned(1 + Pick(7)));
            break;
        default:
            keys = KeysOf(Place::Left, unsigned(1 + Pick(7))) + KeysOf(Place::Right, unsigned(1 + Pick(7)));
            break;
        }
        events.emplace_back(t, QStringList{"keydown", "--delay", "0"} + keys);
        events.emplace_back(end, QStringList{"keyup", "--delay", "0"} + keys);
        burst.keysHeld += end - t;
        t = end + Uniform(0, kHoldPauseMax);
    }

    for (double t = Uniform(0, kClickGapMax); t < seconds; t += Uniform(kClickGapMin, kClickGapMax)) {
        const QPoint at = m_buttons.Strike(Pick(kPadInputs.size()));
        events.emplace_back(t, QStringList{"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown",
                                           "1", "mouseup", "1"});
        ++burst.clicks;
    }

    // Stable: a release stays ahead of a press planned for the same moment.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double now = 0;
    for (const auto& [t, command] : events) {
        if (t - now >= 0.001) {
            burst.xdotool << QStringLiteral("sleep") << Seconds(t - now);
            now = t;
        }
        burst.xdotool << command;
    }
    return burst;
}

Probe StrikePattern::NextProbe()
{
    const std::size_t kind = Pick(5);
    if (kind < 2)
        return ButtonProbe(Pick(kPadInputs.size()));
    if (kind < 4)
        return KeyProbe(Pick(kPadInputs.size()));
    return BothSidesProbe(Pick(3), 3 + Pick(3));
}

Probe StrikePattern::ButtonProbe(std::size_t input) const
{
    Probe p;
    p.kind = Probe::Kind::Button;
    p.place = kPadInputs[input].place;
    p.strength = kPadInputs[input].strength;
    const QPoint at = m_buttons.Strike(input);
    p.xdotool = {"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1", "mouseup", "1"};
    return p;
}

Probe StrikePattern::KeyProbe(std::size_t input)
{
    Probe p;
    p.kind = Probe::Kind::Key;
    p.place = kPadInputs[input].place;
    p.strength = kPadInputs[input].strength;
    const QString key = QString::fromLatin1(kPadInputs[input].key);
    p.xdotool = {"keydown", key, "sleep", Seconds(kProbeHold), "keyup", key};
    return p;
}

Probe StrikePattern::BothSidesProbe(std::size_t inputA, std::size_t inputB)
{
    Probe p;
    p.kind = Probe::Kind::BothSides;
    p.place = Place::Centre;
    p.strength = Strength::Big;
    const QString a = QString::fromLatin1(kPadInputs[inputA].key), b = QString::fromLatin1(kPadInputs[inputB].key);
    // Both presses go out back to back in one request stream; a tick that fell in the few
    // microseconds between them would hear one side alone.
    p.xdotool = {"keydown", "--delay", "0", a, b, "sleep", Seconds(kProbeHold), "keyup", "--delay", "0", a, b};
    return p;
}
