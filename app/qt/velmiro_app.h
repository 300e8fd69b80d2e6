// CVelmiroApp: the program's start-up. Reads the command line and the choices remembered from
// the window's menu, opens nothing but what the run needs, and runs the main window modally; the
// program ends when the window does.
#pragma once

class CVelmiroApp {
public:
    // Returns the process exit status: 0 after a run or an information option, 2 for a usage
    // error, 1 when no window can be made at all.
    int InitInstance(int argc, char** argv);
};

extern CVelmiroApp theApp;
