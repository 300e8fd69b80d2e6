/*
 * Requests SCHED_FIFO priority 40 for the calling thread, ignoring refusal.
 */
#include "audio_priority.h"

#include <pthread.h>
#include <sched.h>

void AskForAudioPriority()
{
    sched_param param{};
    param.sched_priority = 40;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}
