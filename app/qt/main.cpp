// The entry point of velmiro: everything happens in the application object's start-up.
#include "velmiro_app.h"

int main(int argc, char** argv)
{
    return theApp.InitInstance(argc, argv);
}
