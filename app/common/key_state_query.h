// The seam each program fills with its platform's key state: the six strike keys as the
// key-poll tick sees them. Windows asks GetAsyncKeyState; Linux reads the X server's key map
// and the key events it is sent.
#pragma once

#include "core/strike_rules.h"

class KeyStateQuery {
public:
    virtual ~KeyStateQuery() = default;
    // One sample per tick, in sampling order 1, 2, 3, 0, 9, 8: a key's flag is set when it is
    // down now or was pressed since the previous sample. Sampling clears the second part.
    virtual KeySnapshot Sample() = 0;
};
