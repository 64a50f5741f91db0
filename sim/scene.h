#pragma once
// The RF scene a simulated analyzer sees: signals at its input (levels in dBm at the connector)
// and its own imperfections (noise figure, spurs that move with tuning, front-end gain ripple).
// Loaded from JSON; plain data, any thread.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <utility>

struct SceneTone {
    double freq = 0.0;    // Hz
    double level = -30.0; // dBm
};

struct SceneWideband {
    double center = 0.0;    // Hz
    double bandwidth = 0.0; // Hz
    double level = -40.0;   // total power, dBm
};

struct SceneBurst {
    double freq = 0.0;
    double level = -30.0;
    double period = 0.1; // s
    double duty = 0.5;   // fraction of the period the signal is on
    bool on_at(double t) const;
    // Seconds from t to the next switch-on.
    double until_next_on(double t) const;
};

// A carrier that comes and goes at random times, the same ones for the same seed. Time is cut
// into slots of mean_on / duty seconds; each slot holds one transmission, its length within 50 %
// of mean_on (less where the duty leaves no room), at a random place with silence on both sides,
// so that transmissions never touch. On average the signal is on `duty` of the time. Times count
// in seconds from the scene's schedule origin.
struct SceneIntermittent {
    double freq = 0.0;
    double level = -40.0;
    double mean_on = 1.0; // s, average length of one transmission
    double duty = 0.2;    // share of the time on, above 0 and below 1
    quint64 seed = 1;
    double slot() const { return mean_on / duty; }
    // Start and end of the transmission in slot k (s from the origin).
    std::pair<double, double> transmission(qint64 k) const;
    bool on_at(double t) const;
    // Seconds from t to the next switch-on (0 while on).
    double until_next_on(double t) const;
    // The transmissions that overlap [t0, t1), clipped to it.
    QVector<std::pair<double, double>> transmissions(double t0, double t1) const;
};

// A carrier modulated by one or more audio tones. AM and FM carry the tones on a carrier of
// `level`; USB and LSB put each tone alone beside the suppressed carrier (a two-tone pair stands in
// for a voice), sharing `level` between them.
struct SceneModulated {
    enum class Kind { AM, FM, USB, LSB };
    Kind kind = Kind::AM;
    double freq = 0.0;             // carrier, Hz
    double level = -40.0;          // dBm: the carrier (AM, FM) or all tones together (USB, LSB)
    QVector<double> tones{1000.0}; // modulating tones, Hz
    double depth = 0.5;            // AM modulation index, 0..1 (shared by the tones)
    double deviation = 5000.0;     // FM peak deviation, Hz (shared by the tones)
};

struct SceneSpur {
    double offset = 0.0;  // Hz from the tuning frequency
    double level = -70.0; // dBm equivalent at the input
};

struct Scene {
    QVector<SceneTone> tones;
    QVector<SceneWideband> wideband;
    QVector<SceneBurst> bursts;
    QVector<SceneSpur> spurs;
    QVector<SceneModulated> modulated;
    QVector<SceneIntermittent> intermittent;
    // When the intermittent signals' schedules start, s since the epoch (the simulator sets it to
    // the time it started).
    double schedule_origin = 0.0;
    double noise_figure = 12.0; // dB at 0 dB attenuation and high gain
    double ripple_db = 1.5;     // peak front-end gain ripple, dB
    double ripple_period = 7e8; // Hz
    // DC offset of the I/Q path (the LO's own leakage and the converters' offsets), dB below
    // full scale; it shows at the tuning frequency of every I/Q block unless removed.
    double iq_dc_offset_dbfs = -50.0;
    double latitude = 59.3293, longitude = 18.0686, altitude = 28.0;

    // Front-end gain (dB) at an RF frequency: what the flattening vectors correct.
    double ripple(double freq) const;
    // Total power (dBm) of the signals inside [fstart, fstop] at time t; -inf when none.
    double band_power(double fstart, double fstop, double t) const;
};

// Reads a scene file (at most MAX_SCENE_BYTES of it); returns false with a reason on a malformed
// file or a value outside its range, leaving scene as it was.
constexpr int MAX_SCENE_BYTES = 4 << 20;
bool load_scene(const QString& path, Scene& scene, QString* error = nullptr);
// The same from the file's text.
bool parse_scene(const QByteArray& text, Scene& scene, QString* error = nullptr);
// The scene used when none is given (sim/scenes/default.json holds the same).
Scene default_scene();
