// The Linux program's command line: what the user asked for, read without a display, so that
// --help, --version, --list-midi-outputs and every usage error work from any terminal.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "devices/device_list.h"

struct CommandLine {
    enum class Action { Run, Help, Version, ListMidiOutputs, UsageError };

    Action action = Action::Run;
    LinuxMidiOptions midi;
    std::optional<std::uint32_t> midiOutput; // --midi-output N; unset means device 0
    QString error;                           // UsageError: one line saying what is wrong
    QString helpText;                        // the usage, for Help and after an error
    QString versionText;                     // "velmiro 1.0.0.1"
};

// Reads the arguments (arguments[0] is the program). Qt's own window-system options
// (-platform, -display, -style, ...) are accepted and left for QApplication.
CommandLine ParseCommandLine(const QStringList& arguments);

// The exit status of every usage error.
constexpr int kUsageErrorStatus = 2;
