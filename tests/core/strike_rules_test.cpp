/*
 * Checks PollStrike against a second statement of its rule for each combination of six keys, then
 * against named cases with literal results. Expected messages are raw numbers, so a changed
 * message builder cannot shift both sides of a comparison. A last test covers IsStrikeKey by key
 * code.
 */
#include <gtest/gtest.h>

#include "core/strike_rules.h"

namespace {

constexpr ShortMessage kPanLeftMsg = 0x000AB9, kPanRightMsg = 0x7F0AB9, kPanCentreMsg = 0x400AB9;
// Status sits in the low byte: 0x5F2499 is note-on 0x99, note 0x24, velocity 0x5F; the three
// differ in velocity alone.
constexpr ShortMessage kBig = 0x7F2499, kMedium = 0x5F2499, kSmall = 0x402499;

// Bit i of a mask is the flag of the i-th key in sampling order 1, 2, 3, 0, 9, 8.
enum : unsigned { K1 = 1, K2 = 2, K3 = 4, K0 = 8, K9 = 16, K8 = 32 };

// The rule's eight rows, each written out as the player sees it.
ShortMessages ExpectedForRow(unsigned mask)
{
    const unsigned a = mask & (K1 | K2 | K3), b = mask & (K0 | K9 | K8);
    // Must precede the one-sided returns: mask 36 (K3 and K8) would otherwise pan left with
    // kSmall.
    if (a && b)
        return {kPanCentreMsg, kBig};
    if (a)
        return {kPanLeftMsg, (a & K3) ? kSmall : (a & K2) ? kMedium : kBig};
    if (b)
        return {kPanRightMsg, (b & K8) ? kSmall : (b & K9) ? kMedium : kBig};
    // Reached for mask 0 alone, as the two groups cover all six bits.
    return {};
}

TEST(PollStrike, AllSixtyFourSnapshotsFollowTheRuleTable)
{
    for (unsigned mask = 0; mask < 64; ++mask)
        EXPECT_EQ(PollStrike(KeySnapshot::FromMask(mask)), ExpectedForRow(mask)) << "mask " << mask;
}

TEST(PollStrike, NamedCases)
{
    struct Case { const char* what; unsigned mask; ShortMessages expected; };
    const Case cases[] = {
        {"nothing held", 0, {}},
        {"1 and 3: weakest wins", K1 | K3, {kPanLeftMsg, kSmall}},
        {"1 and 2", K1 | K2, {kPanLeftMsg, kMedium}},
        {"0, 9 and 8", K0 | K9 | K8, {kPanRightMsg, kSmall}},
        {"8 alone is side B", K8, {kPanRightMsg, kSmall}},
        {"3 and 8: centred at full velocity", K3 | K8, {kPanCentreMsg, kBig}},
        {"all six", 63, {kPanCentreMsg, kBig}},
        {"0 alone", K0, {kPanRightMsg, kBig}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PollStrike(KeySnapshot::FromMask(c.mask)), c.expected) << c.what;
}

// 0x131 is '1' (0x31) plus a higher bit, so a check that cut the code to one byte would fail here.
TEST(StrikeKeys, OnlyTheSixMainRowDigitsStrike)
{
    for (char key : {'0', '1', '2', '3', '8', '9'})
        EXPECT_TRUE(IsStrikeKey(static_cast<unsigned>(key))) << key;
    // 4-7, the keypad digits VK_NUMPAD0..9 (0x60-0x69), Enter and Escape.
    for (unsigned key : {unsigned('4'), unsigned('5'), unsigned('6'), unsigned('7'), 0x60u, 0x61u, 0x68u, 0x69u, 13u, 27u, 0x131u})
        EXPECT_FALSE(IsStrikeKey(key)) << key;
}

} // namespace
