// The seam between the MIDI output port and a platform's MIDI output: the five calls the port
// makes, shaped like WinMM's so that every platform's driver answers with the same result codes.
#pragma once

#include <cstdint>
#include <string>

#include "core/midi_messages.h"

// An open output as the driver hands it out; null means no device. The port never looks inside.
struct MidiOutDevice;
using MidiOutHandle = MidiOutDevice*;

// 0 is success; any other value is a failure code (WinMM's MMRESULT values where one fits).
using MidiResult = std::uint32_t;

constexpr MidiResult MMSYSERR_NOERROR = 0;
constexpr MidiResult MMSYSERR_ERROR = 1;
constexpr MidiResult MMSYSERR_BADDEVICEID = 2;
constexpr MidiResult MMSYSERR_ALLOCATED = 4;
constexpr MidiResult MMSYSERR_INVALHANDLE = 5;
constexpr MidiResult MMSYSERR_NOMEM = 7;
constexpr MidiResult MMSYSERR_INVALPARAM = 11;
constexpr MidiResult MIDIERR_NODEVICE = 68;

// Failures only the Linux drivers have; each driver explains its own through DescribeError.
constexpr MidiResult VELMIRO_ERR_NO_SOUNDFONT = 0x5601;
constexpr MidiResult VELMIRO_ERR_NO_AUDIO_OUTPUT = 0x5602;
constexpr MidiResult VELMIRO_ERR_PORT_REFUSED = 0x5603;
constexpr MidiResult VELMIRO_ERR_SYNTH_FAILED = 0x5604;

constexpr std::uint32_t MIDI_MAPPER = 0xFFFFFFFFu;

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
