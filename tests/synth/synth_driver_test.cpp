// The synthesizer driver as the port uses it: the real audio thread playing into the file back
// end (no sound card needed), resting while silent and waking on the next strike; and the
// failures the user is told about, in the boxes the port shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/midi_messages.h"
#include "fuzz/test_fonts.h"
#include "midi/midi_out.h"
#include "soundfont/font_search.h"
#include "synth/synth_driver.h"
#include "tests/common/test_doubles.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stereo float WAV the file driver writes.
struct Capture {
    unsigned rate = 0;
    std::vector<float> left, right;
    float Level(size_t i) const { return std::max(std::fabs(left[i]), std::fabs(right[i])); }
};

Capture ReadCapture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Capture c;
    if (bytes.size() < 44)
        return c;
    std::memcpy(&c.rate, bytes.data() + 24, 4);
    for (size_t at = 44; at + 8 <= bytes.size(); at += 8) {
        float frame[2];
        std::memcpy(frame, bytes.data() + at, 8);
        c.left.push_back(frame[0]);
        c.right.push_back(frame[1]);
    }
    return c;
}

// Start frames of the sounds in the capture: a sample above -60 dBFS after 100 ms of quiet.
std::vector<size_t> Onsets(const Capture& c)
{
    std::vector<size_t> onsets;
    size_t lastLoud = 0;
    bool sounding = false;
    for (size_t i = 0; i < c.left.size(); ++i) {
        bool loud = c.Level(i) > 1e-3f;
        if (loud && !sounding)
            onsets.push_back(i);
        if (loud) {
            sounding = true;
            lastLoud = i;
        } else if (sounding && i - lastLoud > c.rate / 10) {
            sounding = false;
        }
    }
    return onsets;
}

double SideDb(const Capture& c, size_t from)
{
    double l = 1e-12, r = 1e-12;
    for (size_t i = from; i < std::min(c.left.size(), from + c.rate / 10); ++i) {
        l += double(c.left[i]) * c.left[i];
        r += double(c.right[i]) * c.right[i];
    }
    return 10 * std::log10(l / r);
}

// A path in the temporary folder that no other run of these tests shares, at the same time
// from another checkout say.
std::string TestPath(const std::string& name)
{
    return ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
}

// The real-time WAV output, writing to a file of its own in the test's temporary folder.
SynthOptions FileOutput(const std::string& fileName)
{
    SynthOptions options;
    options.audioDriver = "file";
    options.audioFile = TestPath(fileName);
    return options;
}

bool WaitForRest(SynthDriver& driver)
{
    const auto deadline = Clock::now() + 5s;
    while (!driver.OutputResting() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return driver.OutputResting();
}

// The whole path through the port: set-up, a strike, the output resting once the drum has died
// away, and a strike that wakes it, heard where it was sent and on its side.
TEST(SynthDriverPlayback, PlaysRestsAndWakesOnTheNextStrike)
{
    const SynthOptions options = FileOutput("velmiro_synth_driver_test.wav");
    const std::string& wav = options.audioFile;
    SynthDriver driver(options);
    RecordingBoxes boxes;
    auto port = std::make_unique<CMidiOut>(driver, boxes, 0);
    // The file's first frame is rendered as the open returns.
    const auto opened = Clock::now();
    ASSERT_TRUE(port->IsOpen());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(driver.OutputInfo().driver, "file");

    SendAll(*port, MixerSetupMessages());
    SendAll(*port, {PanMessage(kPanLeft), DrumNoteOn(127)});
    const auto first = Clock::now();
    ASSERT_TRUE(WaitForRest(driver)) << "output still running with nothing to play";
    std::this_thread::sleep_for(300ms);
    SendAll(*port, {PanMessage(kPanRight), DrumNoteOn(127)});
    const auto second = Clock::now();
    std::this_thread::sleep_for(300ms);
    port->Close();
    port.reset();
    EXPECT_TRUE(boxes.shown.empty());

    Capture capture = ReadCapture(wav);
    std::remove(wav.c_str());
    ASSERT_EQ(capture.rate, 48000u);
    std::vector<size_t> onsets = Onsets(capture);
    ASSERT_EQ(onsets.size(), 2u);
    auto frameOf = [&](Clock::time_point t) {
        return std::chrono::duration<double>(t - opened).count() * capture.rate;
    };
    // The file keeps wall time, so each strike lies where it was sent, give or take the device
    // buffer and scheduling: 20 ms.
    EXPECT_NEAR(static_cast<double>(onsets[0]), frameOf(first), 0.02 * capture.rate);
    EXPECT_NEAR(static_cast<double>(onsets[1]), frameOf(second), 0.02 * capture.rate);
    EXPECT_GE(SideDb(capture, onsets[0]), 20.0);
    EXPECT_LE(SideDb(capture, onsets[1]), -20.0);
}

// Only a note-on wakes a resting output. Every strike sends its pan first; an output woken by
// the pan fills its buffer with silence before the note-on gets in, and the drum plays a whole
// buffer late.
TEST(SynthDriverPlayback, OnlyANoteOnWakesARestingOutput)
{
    const SynthOptions options = FileOutput("velmiro_synth_wake_test.wav");
    const std::string& wav = options.audioFile;
    SynthDriver driver(options);
    MidiOutHandle h = nullptr;
    ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
    ASSERT_TRUE(WaitForRest(driver));

    const ShortMessage silentOnes[] = {PanMessage(kPanRight), MixerSetupMessages()[0], PackShortMessage(0x89, 36, 0),
                                       DrumNoteOn(0), PackShortMessage(0xC9, 0, 0)};
    for (ShortMessage m : silentOnes)
        driver.ShortMsg(h, m);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(driver.OutputResting()) << "woken by a message that cannot sound";

    driver.ShortMsg(h, DrumNoteOn(127));
    const auto deadline = Clock::now() + 2s;
    while (driver.OutputResting() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(driver.OutputResting()) << "a strike did not wake the output";
    driver.Close(h);
    std::remove(wav.c_str());
}

// A player's choice of font and audio driver made while a device is open waits for the next
// open; an empty font goes back to the search of the standard places.
TEST(SynthDriverPlayback, AChoiceTakesEffectAtTheNextOpen)
{
    const std::string small = "/usr/share/sounds/sf2/TimGM6mb.sf2", kit = TestPath("choice_kit.sf2");
    ASSERT_TRUE(testfont::WriteFile(kit, testfont::Write(testfont::DrumKit())));
    SynthOptions options = FileOutput("velmiro_choice_test.wav");
    options.soundFont = small;
    SynthDriver driver(options);
    MidiOutHandle h = nullptr;
    ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
    driver.ChooseForNextOpen(kit, "file");
    EXPECT_EQ(driver.SoundFontPath(), small);
    ASSERT_EQ(driver.Close(h), kMidiNoError);
    ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
    EXPECT_EQ(driver.SoundFontPath(), kit);
    ASSERT_EQ(driver.Close(h), kMidiNoError);

    // Empty: the standard places again.
    driver.ChooseForNextOpen("", "file");
    ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
    EXPECT_EQ(driver.SoundFontPath(), FindSoundFont("", FluidSynthReadsForm).found);
    EXPECT_EQ(driver.Close(h), kMidiNoError);
    std::remove(options.audioFile.c_str());
    std::remove(kit.c_str());
}

// Made after the open, as the program does it: the open returns with the output connected and
// the synthesizer not yet made; the set-up and a strike sent then wait for it, and are heard on
// their side as soon as it plays, at the start of the output. A device closed before its
// synthesizer is made closes at once.
TEST(SynthDriverAfterOpen, WhatIsSentBeforeTheSynthesizerIsMadeIsHeardOnceItIs)
{
    SynthOptions options = FileOutput("velmiro_after_open_test.wav");
    options.synthAfterOpen = true;
    const std::string& wav = options.audioFile;
    SynthDriver driver(options);
    std::vector<std::string> failures;
    int plays = 0;
    driver.OnMadeAfterOpen([&](bool played, const std::string& detail) {
        if (played)
            ++plays;
        else
            failures.push_back(detail);
    });
    RecordingBoxes boxes;

    // Closed before the word to make it: nothing is made, and nothing waits.
    auto port = std::make_unique<CMidiOut>(driver, boxes, 0);
    ASSERT_TRUE(port->IsOpen());
    const auto closing = Clock::now();
    port->Close();
    EXPECT_LT(Clock::now() - closing, 200ms);

    port = std::make_unique<CMidiOut>(driver, boxes, 0);
    ASSERT_TRUE(port->IsOpen());
    SendAll(*port, MixerSetupMessages());
    SendAll(*port, {PanMessage(kPanLeft), DrumNoteOn(127)});
    std::this_thread::sleep_for(50ms);
    driver.MakeSynthNow();
    std::this_thread::sleep_for(400ms);
    port->Close();
    port.reset();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(plays, 1);

    Capture capture = ReadCapture(wav);
    std::remove(wav.c_str());
    std::vector<size_t> onsets = Onsets(capture);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_LT(onsets[0], capture.rate / 50) << "the waiting strike came late in the output";
    EXPECT_GE(SideDb(capture, onsets[0]), 20.0);
}

// Strikes sent while the synthesizer is still being made keep their spacing once it plays:
// struck on the left and 120 ms later on the right, they are heard 120 ms apart, not at once.
TEST(SynthDriverAfterOpen, StrikesThatWaitedForTheSynthesizerKeepTheirSpacing)
{
    SynthOptions options = FileOutput("velmiro_after_open_spacing_test.wav");
    options.synthAfterOpen = true;
    const std::string& wav = options.audioFile;
    {
        SynthDriver driver(options);
        RecordingBoxes boxes;
        CMidiOut port(driver, boxes, 0);
        ASSERT_TRUE(port.IsOpen());
        SendAll(port, MixerSetupMessages());
        SendAll(port, {PanMessage(kPanLeft), DrumNoteOn(127)});
        std::this_thread::sleep_for(120ms);
        SendAll(port, {PanMessage(kPanRight), DrumNoteOn(127)});
        driver.MakeSynthNow();
        std::this_thread::sleep_for(600ms);
        port.Close();
    }
    const Capture capture = ReadCapture(wav);
    std::remove(wav.c_str());
    // The first frame each side is loud, at half its loudest: hard pan leaves the other side all
    // but silent, but for the first milliseconds of a voice, which FluidSynth 2.4 starts at the
    // channel's earlier pan and moves from there.
    const auto first = [&](const std::vector<float>& side) {
        float loudest = 0;
        for (float v : side)
            loudest = std::max(loudest, std::fabs(v));
        for (size_t i = 0; i < side.size(); ++i)
            if (loudest > 1e-2f && std::fabs(side[i]) > loudest / 2)
                return static_cast<long>(i);
        return -1L;
    };
    const long left = first(capture.left), right = first(capture.right);
    ASSERT_GE(left, 0);
    ASSERT_GT(right, left);
    EXPECT_NEAR(1000.0 * static_cast<double>(right - left) / capture.rate, 120.0, 25.0);
}

// A font that our own reading passes but FluidSynth cannot play (its bass drum's samples are
// silence): the failure comes after the open, with the text a failed open would have shown,
// also to a handler set after it; the device stays open and silent, and closes cleanly. Nobody
// says the word to make it here: it is made all the same.
TEST(SynthDriverAfterOpen, ASynthesizerThatDoesNotPlayIsToldAfterTheOpen)
{
    const std::string kit = TestPath("silent_kit.sf2");
    testfont::FontSpec silent = testfont::DrumKit();
    std::fill(silent.samples.begin(), silent.samples.end(), 0);
    ASSERT_TRUE(testfont::WriteFile(kit, testfont::Write(silent)));
    SynthOptions options = FileOutput("velmiro_after_open_silent_test.wav");
    options.synthAfterOpen = true;
    options.soundFont = kit;
    SynthDriver driver(options);
    RecordingBoxes boxes;
    CMidiOut port(driver, boxes, 0);
    ASSERT_TRUE(port.IsOpen());
    SendAll(port, {PanMessage(kPanLeft), DrumNoteOn(127)});

    std::this_thread::sleep_for(1s);
    std::vector<std::string> failures;
    driver.OnMadeAfterOpen([&failures](bool plays, const std::string& detail) {
        if (!plays)
            failures.push_back(detail);
    });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("シンセサイザーを準備できませんでした。", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find(kit), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("does not play"), std::string::npos) << failures[0];

    SendAll(port, {PanMessage(kPanRight), DrumNoteOn(127)});
    port.Close();
    EXPECT_TRUE(boxes.shown.empty());
    std::remove(options.audioFile.c_str());
    std::remove(kit.c_str());
}

// What our own reading can tell before FluidSynth plays is told by the open itself, as without
// the synthesizer made after it: here a bass drum that sounds only below velocity 127, where the
// trial note finds no voice.
TEST(SynthDriverAfterOpen, ABassDrumThatTheTrialNoteCannotReachIsToldByTheOpen)
{
    const std::string kit = TestPath("soft_kit.sf2");
    testfont::FontSpec soft = testfont::DrumKit();
    auto& generators = soft.instruments[0].zones[0].generators;
    generators.insert(generators.begin() + 1, {sf2::kVelRange, 0 | 100 << 8}); // after the key range
    ASSERT_TRUE(testfont::WriteFile(kit, testfont::Write(soft)));
    SynthOptions options = FileOutput("velmiro_after_open_soft_test.wav");
    options.synthAfterOpen = true;
    options.soundFont = kit;
    SynthDriver driver(options);
    bool toldAfter = false;
    driver.OnMadeAfterOpen([&toldAfter](bool, const std::string&) { toldAfter = true; });
    MidiOutHandle h = nullptr;
    EXPECT_EQ(driver.Open(&h, 0), kMidiSynthFailed);
    EXPECT_NE(driver.DescribeError(kMidiSynthFailed).find("does not play"), std::string::npos);
    EXPECT_FALSE(toldAfter);
    std::remove(options.audioFile.c_str());
    std::remove(kit.c_str());
}

TEST(SynthDriverErrors, MissingSoundFontNamesEveryPlaceLookedAt)
{
    SynthOptions options = FileOutput("unused.wav");
    options.soundFontPlaces = {"/nonexistent/velmiro/a.sf2", "/nonexistent/velmiro/b.sf3"};
    SynthDriver driver(options);
    RecordingBoxes boxes;
    g_bShowNoDeviceError = 1;
    CMidiOut port(driver, boxes, 0);
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0], "サウンドフォントが見つかりませんでした。次の場所を探しました:\n"
                              "/nonexistent/velmiro/a.sf2\n/nonexistent/velmiro/b.sf3\n"
                              "timgm6mb-soundfont パッケージを入れるか、--soundfont でファイルを指定してください。");
    EXPECT_EQ(boxes.shown[1], CMidiOut::NumberedText(MDCT_OPEN_FAILED));
    MidiOutHandle h = nullptr;
    EXPECT_EQ(driver.Open(&h, 0), kMidiNoSoundFont);
}

constexpr const char* kGoodFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string WriteFixture(const std::string& name, const std::vector<char>& bytes)
{
    const std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The good font with every sample header pointing past the sample data: FluidSynth loads it
// and selects the kit, then drops each sample, so nothing would ever sound.
std::vector<char> WithSamplesOutOfRange(std::vector<char> font)
{
    const char id[] = {'s', 'h', 'd', 'r'};
    const auto shdr = std::find_end(font.begin(), font.end(), std::begin(id), std::end(id));
    std::uint32_t size = 0;
    std::memcpy(&size, &*shdr + 4, 4);
    for (std::size_t record = 0; record + 1 < size / 46; ++record) {
        const std::uint32_t startEnd[2] = {0x7FFFFFF0u, 0x7FFFFFFFu};
        std::memcpy(&*shdr + 8 + record * 46 + 20, startEnd, sizeof startEnd);
    }
    return font;
}

// A font the player names and that cannot be used fails the open with the reason, and no other
// font (a usable one stands in the places) is played instead.
TEST(SynthDriverErrors, ANamedSoundFontThatCannotBeUsedFailsWithItsReason)
{
    const std::vector<char> good = ReadFile(kGoodFont);
    ASSERT_GT(good.size(), 4000000u) << kGoodFont << " (package timgm6mb-soundfont)";
    // 4096 bytes overwritten after the RIFF header, built anew rather than filled in place (GCC 14
    // cannot tell that the ASSERT above leaves the copy longer than that).
    std::vector<char> corrupt(good.begin(), good.begin() + 12);
    corrupt.insert(corrupt.end(), 4096, '\xA5');
    corrupt.insert(corrupt.end(), good.begin() + 12 + 4096, good.end());
    std::vector<char> longer = good;
    longer.resize(good.size() + 100);
    const std::string dir = TestPath("velmiro_font_dir");
    ::mkdir(dir.c_str(), 0755);

    struct Case {
        std::string path;
        MidiResult code;
        std::string detail;
    } cases[] = {
        {"/nonexistent/velmiro/x.sf2", kMidiNoSoundFont, "\nファイルがありません。"},
        {dir, kMidiNoSoundFont, "\nファイルではなくフォルダーです。"},
        {WriteFixture("velmiro_text.sf2", {'h', 'e', 'l', 'l', 'o', '\n'}), kMidiNoSoundFont,
         "\nサウンドフォント (SF2/SF3) のファイルではありません。"},
        {WriteFixture("velmiro_truncated.sf2", std::vector<char>(good.begin(), good.begin() + 3000000)),
         kMidiNoSoundFont,
         "\nファイルが壊れています (cut short: 3000000 of " + std::to_string(good.size()) + " bytes)。"},
        {WriteFixture("velmiro_corrupt.sf2", corrupt), kMidiNoSoundFont,
         "\nファイルが壊れています (0xA5A5A5A5 where the 'INFO' list belongs)。"},
        {WriteFixture("velmiro_longer.sf2", longer), kMidiNoSoundFont,
         "\nファイルが壊れています (100 bytes after the end its header gives)。"},
        {WriteFixture("velmiro_samples.sf2", WithSamplesOutOfRange(good)), kMidiSynthFailed,
         "\nthe drum kit's bass drum (key 36) does not play"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SynthOptions options = FileOutput("velmiro_bad_font.wav");
        options.soundFont = c.path;
        options.soundFontPlaces = {kGoodFont};
        SynthDriver driver(options);
        MidiOutHandle h = nullptr;
        EXPECT_EQ(driver.Open(&h, 0), c.code);
        EXPECT_EQ(h, nullptr);
        const std::string detail = driver.DescribeError(c.code);
        const std::string head = c.code == kMidiNoSoundFont
                                     ? "サウンドフォントを使えません: "
                                     : "シンセサイザーを準備できませんでした。サウンドフォントが壊れているか、"
                                       "General MIDI のドラムキットがありません: ";
        EXPECT_EQ(detail, head + c.path + c.detail);
        std::remove(options.audioFile.c_str());
    }
    ::rmdir(dir.c_str());
}

// Without a choice the standard places are tried in order, past a damaged system font; when none
// can be used, the box names each with what is wrong with it.
TEST(SynthDriverErrors, TheSearchGoesPastADamagedFontAndNamesIt)
{
    const std::vector<char> good = ReadFile(kGoodFont);
    const std::string truncated =
        WriteFixture("velmiro_search_truncated.sf2", std::vector<char>(good.begin(), good.begin() + 100));
    SynthOptions options = FileOutput("velmiro_search.wav");
    options.soundFontPlaces = {"/nonexistent/velmiro/a.sf2", truncated, kGoodFont};
    {
        SynthDriver driver(options);
        MidiOutHandle h = nullptr;
        ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
        EXPECT_EQ(driver.SoundFontPath(), kGoodFont);
        driver.Close(h);
    }
    options.soundFontPlaces.pop_back();
    SynthDriver driver(options);
    MidiOutHandle h = nullptr;
    EXPECT_EQ(driver.Open(&h, 0), kMidiNoSoundFont);
    EXPECT_EQ(driver.DescribeError(kMidiNoSoundFont),
              "サウンドフォントが見つかりませんでした。次の場所を探しました:\n/nonexistent/velmiro/a.sf2\n" +
                  truncated + ": ファイルが壊れています (cut short: 100 of " + std::to_string(good.size()) +
                  " bytes)。\ntimgm6mb-soundfont パッケージを入れるか、--soundfont でファイルを指定してください。");
    std::remove(options.audioFile.c_str());
}

TEST(SynthDriverErrors, NoAudioOutputSaysWhatWasTried)
{
    // Server names that no server runs under, so the result is the same everywhere.
    ::setenv("JACK_DEFAULT_SERVER", "velmiro-test-no-such-server", 1);
    ::setenv("PIPEWIRE_REMOTE", "velmiro-test-no-such-server", 1);
    struct Case {
        const char* driver;
        const char* detail;
    } cases[] = {
        {"jack", "音声出力を開始できませんでした。次の出力を試しました:\nJACK: no JACK server running"},
        {"pipewire", "音声出力を開始できませんでした。次の出力を試しました:\nPipeWire: no PipeWire server running"},
        {"nosuch", "音声出力を開始できませんでした。次の出力を試しました:\nnosuch: unknown audio driver"},
    };
    for (const Case& c : cases) {
        SynthOptions options;
        options.audioDriver = c.driver;
        SynthDriver driver(options);
        MidiOutHandle h = nullptr;
        EXPECT_EQ(driver.Open(&h, 0), kMidiNoAudioOutput) << c.driver;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(driver.DescribeError(kMidiNoAudioOutput), c.detail);
    }
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::unsetenv("PIPEWIRE_REMOTE");
}

TEST(SynthDriverErrors, OneDeviceOpenedOnceAndHandlesChecked)
{
    const SynthOptions options = FileOutput("velmiro_once.wav");
    SynthDriver driver(options);
    MidiOutHandle h = nullptr, again = nullptr;
    EXPECT_EQ(driver.GetNumDevs(), 1u);
    EXPECT_EQ(driver.Open(&h, 1), kMidiBadDeviceId);
    ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
    EXPECT_EQ(driver.Open(&again, 0), kMidiAllocated);
    EXPECT_EQ(driver.ShortMsg(nullptr, DrumNoteOn(127)), kMidiInvalidHandle);
    EXPECT_EQ(driver.Close(h), kMidiNoError);
    EXPECT_EQ(driver.ShortMsg(h, DrumNoteOn(127)), kMidiInvalidHandle);
    EXPECT_EQ(driver.Close(h), kMidiInvalidHandle);
    std::remove(options.audioFile.c_str());
}

} // namespace
