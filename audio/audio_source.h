// The seam between an audio output and what it plays: the synthesizer, seen from the audio
// thread. Outputs know nothing else of it.
#pragma once

// What the output plays: the synthesizer, seen from the audio thread.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills frames into left and right, `step` floats apart. Audio thread only. True when the
    // block starts a strike: a note-on sent since the block before sounds from this one.
    virtual bool Render(float* left, float* right, unsigned frames, unsigned step) = 0;
    // True when a note-on was sent that no block has rendered yet. Audio thread only.
    virtual bool StrikePending() { return false; }
    // True while no voice sounds, so the output may rest after its hold time.
    virtual bool Silent() = 0;
    // The device is gone for longer than a moment, and nothing renders until it is back: every
    // voice is cut, and note-ons are dropped until DeviceBack. Kept, they would all sound at once
    // on its return, and they would fill the synthesizer's queue, which only rendering empties,
    // until not even the cut got through.
    virtual void DeviceAway() {}
    // The device plays again: note-ons sound from now on.
    virtual void DeviceBack() {}
};
