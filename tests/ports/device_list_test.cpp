// The Linux program's one device list and what the user is told when a choice cannot work:
// the option checks, a number beyond the list, and an audio output that cannot start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "devices/device_list.h"
#include "midi/midi_out.h"
#include "tests/common/test_doubles.h"

namespace {

TEST(DeviceList, BuiltInSynthesizerFirstThenEveryPort)
{
    auto driver = CreateLinuxMidiDriver({});
    std::vector<std::string> names = driver->DeviceNames();
    ASSERT_EQ(names.size(), driver->GetNumDevs());
    EXPECT_EQ(names[0], "Built-in synthesizer (FluidSynth)");
    for (const std::string& name : names)
        EXPECT_FALSE(name.empty());
}

TEST(DeviceList, NumberBeyondTheListIsOutOfRange)
{
    auto driver = CreateLinuxMidiDriver({});
    RecordingBoxes boxes;
    CMidiOut port(*driver, boxes, driver->GetNumDevs());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"指定されたデバイス識別子は範囲外です。",
                                                     CMidiOut::NumberedText(MDCT_OPEN_FAILED)}));
    MidiOutHandle h = nullptr;
    EXPECT_EQ(driver->Open(&h, 1000), kMidiBadDeviceId);
}

TEST(DeviceList, AudioOutputThatCannotStartIsExplained)
{
    ::setenv("JACK_DEFAULT_SERVER", "velmiro-test-no-such-server", 1);
    LinuxMidiOptions options;
    options.audioDriver = "jack";
    auto driver = CreateLinuxMidiDriver(options);
    RecordingBoxes boxes;
    CMidiOut port(*driver, boxes, 0);
    ::unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{
                               "音声出力を開始できませんでした。次の出力を試しました:\nJACK: no JACK server running",
                               CMidiOut::NumberedText(MDCT_OPEN_FAILED)}));
}

// Opened ahead on a thread of its own while the window is built, the device gives the window's
// open the same result and boxes as an open made there; a choice made in between is not passed
// over by what was opened with the old one.
TEST(DeviceList, AnOpenMadeAheadEndsAsTheWindowsOwnWould)
{
    ::setenv("JACK_DEFAULT_SERVER", "velmiro-test-no-such-server", 1);
    LinuxMidiOptions options;
    options.audioDriver = "jack";
    const std::vector<std::string> noJack{
        "音声出力を開始できませんでした。次の出力を試しました:\nJACK: no JACK server running",
        CMidiOut::NumberedText(MDCT_OPEN_FAILED)};
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "opened ahead" : "opened by the window");
        auto driver = CreateLinuxMidiDriver(options);
        if (ahead)
            driver->OpenAhead(0);
        RecordingBoxes boxes;
        CMidiOut port(*driver, boxes, 0);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(boxes.shown, noJack);
    }
    auto driver = CreateLinuxMidiDriver(options);
    driver->OpenAhead(0);
    driver->ChooseSynth("/nonexistent/velmiro/drums.sf2", "jack");
    RecordingBoxes boxes;
    CMidiOut port(*driver, boxes, 0);
    ::unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].rfind("サウンドフォントを使えません: /nonexistent/velmiro/drums.sf2", 0), 0u)
        << boxes.shown[0];
}

TEST(LinuxMidiOptionsCheck, RejectsWhatTheDriversCannotUse)
{
    const std::string notAFont = ::testing::TempDir() + "velmiro_not_a_font.sf2";
    std::ofstream(notAFont) << "RIFF but not a sound font";
    struct Case {
        std::string audioDriver, soundFont;
        std::string message; // empty: accepted
    } cases[] = {
        {"", "", ""},
        {"pulseaudio", "/usr/share/sounds/sf2/TimGM6mb.sf2", ""},
        {"file", "", ""},
        {"oss", "", "unknown audio driver 'oss' (choose one of: pipewire, jack, pulseaudio, alsa, file)"},
        {"", "/nonexistent/drums.sf2", "cannot use sound font '/nonexistent/drums.sf2': No such file or directory"},
        {"", notAFont, "cannot use sound font '" + notAFont + "': not a SoundFont file"},
    };
    for (const Case& c : cases) {
        LinuxMidiOptions options;
        options.audioDriver = c.audioDriver;
        options.soundFont = c.soundFont;
        std::optional<std::string> message = CheckLinuxMidiOptions(options);
        EXPECT_EQ(message.value_or(""), c.message) << c.audioDriver << " " << c.soundFont;
    }
    std::remove(notAFont.c_str());
}

} // namespace
