// The soak's playing, drawn from one seed: bursts in which both players hold keys of one side or
// of both and click the six strike buttons, and between bursts one isolated probe strike whose
// side and strength the capture is judged by. A burst is a single xdotool command line; a probe
// is a button's click or a tap of its keys, all pressed at once and all released at once.
#pragma once

#include <QPoint>
#include <QString>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio_analysis.h"
#include "core/strike_rules.h"
#include "velmiro_ui.h"

// xdotool's arguments.
using XdotoolCommand = std::vector<std::string>;

struct Burst {
    XdotoolCommand xdotool;
    int clicks = 0;
    double keysHeld = 0; // seconds with at least one strike key down: a strike every 100 ms tick
};

struct Probe {
    enum class Kind { Button, Key, BothSides };
    Kind kind = Kind::Button;
    Place place = Place::Left; // where it must be heard
    StrikeStrength strength = StrikeStrength::Big;
    std::vector<std::size_t> keys; // the kStrikeInputs whose keys are tapped together
    // A tap: shorter than a tick, so that it strikes exactly once.
    std::chrono::milliseconds hold{30};
    QPoint at; // a button's centre on the screen, clicked as a player clicks
    QString What() const;
};

class StrikePattern {
public:
    StrikePattern(std::uint64_t seed, const ButtonMap& buttons) : m_rng(seed), m_buttons(buttons) {}

    Burst NextBurst(double seconds);
    Probe NextProbe();

    // `input` indexes kStrikeInputs.
    Probe ButtonProbe(std::size_t input) const;
    static Probe KeyProbe(std::size_t input);
    // One key of each side tapped together: the centred strike at full strength.
    static Probe BothSidesProbe(std::size_t inputA, std::size_t inputB);

private:
    double Uniform(double from, double to) { return std::uniform_real_distribution<double>(from, to)(m_rng); }
    std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng); }

    std::mt19937_64 m_rng;
    ButtonMap m_buttons;
};
