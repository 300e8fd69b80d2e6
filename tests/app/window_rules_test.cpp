// The main window's decisions that need no Windows to check: key filter, About command,
// minimised icon position and dialog centring.
#include <gtest/gtest.h>

#include <cstdint>

#include "app/common/window_rules.h"

using namespace window_rules;

TEST(KeyFilter, EachKeyDownTakesItsWay)
{
    struct Case {
        std::uint64_t key;
        KeyDownFilter expected;
    };
    const Case cases[] = {
        {0x0D, KeyDownFilter::Dispatch}, // Enter: never reaches the dialog manager
        {0x1B, KeyDownFilter::Dispatch}, // Escape
        {'0', KeyDownFilter::Swallow},
        {'1', KeyDownFilter::Swallow},
        {'2', KeyDownFilter::Swallow},
        {'3', KeyDownFilter::Swallow},
        {'8', KeyDownFilter::Swallow},
        {'9', KeyDownFilter::Swallow},
        {'4', KeyDownFilter::DialogManager},
        {'5', KeyDownFilter::DialogManager},
        {'7', KeyDownFilter::DialogManager},
        {0x60, KeyDownFilter::DialogManager}, // keypad 0
        {0x61, KeyDownFilter::DialogManager}, // keypad 1
        {0x09, KeyDownFilter::DialogManager}, // Tab
        {0x20, KeyDownFilter::DialogManager}, // Space
        {0x70, KeyDownFilter::DialogManager}, // F1
        // The whole parameter counts: a strike key's code in the low bits is not enough.
        {0x100000031ull, KeyDownFilter::DialogManager},
        {0x10031, KeyDownFilter::DialogManager},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterKeyDown(c.key), c.expected) << "key code 0x" << std::hex << c.key;
}

TEST(SystemCommand, AboutIgnoresTheLowFourBits)
{
    EXPECT_TRUE(IsAboutCommand(0x0010));
    EXPECT_TRUE(IsAboutCommand(0x0013));
    EXPECT_TRUE(IsAboutCommand(0x001F));
    EXPECT_FALSE(IsAboutCommand(0x0020));
    EXPECT_FALSE(IsAboutCommand(0x0000));
    EXPECT_FALSE(IsAboutCommand(0xF060)); // SC_CLOSE
    EXPECT_FALSE(IsAboutCommand(0xF010)); // SC_MOVE
}

TEST(MinimisedIcon, CentredWithTruncatingDivision)
{
    EXPECT_EQ(MinimisedIconOrigin({0, 0, 36, 36}, 32, 32), (Point{2, 2}));
    // (28 - 32 + 1) / 2 = -3 / 2, which truncates toward zero.
    EXPECT_EQ(MinimisedIconOrigin({0, 0, 28, 28}, 32, 32), (Point{-1, -1}));
    EXPECT_EQ(MinimisedIconOrigin({0, 0, 37, 20}, 32, 16), (Point{3, 2}));
    // Width and height are right - left and bottom - top.
    EXPECT_EQ(MinimisedIconOrigin({10, 20, 46, 56}, 32, 32), (Point{2, 2}));
}

TEST(Centring, OverTheAnchorAndInsideTheWorkArea)
{
    const Rect work{0, 0, 1280, 1024};
    struct Case {
        Rect over;
        std::int32_t width, height;
        Point expected;
    };
    const Case cases[] = {
        {work, 483, 421, {398, 301}},                    // the main window on the work area
        {{398, 301, 881, 722}, 261, 141, {509, 441}},    // the About box over the main window
        {{1100, 900, 1280, 1024}, 400, 300, {880, 724}}, // pushed back in from the right and bottom
        {{-200, -100, 100, 100}, 400, 300, {0, 0}},      // and from the left and top
        {work, 1400, 1100, {0, 0}},                      // larger than the area: top-left wins
    };
    for (const Case& c : cases)
        EXPECT_EQ(CentredOrigin(c.over, c.width, c.height, work), c.expected)
            << c.over.left << "," << c.over.top << " " << c.width << "x" << c.height;
}
