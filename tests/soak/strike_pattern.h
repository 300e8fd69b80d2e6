// The soak's playing, drawn from one seed: bursts in which both players hold keys of one side or
// of both and click the six strike buttons, and between bursts one isolated probe strike whose
// side and strength the capture is judged by. Each is a single xdotool command line.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <random>

enum class Place { Left, Right, Centre };
enum class Strength { Big, Medium, Small };

QString Name(Place place);
QString Name(Strength strength);

// One strike input as a player sees it: a button of the main window and a main-row digit key.
struct PadInput {
    Place place;
    Strength strength;
    const char* key;
    int x, y, cx, cy; // the button in the main window's dialog units
};

// Player A's keys 1, 2, 3 and buttons on the left, player B's 0, 9, 8 on the right.
inline constexpr std::array<PadInput, 6> kPadInputs{{
    {Place::Left, Strength::Big, "1", 18, 39, 109, 30},
    {Place::Left, Strength::Medium, "2", 19, 80, 109, 30},
    {Place::Left, Strength::Small, "3", 19, 123, 109, 30},
    {Place::Right, Strength::Big, "0", 185, 37, 109, 30},
    {Place::Right, Strength::Medium, "9", 186, 78, 109, 30},
    {Place::Right, Strength::Small, "8", 186, 121, 109, 30},
}};

// Screen positions of the buttons, scaled from the main window's size in dialog units.
class ButtonMap {
public:
    explicit ButtonMap(const QRect& window) : m_window(window) {}
    QPoint Strike(std::size_t input) const;
    QPoint Ok() const;

private:
    QPoint Centre(int x, int y, int cx, int cy) const;
    QRect m_window;
};

struct Burst {
    QStringList xdotool;
    int clicks = 0;
    double keysHeld = 0; // seconds with at least one strike key down: a strike every 100 ms tick
};

struct Probe {
    enum class Kind { Button, Key, BothSides };
    Kind kind = Kind::Button;
    Place place = Place::Left;
    Strength strength = Strength::Big;
    QStringList xdotool;
    QString What() const;
};

class StrikePattern {
public:
    StrikePattern(std::uint64_t seed, const ButtonMap& buttons) : m_rng(seed), m_buttons(buttons) {}

    Burst NextBurst(double seconds);
    Probe NextProbe();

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
