// The seam between the MIDI output port and a platform's MIDI output: the five calls the port
// makes, shaped like WinMM's so that every platform's driver answers with the same result codes.
#pragma once

#include <cstdint>
#include <string>

#include "core/midi_messages.h"

// An open output as the driver hands it out; null means no device. The port never looks inside.
struct MidiOutDevice;
using MidiOutHandle = MidiOutDevice*;

// 0 is success; any other value is a failure code. The names are our own, so that no platform
// header's macros can clash with them; the values are WinMM's MMRESULT values where one fits
// (MMSYSERR_NOERROR, MMSYSERR_ERROR, MMSYSERR_BADDEVICEID, ...), which lets the WinMM driver
// pass its results through unchanged, and it checks that they match.
using MidiResult = std::uint32_t;

constexpr MidiResult kMidiNoError = 0;
constexpr MidiResult kMidiError = 1;
constexpr MidiResult kMidiBadDeviceId = 2;
constexpr MidiResult kMidiAllocated = 4;
constexpr MidiResult kMidiInvalidHandle = 5;
constexpr MidiResult kMidiNoMemory = 7;
constexpr MidiResult kMidiInvalidParam = 11;
constexpr MidiResult kMidiNoDevice = 68;

// Failures only the Linux drivers have; each driver explains its own through DescribeError.
constexpr MidiResult kMidiNoSoundFont = 0x5601;
constexpr MidiResult kMidiNoAudioOutput = 0x5602;
constexpr MidiResult kMidiPortRefused = 0x5603;
constexpr MidiResult kMidiSynthFailed = 0x5604;

// The device id that asks for the system's MIDI mapper (WinMM's MIDI_MAPPER).
constexpr std::uint32_t kMidiMapper = 0xFFFFFFFFu;

class MidiDriver {
public:
    virtual ~MidiDriver() = default;

    // Runs once before every open attempt sequence (WinMM: re-initialise OLE). Results ignored.
    virtual void PrepareOpen() {}
    virtual unsigned GetNumDevs() = 0;
    // Fills *handle on success (0); leaves it untouched otherwise.
    virtual MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) = 0;
    // A null or dead handle fails quietly; the port ignores the result.
    virtual MidiResult ShortMsg(MidiOutHandle handle, ShortMessage message) = 0;
    // Silences every sounding note and resets the controllers.
    virtual MidiResult Reset(MidiOutHandle handle) = 0;
    virtual MidiResult Close(MidiOutHandle handle) = 0;
    // Detail text for a failure code this driver invented; empty when it has none to give.
    virtual std::string DescribeError(MidiResult /*code*/) { return {}; }
};
