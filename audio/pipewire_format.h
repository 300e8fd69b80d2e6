// The one format velmiro's PipeWire streams offer: 32-bit float stereo, front left and right, at
// the given rate. SPA's pod builders are all inline: this needs PipeWire's headers only.
#pragma once

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

inline const spa_pod* StereoFloatFormat(spa_pod_builder& builder, unsigned rate)
{
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = rate;
    format.channels = 2;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format);
}
