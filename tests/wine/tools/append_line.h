// One line appended to the stand-in's log, from any of the processes that write it (the stand-in
// in the program, the automation program). Under Wine an append handle of one process can land
// on the bytes another has just appended, and one of the two lines is lost: the whole file is
// locked while the line goes at its end.
#pragma once

#include <windows.h>

inline void AppendLine(const wchar_t* path, const char* line, DWORD size)
{
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA | FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED whole{};
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    LARGE_INTEGER end{};
    SetFilePointerEx(file, end, nullptr, FILE_END);
    DWORD written;
    WriteFile(file, line, size, &written, nullptr);
    if (locked)
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
}
