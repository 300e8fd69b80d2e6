// velmiro playing to another program's JACK MIDI input, end to end: a JACK server on the dummy
// driver, jackd2's own MIDI receiver (jack_midi_dump) standing for the drum machine, and the real
// velmiro under Xvfb struck with xdotool. What the receiver prints is compared, byte for byte,
// with what the pad sends its device.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/midi_messages.h"
#include "core/strike_rules.h"
#include "desktop_session.h"
#include "velmiro_ui.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kReceiver = "velmiro_test_drums";

Bytes BytesOf(const ShortMessages& messages)
{
    Bytes bytes;
    for (ShortMessage m : messages)
        bytes.insert(bytes.end(), {MessageStatus(m), MessageData1(m), MessageData2(m)});
    return bytes;
}

std::string Hex(const Bytes& bytes)
{
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        text += (i && i % 3 == 0 ? " | " : i ? " " : "") + std::string(byte);
    }
    return text;
}

// The receiver: jack_midi_dump, whose every line is a timestamp, the message's bytes in hex and
// what they mean; line-buffered (stdbuf), as a pipe would hold its lines back until it ends.
class Receiver {
public:
    bool Start(const DesktopSession& session)
    {
        Process::Options options;
        options.env = session.Env();
        options.out = Redirect::Pipe();
        options.err = Redirect::Null();
        m_dump = std::make_unique<Process>();
        m_seen = 0;
        if (!m_dump->Start({"stdbuf", "-oL", "jack_midi_dump", kReceiver}, options))
            return false;
        // Up once its input is on the server.
        return WaitUntil([&] { return !InputName(session).empty(); }, 10s, 50ms);
    }
    void Kill()
    {
        if (m_dump)
            m_dump->End();
    }
    std::string InputName(const DesktopSession& session) const
    {
        std::string ports;
        RunToEnd({"jack_lsp"}, session.Env(), 5s, &ports);
        std::istringstream lines(ports);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(std::string(kReceiver) + ":", 0) == 0)
                return line;
        return {};
    }

    // Every byte received so far, in order.
    Bytes Received()
    {
        while (m_dump->WaitForOutput(Process::Stream::Out, 0ms)) {
        }
        Bytes bytes;
        std::istringstream lines(m_dump->Output(Process::Stream::Out));
        // "  28160: b9 0b 7f control change (channel  9): ...": the bytes up to the first word
        // that is not one.
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string word;
            if (!(words >> word) || word.back() != ':')
                continue;
            while (words >> word && word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                   std::isxdigit(static_cast<unsigned char>(word[1])))
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
        }
        return bytes;
    }
    // The bytes received since the last call, once `count` of them have come or `timeout` passed.
    Bytes Next(std::size_t count, std::chrono::milliseconds timeout = 2s)
    {
        Bytes bytes;
        WaitUntil(
            [&] {
                bytes = Received();
                return bytes.size() >= m_seen + count;
            },
            timeout);
        Bytes fresh(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, bytes.size())), bytes.end());
        m_seen = bytes.size();
        return fresh;
    }

private:
    std::unique_ptr<Process> m_dump;
    std::size_t m_seen = 0;
};

class JackMidiE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new DesktopSession(QStringLiteral("e2e"), "jack"); }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(session->Error().isEmpty()) << session->Error().toStdString();
        ASSERT_TRUE(receiver.Start(*session)) << "jack_midi_dump did not come up";
    }
    void TearDown() override
    {
        if (velmiro)
            velmiro->End();
        receiver.Kill();
    }

    // velmiro's device number for the receiver's input, as --list-midi-outputs lists it.
    std::string ReceiverDevice()
    {
        std::string listing;
        EXPECT_EQ(RunToEnd({VELMIRO_BIN, "--list-midi-outputs"}, session->Env(), 10s, &listing), 0);
        const std::string name = receiver.InputName(*session) + " (JACK)";
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
            if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
                return line.substr(0, line.find(' '));
        ADD_FAILURE() << "the receiver's input '" << name << "' is not listed:\n" << listing;
        return {};
    }

    TopLevel Start()
    {
        const std::string device = ReceiverDevice();
        velmiro = session->Start({VELMIRO_BIN, "--midi-output", device});
        std::string instead;
        const std::optional<TopLevel> window = session->WaitForMainWindow(&instead);
        if (!window)
            ADD_FAILURE() << instead;
        return window.value_or(TopLevel{});
    }

    // Closed by its close button: ends with status 0 within a second of its window going.
    void ClosesPromptly(const TopLevel& window)
    {
        session->RequestClose(window);
        ASSERT_TRUE(session->WaitForNoWindow(IsMainWindow, 5s)) << "the window stayed";
        const auto hidden = std::chrono::steady_clock::now();
        const std::optional<int> status = velmiro->WaitForExitCode(5s);
        ASSERT_TRUE(status.has_value()) << "still running 5 s after its window went";
        EXPECT_EQ(*status, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - hidden, 1s);
    }

    // Key `key` tapped; the strike's two messages as received.
    Bytes Tap(const char* key)
    {
        session->Xdotool({"key", key});
        return receiver.Next(6);
    }

    static DesktopSession* session;
    Receiver receiver;
    std::unique_ptr<Process> velmiro;
};

DesktopSession* JackMidiE2E::session = nullptr;

Bytes Strike(Side side, StrikeStrength strength)
{
    return BytesOf(ButtonStrike(side, strength));
}

Bytes TheReset()
{
    Bytes bytes;
    for (std::uint8_t ch = 0; ch < 16; ++ch)
        bytes.insert(bytes.end(),
                     {static_cast<std::uint8_t>(0xB0 | ch), 123, 0, static_cast<std::uint8_t>(0xB0 | ch), 121, 0});
    return bytes;
}

TEST_F(JackMidiE2E, TheInputGetsWhatTheDeviceGetsInOrderThenTheReset)
{
    const TopLevel window = Start();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(Hex(receiver.Next(12)), Hex(BytesOf(MixerSetupMessages()))) << "the set-up messages first";

    const struct {
        const char* key;
        Side side;
        StrikeStrength strength;
    } taps[] = {{"1", Side::WrestlerA, StrikeStrength::Big},    {"2", Side::WrestlerA, StrikeStrength::Medium},
                {"3", Side::WrestlerA, StrikeStrength::Small},  {"0", Side::WrestlerB, StrikeStrength::Big},
                {"9", Side::WrestlerB, StrikeStrength::Medium}, {"8", Side::WrestlerB, StrikeStrength::Small}};
    for (const auto& tap : taps)
        EXPECT_EQ(Hex(Tap(tap.key)), Hex(Strike(tap.side, tap.strength))) << "key " << tap.key;

    // Both sides in one poll: centred, at full strength; held, once a tick.
    session->Xdotool({"keydown", "--delay", "0", "3", "8"});
    Sleep(550ms);
    session->Xdotool({"keyup", "--delay", "0", "3", "8"});
    Sleep(300ms);
    const Bytes held = receiver.Next(0, 0ms);
    const Bytes centred = BytesOf({PanMessage(kPanCentre), DrumNoteOn(Velocity(StrikeStrength::Big))});
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(held.size() % centred.size(), 0u) << Hex(held);
    const std::size_t ticks = held.size() / centred.size();
    EXPECT_GE(ticks, 4u) << Hex(held);
    EXPECT_LE(ticks, 7u) << Hex(held);
    for (std::size_t i = 0; i < ticks; ++i)
        EXPECT_EQ(Hex(Bytes(held.begin() + static_cast<std::ptrdiff_t>(i * centred.size()),
                            held.begin() + static_cast<std::ptrdiff_t>((i + 1) * centred.size()))),
                  Hex(centred))
            << "tick " << i;

    ClosesPromptly(window);
    EXPECT_EQ(Hex(receiver.Next(TheReset().size())), Hex(TheReset())) << "the reset at the close";
}

// The drum machine quits and is started again under the same name; then the JACK server itself
// restarts. Meanwhile velmiro runs on without a box, and the next strike reaches the receiver
// within a second of its return.
TEST_F(JackMidiE2E, AReceiverOrServerThatComesBackIsReachedAgainWithinASecond)
{
    const TopLevel window = Start();
    ASSERT_FALSE(HasFailure());
    receiver.Next(12);
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "the server restarted" : "the receiver restarted");
        receiver.Kill();
        if (server)
            session->StopSoundServer();
        Sleep(300ms);
        session->Xdotool({"key", "1"}); // goes nowhere
        Sleep(300ms);
        if (server) {
            ASSERT_TRUE(session->StartSoundServer()) << session->Error().toStdString();
        }
        ASSERT_TRUE(receiver.Start(*session));
        const auto back = std::chrono::steady_clock::now();
        // Struck on every tick from its return: the first strike heard tells how soon.
        session->Xdotool({"keydown", "0"});
        const Bytes first = receiver.Next(6, 3s);
        const auto reached = std::chrono::steady_clock::now() - back;
        session->Xdotool({"keyup", "0"});
        ASSERT_GE(first.size(), 6u) << "nothing reached the receiver";
        EXPECT_EQ(Hex(Bytes(first.begin(), first.begin() + 6)), Hex(Strike(Side::WrestlerB, StrikeStrength::Big)));
        EXPECT_LT(reached, 1s);
        EXPECT_FALSE(session->WaitForWindow(IsBox, 0ms)) << "a box came up";
        ASSERT_TRUE(velmiro->Running());
        Sleep(300ms);
        receiver.Next(0, 0ms);
    }
    ClosesPromptly(window);
}

// The window closed while the server is gone: no wait on it.
TEST_F(JackMidiE2E, TheWindowClosesAtOnceWhileTheServerIsAway)
{
    const TopLevel window = Start();
    ASSERT_FALSE(HasFailure());
    receiver.Kill();
    session->StopSoundServer();
    Sleep(300ms);
    ClosesPromptly(window);
    ASSERT_TRUE(session->StartSoundServer()) << session->Error().toStdString();
}

// Where no JACK server runs, nothing of JACK shows: the list is the built-in synthesizer's
// alone, and nothing is printed.
TEST_F(JackMidiE2E, WithNoServerTheListIsTheSynthesizerAloneAndNothingIsPrinted)
{
    Environment env = session->Env();
    env.Set("JACK_DEFAULT_SERVER", "velmiro-test-no-such-server");
    const std::string err = session->ArtifactPath(QStringLiteral("jack-midi-no-server.err")).toStdString();
    std::remove(err.c_str());
    std::string listing;
    EXPECT_EQ(RunToEnd({VELMIRO_BIN, "--list-midi-outputs"}, env, 10s, &listing, Redirect::File(err)), 0);
    EXPECT_EQ(listing.find("JACK"), std::string::npos) << listing;
    EXPECT_EQ(listing.rfind("0 ", 0), 0u) << listing;
    EXPECT_EQ(ReadFile(err), "");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
