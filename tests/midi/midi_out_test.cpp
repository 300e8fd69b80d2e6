// CMidiOut over a scripted driver and a recording box service: every call, every box, in order.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "midi/midi_out.h"
#include "tests/common/test_doubles.h"

namespace {

// The same text that ReportError gives for 0x07000001 in the last test. In the log, "box! " marks
// these numbered boxes and "box " the detail boxes.
const std::string kOpenFailedBox =
    "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。";
const std::string kCloseFailedBox = "MDCT07000002 Midiデバイスのクローズに失敗しました。";

// Driver and boxes write into one log, so the order between a driver call and a box can be
// checked. The log is declared first because members are built in declaration order and the other
// two take it in their constructors.
class MidiOutTest : public ::testing::Test {
protected:
    // The flag is a global that outlives a test, and an open with no device sets it to 0. Without
    // this, a test's result would depend on which ones ran before it.
    void SetUp() override { g_bShowNoDeviceError = 1; }
    Log log;
    ScriptedDriver driver{log};
    RecordingBoxes boxes{log};
};

TEST_F(MidiOutTest, OpenFailuresShowTheirBoxesInOrder)
{
    struct Case {
        const char* what;
        unsigned numDevs;
        std::uint32_t deviceId;
        // One result for each Open call, used from the front. The mapper rows need two: with {4,
        // 2} the mapper's open gets 4 and shows its detail box, then device 0 gets 2, which brings
        // no second detail box, just the numbered one.
        std::deque<MidiResult> openResults;
        bool opens;
        Log expected;
    };
    const Case cases[] = {
        {"device opens", 1, 0, {0}, true, {"prepare", "count", "open 0"}},
        {"no device: numbered box only, no open", 0, 0, {}, false, {"prepare", "count", "box! " + kOpenFailedBox}},
        {"bad device id", 1, 0, {2}, false,
         {"prepare", "count", "open 0", "box 指定されたデバイス識別子は範囲外です。", "box! " + kOpenFailedBox}},
        {"device held elsewhere", 1, 0, {4}, false,
         {"prepare", "count", "open 0", "box 指定されたリソースは既に割り当てられています。", "box! " + kOpenFailedBox}},
        {"no memory", 1, 0, {7}, false,
         {"prepare", "count", "open 0", "box システムはメモリを割り当てられないか、またはロックできません。",
          "box! " + kOpenFailedBox}},
        {"invalid parameter", 1, 0, {11}, false,
         {"prepare", "count", "open 0", "box 指定されたポインタまたは構造体は無効です。", "box! " + kOpenFailedBox}},
        {"no port", 1, 0, {68}, false,
         {"prepare", "count", "open 0",
          "box MIDI ポートが見つかりませんでした。このエラーは、マッパーがオープンされているときにだけ発生します。",
          "box! " + kOpenFailedBox}},
        {"unlisted code: empty detail", 1, 0, {1}, false,
         {"prepare", "count", "open 0", "box ", "box! " + kOpenFailedBox}},
        {"mapper fails, device 0 opens", 2, kMidiMapper, {68, 0}, true,
         {"prepare", "count", "open 4294967295",
          "box MIDI ポートが見つかりませんでした。このエラーは、マッパーがオープンされているときにだけ発生します。",
          "open 0"}},
        {"mapper and device 0 fail: one detail box", 2, kMidiMapper, {4, 2}, false,
         {"prepare", "count", "open 4294967295", "box 指定されたリソースは既に割り当てられています。", "open 0",
          "box! " + kOpenFailedBox}},
    };
    for (const Case& c : cases) {
        log.clear();
        // The row without devices leaves 0 here, while the rows after it expect 1.
        g_bShowNoDeviceError = 1;
        driver.numDevs = c.numDevs;
        driver.openResults = c.openResults;
        // The constructor does the opening. The port is destroyed at the end of each round, after
        // the comparison, so calls made while it goes away cannot disturb the expected log.
        CMidiOut port(driver, boxes, c.deviceId);
        EXPECT_EQ(log, c.expected) << c.what;
        EXPECT_EQ(port.IsOpen(), c.opens) << c.what;
        // A failed open is the only path that touches the show-once flag.
        EXPECT_EQ(g_bShowNoDeviceError, c.numDevs == 0 ? 0 : 1) << c.what;
    }
}

TEST_F(MidiOutTest, NoDeviceBoxIsShownOncePerProcess)
{
    driver.numDevs = 0;
    CMidiOut first(driver, boxes, 0);
    // Drops the first port's box, so the log shows what the second constructor did alone: it still
    // prepares and counts, but stays silent.
    log.clear();
    CMidiOut second(driver, boxes, 0);
    EXPECT_EQ(log, (Log{"prepare", "count"}));
    EXPECT_FALSE(second.IsOpen());
}

TEST_F(MidiOutTest, DriverExplainsItsOwnCodesInTheDetailBox)
{
    driver.openResults = {kMidiNoSoundFont};
    driver.ownDetail = "音源ファイルが見つかりません。";
    CMidiOut port(driver, boxes, 0);
    EXPECT_EQ(log, (Log{"prepare", "count", "open 0", "box 音源ファイルが見つかりません。", "box! " + kOpenFailedBox}));
}

TEST_F(MidiOutTest, SendPassesEveryMessageAndIgnoresFailure)
{
    // One failure is scripted for the first port; with the queue used up, the second port opens.
    driver.openResults = {4};
    CMidiOut closed(driver, boxes, 0);
    CMidiOut open(driver, boxes, 0);
    log.clear();
    // A port that failed to open still passes its message to the driver, with a null handle. The
    // log writes six hex digits, so 0x000AB9 keeps its leading zeros.
    closed.Send(0x7F2499);
    open.Send(0x000AB9);
    open.Send(0x7F2499);
    EXPECT_EQ(log, (Log{"send null 7F2499", "send dev 000AB9", "send dev 7F2499"}));
}

TEST_F(MidiOutTest, CloseResetsThenClosesAndReportsEachFailure)
{
    struct Case { const char* what; MidiResult reset, close; Log expected; };
    const Case cases[] = {
        {"both succeed", 0, 0, {"reset", "close"}},
        {"reset fails: close still runs", 5, 0, {"reset", "box! " + kCloseFailedBox, "close"}},
        {"close fails", 0, 5, {"reset", "close", "box! " + kCloseFailedBox}},
        {"both fail: two identical boxes", 1, 7,
         {"reset", "box! " + kCloseFailedBox, "close", "box! " + kCloseFailedBox}},
    };
    for (const Case& c : cases) {
        CMidiOut port(driver, boxes, 0);
        // Set after the constructor and before Close, so the results apply to the calls under
        // test. Any nonzero code gives the same box: 1, 5 and 7 all lead to kCloseFailedBox.
        driver.resetResult = c.reset;
        driver.closeResult = c.close;
        log.clear();
        port.Close();
        EXPECT_EQ(log, c.expected) << c.what;
    }
}

TEST_F(MidiOutTest, CloseWithoutDeviceMakesNoCallAndNoBox)
{
    // The failed open leaves no handle. Close then skips the driver altogether, unlike Send, which
    // calls it with null.
    driver.openResults = {2};
    CMidiOut port(driver, boxes, 0);
    log.clear();
    port.Close();
    EXPECT_TRUE(log.empty());
}

TEST(MidiOutReportError, FormatsEightUpperCaseDigitsAndTheCodesText)
{
    struct Case { std::uint32_t code; const char* text; };
    // The number is padded to eight digits, so 0 becomes 00000000. Codes 1 to 5 under 0x0700 have
    // texts of their own; 0x07000006, just past them, and the rest fall back to the general text.
    const Case cases[] = {
        {0x07000001, "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。"},
        {0x07000002, "MDCT07000002 Midiデバイスのクローズに失敗しました。"},
        {0x07000003, "MDCT07000003 Midiデバイスで音色を変更できませんでした。"},
        {0x07000004, "MDCT07000004 Midiデバイスでエクスクルーシブを送れませんでした。"},
        {0x07000005, "MDCT07000005 Midiのパラメータに誤りがあります。"},
        {0, "MDCT00000000 Midi制御でエラーが発生しました。"},
        {0x07000006, "MDCT07000006 Midi制御でエラーが発生しました。"},
        {0xABCDEF12, "MDCTABCDEF12 Midi制御でエラーが発生しました。"},
    };
    for (const Case& c : cases) {
        Log log;
        RecordingBoxes boxes(log);
        CMidiOut::ReportError(boxes, c.code);
        EXPECT_EQ(log, (Log{std::string("box! ") + c.text})) << std::hex << c.code;
    }
}

} // namespace
