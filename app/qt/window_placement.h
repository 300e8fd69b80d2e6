// Where the program's windows appear: centred, frame and all, as Velmiro.exe's dialogs are. A
// window manager draws its frame only once a window is shown, so the frame is asked for first
// (EWMH's _NET_REQUEST_FRAME_EXTENTS on X11); where none can be had, the window is centred as it
// is, and a compositor that places windows itself has the last word.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// The frame a window manager will put around the not yet shown top-level `window`, or none
// where no window manager on X11 says so at once.
QMargins ExpectedFrame(QWidget& window);

// Moves the not yet shown top-level `window` so that it and its frame are centred over `over`
// (in screen coordinates, frame included), kept inside the work area of the screen there.
void CentreWithFrame(QWidget& window, const QRect& over);
// The same with the frame known already (another window's, framed alike), without asking.
void CentreWithFrame(QWidget& window, const QRect& over, const QMargins& frame);

// The frame around a shown top-level window.
QMargins FrameOf(const QWidget& window);
