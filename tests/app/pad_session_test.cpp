// The pad session over a scripted driver, recording boxes, held keys and a window that logs what
// the session asks of it: the order of a whole run, and strikes that find no port.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/common/pad_session.h"
#include "app/common/window_template.h"
#include "tests/common/test_doubles.h"

namespace {

const std::string kOpenFailedBox =
    "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。";

struct LoggingWindow : PadWindow {
    explicit LoggingWindow(Log& log) : log(log) {}
    Log& log;
    void StartKeyPoll(std::chrono::milliseconds interval) override
    {
        log.push_back("poll every " + std::to_string(interval.count()));
    }
    void StopKeyPoll() override { log.push_back("poll stops"); }
    void Pause(std::chrono::milliseconds duration) override
    {
        log.push_back("pause " + std::to_string(duration.count()));
    }
};

// A box that waits for the user the way a modal box does: the window's timer keeps ticking and
// its buttons may be reached while it is up.
struct BoxWithLoop : RecordingBoxes {
    explicit BoxWithLoop(Log& log) : RecordingBoxes(log) {}
    std::function<void()> whileUp;
    void Show(const std::string& text, unsigned flags) override
    {
        RecordingBoxes::Show(text, flags);
        if (whileUp)
            whileUp();
    }
};

class PadSessionTest : public ::testing::Test {
protected:
    void SetUp() override { g_bShowNoDeviceError = 1; }
    Log log;
    ScriptedDriver driver{log};
    BoxWithLoop boxes{log};
    HeldKeys keys;
    LoggingWindow window{log};
    PadSession session{window, driver, boxes, keys};
};

TEST_F(PadSessionTest, RunsOpenSetUpPollThenStopPauseClose)
{
    session.Start(0);
    EXPECT_EQ(log, (Log{"prepare", "count", "open 0", "send dev 7F0BB9", "send dev 7F2BB9", "send dev 7F07B9",
                        "send dev 7F27B9", "poll every 100"}));

    log.clear();
    keys.held = KeySnapshot::FromMask(0b000010); // key 2
    session.OnTick();
    session.OnButton(window_template::IDC_B_SMALL);
    session.OnButton(999); // no strike button
    EXPECT_EQ(log, (Log{"send dev 000AB9", "send dev 5F2499", "send dev 7F0AB9", "send dev 402499"}));

    log.clear();
    session.Stop();
    EXPECT_EQ(log, (Log{"poll stops", "pause 100", "reset", "close"}));
}

TEST_F(PadSessionTest, StrikesWithoutAPortDoNothing)
{
    keys.held = KeySnapshot::FromMask(0b111111);
    // Before the start, and while the boxes of a failed open wait: a timer message of any id
    // and a click may arrive then, and must neither sample the keys nor send.
    session.OnTick();
    session.OnButton(window_template::IDC_A_BIG);
    driver.numDevs = 0;
    boxes.whileUp = [&] {
        session.OnTick();
        session.OnButton(window_template::IDC_A_BIG);
    };
    session.Start(0);
    boxes.whileUp = nullptr;
    EXPECT_EQ(keys.samples, 0);
    // Without a device the port is there all the same: the set-up is sent, and lost.
    EXPECT_EQ(log, (Log{"prepare", "count", "box! " + kOpenFailedBox, "send null 7F0BB9", "send null 7F2BB9",
                        "send null 7F07B9", "send null 7F27B9", "poll every 100"}));

    // After the stop, and while the boxes of a failed close wait.
    session.Stop();
    driver.numDevs = 1;
    driver.resetResult = kMidiError;
    PadSession closing{window, driver, boxes, keys};
    closing.Start(0);
    boxes.whileUp = [&] {
        closing.OnTick();
        closing.OnButton(window_template::IDC_A_BIG);
    };
    log.clear();
    closing.Stop();
    closing.OnTick();
    closing.OnButton(window_template::IDC_A_BIG);
    EXPECT_EQ(keys.samples, 0);
    EXPECT_EQ(log, (Log{"poll stops", "pause 100", "reset", "box! MDCT07000002 Midiデバイスのクローズに失敗しました。",
                        "close"}));
}

// A switch closes the current device as the end does and opens the new one as the start does,
// boxes included, with the poll stopped meanwhile, so that no tick comes while a box waits; a
// failed open leaves the pad silent, no device open, the poll running again.
TEST_F(PadSessionTest, SwitchClosesThenOpensTheNewDeviceWithThePollStoppedMeanwhile)
{
    session.Start(0);
    log.clear();
    driver.resetResult = kMidiError;
    driver.openResults = {kMidiAllocated};
    keys.held = KeySnapshot::FromMask(0b000001);
    // Ticks and clicks while a box waits find no port.
    boxes.whileUp = [&] {
        session.OnTick();
        session.OnButton(window_template::IDC_A_BIG);
    };
    EXPECT_FALSE(session.SwitchDevice(2));
    boxes.whileUp = nullptr;
    EXPECT_EQ(log, (Log{"poll stops", "reset", "box! MDCT07000002 Midiデバイスのクローズに失敗しました。", "close",
                        "prepare", "count", "open 2", "box 指定されたリソースは既に割り当てられています。",
                        "box! " + kOpenFailedBox, "send null 7F0BB9", "send null 7F2BB9", "send null 7F07B9",
                        "send null 7F27B9", "poll every 100"}));
    EXPECT_EQ(keys.samples, 0);
    EXPECT_FALSE(session.DeviceOpen());

    // Silent but running: a tick samples the keys and its strike is lost.
    session.OnTick();
    EXPECT_EQ(keys.samples, 1);

    // From no device to a working one: nothing to close.
    log.clear();
    driver.resetResult = kMidiNoError;
    EXPECT_TRUE(session.SwitchDevice(1));
    EXPECT_EQ(log, (Log{"poll stops", "prepare", "count", "open 1", "send dev 7F0BB9", "send dev 7F2BB9",
                        "send dev 7F07B9", "send dev 7F27B9", "poll every 100"}));
    EXPECT_TRUE(session.DeviceOpen());
    log.clear();
    session.OnButton(window_template::IDC_A_BIG);
    session.Stop();
    EXPECT_EQ(log, (Log{"send dev 000AB9", "send dev 7F2499", "poll stops", "pause 100", "reset", "close"}));
}

// The device opened, and then turned out not to play (the built-in synthesizer made once the
// window is up): the boxes of a failed open come with the poll stopped, and the port is without
// a device from then on, so that the end resets and closes nothing.
TEST_F(PadSessionTest, ADeviceThatFailsAfterItsOpenIsToldAsAFailedOpenWithThePollStopped)
{
    session.Start(0);
    log.clear();
    keys.held = KeySnapshot::FromMask(0b000001);
    boxes.whileUp = [&] {
        session.OnTick();
        session.OnButton(window_template::IDC_A_BIG);
    };
    session.DeviceFailedAfterOpen("シンセサイザーを準備できませんでした。");
    boxes.whileUp = nullptr;
    EXPECT_EQ(log, (Log{"poll stops", "box シンセサイザーを準備できませんでした。", "box! " + kOpenFailedBox,
                        "poll every 100"}));
    EXPECT_EQ(keys.samples, 0);
    EXPECT_FALSE(session.DeviceOpen());

    // Silent but running; told once; nothing to reset or close at the end.
    log.clear();
    session.OnTick();
    session.DeviceFailedAfterOpen("again");
    session.Stop();
    EXPECT_EQ(log, (Log{"send null 000AB9", "send null 7F2499", "poll stops", "pause 100"}));
}

} // namespace
