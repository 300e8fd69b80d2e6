#include "winmm_midi.h"

#include <windows.h>

#include <mmsystem.h>
#include <ole2.h>

// The port's result codes are WinMM's own values: every MMRESULT passes through unchanged.
static_assert(kMidiNoError == MMSYSERR_NOERROR);
static_assert(kMidiError == MMSYSERR_ERROR);
static_assert(kMidiBadDeviceId == MMSYSERR_BADDEVICEID);
static_assert(kMidiAllocated == MMSYSERR_ALLOCATED);
static_assert(kMidiInvalidHandle == MMSYSERR_INVALHANDLE);
static_assert(kMidiNoMemory == MMSYSERR_NOMEM);
static_assert(kMidiInvalidParam == MMSYSERR_INVALPARAM);
static_assert(kMidiNoDevice == MIDIERR_NODEVICE);
static_assert(kMidiMapper == MIDI_MAPPER);

namespace {

// The port hands back exactly what the driver gave it, so the handle only changes its type.
HMIDIOUT ToWinMm(MidiOutHandle handle)
{
    return reinterpret_cast<HMIDIOUT>(handle);
}

} // namespace

WinMmMidiDriver& WinMmMidiDriver::Instance()
{
    static WinMmMidiDriver driver;
    return driver;
}

void WinMmMidiDriver::PrepareOpen()
{
    // Some MIDI drivers want OLE set up on the opening thread; a fresh start clears whatever
    // state an earlier user of the thread left behind. Either call may fail harmlessly.
    OleUninitialize();
    (void)OleInitialize(nullptr);
}

unsigned WinMmMidiDriver::GetNumDevs()
{
    return midiOutGetNumDevs();
}

MidiResult WinMmMidiDriver::Open(MidiOutHandle* handle, std::uint32_t deviceId)
{
    HMIDIOUT opened = nullptr;
    MMRESULT result = midiOutOpen(&opened, deviceId, 0, 0, CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR)
        *handle = reinterpret_cast<MidiOutHandle>(opened);
    return result;
}

MidiResult WinMmMidiDriver::ShortMsg(MidiOutHandle handle, ShortMessage message)
{
    return midiOutShortMsg(ToWinMm(handle), message);
}

MidiResult WinMmMidiDriver::Reset(MidiOutHandle handle)
{
    return midiOutReset(ToWinMm(handle));
}

MidiResult WinMmMidiDriver::Close(MidiOutHandle handle)
{
    return midiOutClose(ToWinMm(handle));
}
