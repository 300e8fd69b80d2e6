/*
 * Opens a context and one stream on a PulseAudio threaded main loop and turns their asynchronous
 * state changes into one blocking call. Open holds the loop lock while WaitFor sleeps; the state
 * callbacks, run on the loop's thread, wake it through Signal to look at the states again. A
 * failed Open ends in Close, and each Open begins with it, so the object can be opened again.
 */
#include "pulse_client.h"

#include <utility>

namespace {

void Signal(pa_threaded_mainloop* loop)
{
    pa_threaded_mainloop_signal(loop, 0);
}

} // namespace

bool PulseClient::WaitFor(const std::function<bool()>& done, const std::function<bool()>& good)
{
    while (!done()) {
        if (!good())
            return false;
        // Waiting gives up the loop lock and takes it back before returning, so no state change
        // can slip in between the tests and the sleep.
        pa_threaded_mainloop_wait(m_loop);
    }
    return true;
}

bool PulseClient::Open(const std::string& server, const char* name, const pa_sample_spec& spec, const char* channelMap,
                       const std::function<int(pa_stream*)>& setUp, std::string* why)
{
    Close();
    m_loop = pa_threaded_mainloop_new();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), name);
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); }, m_loop);
    if (pa_context_connect(m_context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(m_loop) < 0) {
        *why = "no PulseAudio server" + (server.empty() ? std::string() : " at " + server);
        Close();
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    bool ok = WaitFor([&] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                      [&] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); });
    if (ok) {
        pa_channel_map map;
        pa_channel_map_parse(&map, channelMap);
        m_stream = pa_stream_new(m_context, name, &spec, &map);
        pa_stream_set_state_callback(
            m_stream, [](pa_stream*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); }, m_loop);
        ok = setUp(m_stream) == 0 && WaitFor([&] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; },
                                             [&] { return PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); });
    }
    if (!ok)
        *why = pa_strerror(pa_context_errno(m_context));
    // Close joins the loop's thread, which may need the lock, so the unlock comes first; the error
    // text is taken earlier, while the context still exists.
    pa_threaded_mainloop_unlock(m_loop);
    if (!ok)
        Close();
    return ok;
}

void PulseClient::Close()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_stop(m_loop);
    if (pa_stream* stream = std::exchange(m_stream, nullptr)) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    if (pa_context* context = std::exchange(m_context, nullptr)) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    // The context works through the loop's API, so the loop is freed last.
    pa_threaded_mainloop_free(std::exchange(m_loop, nullptr));
}
