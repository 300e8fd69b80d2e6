// Real-time scheduling for the threads that audio passes through.
#pragma once

// Asks for real-time scheduling for the calling thread, where the system grants it (root, an
// rtprio limit), else leaves it as it is: for every thread that audio passes through on its way
// to the device, so that none of them waits behind the desktop.
void AskForAudioPriority();
