#pragma once
// The demodulator tests' written-down scene: where each kind of modulated signal sits and what it
// carries, far enough apart that each has the captured band to itself.

#include "simulator.h"

constexpr double NFM_CARRIER = 145.5e6;
constexpr double WFM_CARRIER = 98.5e6;
constexpr double AM_CARRIER = 118.1e6;
constexpr double SSB_CARRIER = 144.3e6;
constexpr int WAIT_MS = 30000;

// A 1 kHz tone at 3 kHz deviation: narrow-band FM.
inline SceneModulated nfm_signal() {
    return {SceneModulated::Kind::FM, NFM_CARRIER, -50.0, {1000.0}, 0.5, 3000.0};
}
// A 1 kHz tone at 75 kHz deviation: broadcast FM.
inline SceneModulated wfm_signal() {
    return {SceneModulated::Kind::FM, WFM_CARRIER, -40.0, {1000.0}, 0.5, 75000.0};
}
// A 1 kHz tone at 60 % depth.
inline SceneModulated am_signal() {
    return {SceneModulated::Kind::AM, AM_CARRIER, -50.0, {1000.0}, 0.6, 0.0};
}
// Two tones (700 and 1900 Hz) in the upper sideband of the SSB carrier.
inline SceneModulated usb_signal() {
    return {SceneModulated::Kind::USB, SSB_CARRIER, -50.0, {700.0, 1900.0}, 0.5, 0.0};
}
// Two other tones (450 and 1300 Hz) in its lower sideband.
inline SceneModulated lsb_signal() {
    return {SceneModulated::Kind::LSB, SSB_CARRIER, -50.0, {450.0, 1300.0}, 0.5, 0.0};
}
