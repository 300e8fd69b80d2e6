// Other programs' JACK MIDI inputs (on jackd, or PipeWire's JACK layer), reached through a client
// of our own, "Velmiro MIDI", made the first time they are listed or opened. One thread of its
// own, the watcher, talks to the server: nothing on the caller's thread waits on it for longer
// than a bounded time, so a server that hangs holds up neither the window's menu nor its close.
//
// A strike's messages are written at frame 0 of the JACK period after they were sent. While the
// receiver is gone (the drum machine quit, the server restarted) they go nowhere; the connection
// is made again by the port's name as soon as it is back, and a message never arrives late.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class JackMidiPorts {
public:
    // How long a listing or an open waits for the server's answer, and a close for what was
    // sent to be delivered.
    static constexpr std::chrono::milliseconds kAnswerWait{500};
    // How long the end waits for libjack to close the client.
    static constexpr std::chrono::milliseconds kCloseWait{250};

    JackMidiPorts();
    // Closes the client, waiting for libjack at most kCloseWait.
    ~JackMidiPorts();
    JackMidiPorts(const JackMidiPorts&) = delete;
    JackMidiPorts& operator=(const JackMidiPorts&) = delete;

    // The full names ("client:port") of other clients' MIDI inputs; none where no JACK server
    // runs (nothing is printed and no server is started). A server that does not answer within
    // kAnswerWait leaves the names it gave last.
    std::vector<std::string> Inputs();

    // Connects to the input of that name; false with the reason, in English. One input at a
    // time: a second open fails until the first is closed.
    bool Open(const std::string& input, std::string* reason);
    // Queued for the next period; dropped while nothing is open or the receiver is away.
    void Send(const unsigned char* bytes, unsigned length);
    // What was sent is delivered first (at most kAnswerWait), then the client is closed, on the
    // watcher's thread.
    void Close();

    // What the watcher, the server's threads and this object share (jack_midi.cpp).
    struct State;

private:
    std::shared_ptr<State> m_state;
};
