// ALSA's functions (PCM playback and the configuration it is opened with), from the library
// loaded the first time they are asked for: a run that plays through a sound server never maps it.
#pragma once

#include <string>

#include <alsa/asoundlib.h>

#include "libs/loaded_library.h"

// clang-format off
#define VELMIRO_ALSA_FUNCTIONS(X)                                                                           \
    X(snd_config_update_ref) X(snd_config_search_definition) X(snd_config_delete) X(snd_config_copy)       \
    X(snd_config_unref) X(snd_config_search) X(snd_config_get_type) X(snd_config_get_string)               \
    X(snd_config_imake_integer) X(snd_config_add) X(snd_lib_error_set_handler) X(snd_strerror)             \
    X(snd_pcm_open) X(snd_pcm_open_lconf) X(snd_pcm_close) X(snd_pcm_type) X(snd_pcm_type_name)            \
    X(snd_pcm_hw_params_sizeof) X(snd_pcm_hw_params_any) X(snd_pcm_hw_params_set_access)                   \
    X(snd_pcm_hw_params_set_format) X(snd_pcm_hw_params_set_channels) X(snd_pcm_hw_params_set_rate_near)   \
    X(snd_pcm_hw_params_set_period_size_near) X(snd_pcm_hw_params_set_buffer_size_near)                    \
    X(snd_pcm_hw_params_get_period_size) X(snd_pcm_hw_params_get_buffer_size) X(snd_pcm_hw_params)         \
    X(snd_pcm_hw_params_can_pause) X(snd_pcm_sw_params_sizeof) X(snd_pcm_sw_params_current)                \
    X(snd_pcm_sw_params_set_avail_min) X(snd_pcm_sw_params_set_start_threshold) X(snd_pcm_sw_params)       \
    X(snd_pcm_avail_update) X(snd_pcm_drop) X(snd_pcm_pause) X(snd_pcm_prepare) X(snd_pcm_recover)         \
    X(snd_pcm_rewind) X(snd_pcm_rewindable) X(snd_pcm_state) X(snd_pcm_writei)                               \
    X(snd_pcm_poll_descriptors) X(snd_pcm_poll_descriptors_count) X(snd_pcm_poll_descriptors_revents)
// clang-format on

VELMIRO_DECLARE_LIBRARY(AlsaLibrary, VELMIRO_ALSA_FUNCTIONS, LoadAlsa, Alsa)
