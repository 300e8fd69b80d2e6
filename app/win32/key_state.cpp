/*
 * Reads the keys into flags indexed in step with kStrikeInputs.
 */
#include "key_state.h"

#include <windows.h>

KeySnapshot AsyncKeyState::Sample()
{
    KeySnapshot keys;
    for (std::size_t i = 0; i < kStrikeInputs.size(); ++i)
        keys.flags[i] = GetAsyncKeyState(kStrikeInputs[i].key) != 0;
    return keys;
}
