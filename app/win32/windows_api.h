// The Windows headers as this program includes them: after our own MIDI headers, which declare
// the WinMM result codes and the MB_ flags as typed constants that the Windows headers' macros
// of the same names would otherwise break. Every file here includes Windows through this one.
#pragma once

#include "midi/message_boxes.h"
#include "midi/midi_driver.h"
#include "midi/midi_out.h"

#include <windows.h>
