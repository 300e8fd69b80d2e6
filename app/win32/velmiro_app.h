// CVelmiroApp: the application object. Its start-up runs the main window as a modal dialog;
// when that ends, the program ends.
#pragma once

#include "application.h"

class CVelmiroApp : public Application {
public:
    BOOL InitInstance() override;
};

extern CVelmiroApp theApp;
