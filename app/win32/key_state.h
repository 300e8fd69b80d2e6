// The key-poll tick's view of the six strike keys on Windows: the system's asynchronous key
// state, whichever window has the focus.
#pragma once

#include "app/common/key_state_query.h"

class AsyncKeyState : public KeyStateQuery {
public:
    // Asks GetAsyncKeyState once per key, all six before anything is sent. Either bit counts:
    // the high one (down now) and the low one (pressed since the previous query), so that a tap
    // between two ticks strikes at the next.
    KeySnapshot Sample() override;
};
