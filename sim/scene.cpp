/*
 * Answers when a scene's signals are on and how much power they put into a band, and builds scenes
 * from JSON or from fixed defaults. The timing methods keep no state: each answer follows from the
 * time and the signal's own values, so times can be asked in any order. Loading reads the file,
 * then parses and checks it entry by entry against the ranges below, which the timing and power
 * arithmetic relies on.
 */
#include "scene.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

// Each period begins with the burst on: a period of 0.2 s with a duty of 0.3 is on for the first
// 0.06 s. A period of 0 means always on.
bool SceneBurst::on_at(double t) const {
    if (period <= 0)
        return true;
    const double phase = std::fmod(t, period);
    return phase < duty * period;
}

// Time to the start of the next period, even while the burst is still on: 0.05 s into a period of
// 0.2 s it gives 0.15 s. A phase within 1e-12 s after a start counts as the start itself.
double SceneBurst::until_next_on(double t) const {
    if (period <= 0)
        return 0.0;
    const double phase = std::fmod(t, period);
    return phase < 1e-12 ? 0.0 : period - phase;
}

namespace {

// splitmix64: a well-mixed 64-bit value of any input, so each slot's draws stand alone.
quint64 mix(quint64 x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
// is at least 0 and always below 1.
double unit(quint64 x) {
    return (x >> 11) * (1.0 / 9007199254740992.0);
}

} // namespace

// Gives start and end of the one transmission in slot k, in seconds on the schedule's own clock.
// It depends only on k, the seed and the duty and slot length, so the same slot gives the same
// times on every call. The transmission lies wholly inside its slot, which the methods below rely
// on when they look at a single slot.
std::pair<double, double> SceneIntermittent::transmission(qint64 k) const {
    const double p = slot();
    const double mean = duty * p;
    // As much spread as leaves a fifth of the mean silence even for the longest transmission.
    const double spread = std::min(0.5, 0.8 * (1.0 / duty - 1.0));
    // The slot number is mixed before it meets the seed. A plain seed ^ k would give seed 1 in
    // slot 0 the same draw as seed 0 in slot 1.
    const quint64 h = mix(seed ^ mix(quint64(k)));
    const double length = mean * (1.0 + spread * (2.0 * unit(h) - 1.0));
    const double silence = p - length;
    // A second draw places the transmission. At least a tenth of the silence stays on either side,
    // so transmissions of neighbouring slots never touch.
    const double start = k * p + silence * (0.1 + 0.8 * unit(mix(h)));
    return {start, start + length};
}

// The start belongs to the transmission, the end does not. floor() puts a time just before 0 into
// slot -1, where a plain cast would round it towards slot 0.
bool SceneIntermittent::on_at(double t) const {
    const auto [a, b] = transmission(static_cast<qint64>(std::floor(t / slot())));
    return t >= a && t < b;
}

double SceneIntermittent::until_next_on(double t) const {
    const qint64 k = static_cast<qint64>(std::floor(t / slot()));
    const auto [a, b] = transmission(k);
    if (t < a)
        return a - t;
    if (t < b)
        return 0.0;
    // Past this slot's transmission the next one is always in the following slot, since no slot is
    // empty.
    return transmission(k + 1).first - t;
}

// Lists the transmissions that overlap t0 to t1 in time order, cut to that window. One already
// running at t0 is found because it started in the same slot.
QVector<std::pair<double, double>> SceneIntermittent::transmissions(double t0, double t1) const {
    QVector<std::pair<double, double>> out;
    for (qint64 k = static_cast<qint64>(std::floor(t0 / slot())); k * slot() < t1; ++k) {
        const auto [a, b] = transmission(k);
        if (b > t0 && a < t1)
            out.append({std::max(a, t0), std::min(b, t1)});
    }
    return out;
}

// Gain in dB that varies as a sine over frequency, zero at 0 Hz and at its peak a quarter period
// above. A period of 0 switches it off.
double Scene::ripple(double freq) const {
    return ripple_period > 0 ? ripple_db * std::sin(2.0 * M_PI * freq / ripple_period) : 0.0;
}

// Levels are summed as linear power, since dB values do not add: two tones of -40 dBm give about
// -37 dBm. Both band edges are inclusive, so a tone exactly on the edge shared by two bands counts
// in both. With nothing in the band the result is minus infinity, which callers must expect.
double Scene::band_power(double fstart, double fstop, double t) const {
    double sum = 0.0;
    auto add = [&](double f, double level) {
        if (f >= fstart && f <= fstop)
            sum += std::pow(10.0, (level + ripple(f)) / 10.0);
    };
    for (const auto& s : tones)
        add(s.freq, s.level);
    for (const auto& b : bursts)
        if (b.on_at(t))
            add(b.freq, b.level);
    for (const auto& m : modulated)
        add(m.freq, m.level);
    // Intermittent schedules count from schedule_origin, while bursts above take t as it is.
    for (const auto& i : intermittent)
        if (i.on_at(t - schedule_origin))
            add(i.freq, i.level);
    // The power is spread evenly over the bandwidth and only the overlapping share counts: half of
    // a -45 dBm signal gives about -48 dBm. No ripple is applied here.
    for (const auto& w : wideband) {
        const double lo = std::max(fstart, w.center - w.bandwidth / 2);
        const double hi = std::min(fstop, w.center + w.bandwidth / 2);
        if (hi > lo && w.bandwidth > 0)
            sum += std::pow(10.0, w.level / 10.0) * (hi - lo) / w.bandwidth;
    }
    return sum > 0 ? 10.0 * std::log10(sum) : -std::numeric_limits<double>::infinity();
}

namespace {

// Bounds of the scene's values. Wide enough for any scene a test or demo wants, narrow enough
// that the synthesis never overflows a sum or an integer conversion.
struct Range {
    // Both ends are allowed values.
    double lo, hi;
};
constexpr Range FREQ{-1e12, 1e12};             // Hz
constexpr Range WIDTH{0.0, 1e12};              // Hz
constexpr Range LEVEL{-400.0, 200.0};          // dBm
constexpr Range PERIOD{0.0, 1e6};              // s
constexpr Range FRACTION{0.0, 1.0};            //
constexpr Range SEED{0.0, 9007199254740992.0}; // whole numbers a JSON double holds exactly
constexpr Range GAIN_DB{-100.0, 100.0};        // dB
constexpr Range RIPPLE_PERIOD{0.0, 1e15};
constexpr Range DBFS{-400.0, 0.0};
constexpr Range LATITUDE{-90.0, 90.0};
constexpr Range LONGITUDE{-180.0, 180.0};
constexpr Range ALTITUDE{-1e6, 1e8}; // m

// Reads one number into out. An absent key is an error only when required; otherwise it succeeds
// and out keeps the default the caller put there. A null or a string is present but no number, so
// it fails even for an optional key. On failure out is untouched, and error may be null.
bool number(const QJsonObject& o, const char* key, double& out, bool required, QString* error,
            Range range) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined()) {
        if (required && error)
            *error = QString("missing \"%1\"").arg(key);
        return !required;
    }
    if (!v.isDouble() || !std::isfinite(v.toDouble())) {
        if (error)
            *error = QString("\"%1\" is not a number").arg(key);
        return false;
    }
    const double x = v.toDouble();
    if (x < range.lo || x > range.hi) {
        if (error)
            *error = QString("\"%1\" is %2, outside %3 to %4")
                         .arg(key)
                         .arg(x)
                         .arg(range.lo)
                         .arg(range.hi);
        return false;
    }
    out = x;
    return true;
}

} // namespace

bool load_scene(const QString& path, Scene& scene, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // The read is capped, so a huge file cannot fill memory. An object cut off by the cap fails to
    // parse as JSON.
    return parse_scene(f.read(MAX_SCENE_BYTES), scene, error);
}

// Everything goes into a local Scene that is copied out only at the end, so a failure leaves the
// caller's scene as it was. Checking stops at the first problem, and error describes that one.
bool parse_scene(const QByteArray& text, Scene& scene, QString* error) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = pe.error != QJsonParseError::NoError ? pe.errorString() : "not a JSON object";
        return false;
    }
    const QJsonObject root = doc.object();
    Scene s;
    // A scene without a "tones" key has no tones, instead of those a new Scene may start with.
    s.tones.clear();
    // Runs each on every object of the list under key. An absent key counts as an empty list; the
    // first entry that each refuses ends the walk, with the message left to each.
    auto list = [&](const char* key, auto&& each) {
        const QJsonValue v = root.value(key);
        if (v.isUndefined())
            return true;
        if (!v.isArray()) {
            if (error)
                *error = QString("\"%1\" is not a list").arg(key);
            return false;
        }
        for (const QJsonValue& item : v.toArray()) {
            if (!item.isObject()) {
                if (error)
                    *error = QString("\"%1\" holds an entry that is not an object").arg(key);
                return false;
            }
            if (!each(item.toObject()))
                return false;
        }
        return true;
    };
    bool ok = list("tones", [&](const QJsonObject& o) {
        SceneTone t;
        if (!number(o, "freq", t.freq, true, error, FREQ) ||
            !number(o, "level", t.level, true, error, LEVEL))
            return false;
        s.tones.append(t);
        return true;
    });
    // Once ok is false the remaining lists are skipped, which keeps the first error message from
    // being overwritten.
    ok = ok && list("wideband", [&](const QJsonObject& o) {
             SceneWideband w;
             if (!number(o, "center", w.center, true, error, FREQ) ||
                 !number(o, "bandwidth", w.bandwidth, true, error, WIDTH) ||
                 !number(o, "level", w.level, true, error, LEVEL))
                 return false;
             s.wideband.append(w);
             return true;
         });
    ok = ok && list("bursts", [&](const QJsonObject& o) {
             SceneBurst b;
             if (!number(o, "freq", b.freq, true, error, FREQ) ||
                 !number(o, "level", b.level, true, error, LEVEL) ||
                 !number(o, "period", b.period, false, error, PERIOD) ||
                 !number(o, "duty", b.duty, false, error, FRACTION))
                 return false;
             s.bursts.append(b);
             return true;
         });
    ok = ok && list("intermittent", [&](const QJsonObject& o) {
             SceneIntermittent in;
             // Entries differ unless their seeds are given alike.
             double seed = s.intermittent.size() + 1;
             if (!number(o, "freq", in.freq, true, error, FREQ) ||
                 !number(o, "level", in.level, true, error, LEVEL) ||
                 !number(o, "mean_on", in.mean_on, false, error, PERIOD) ||
                 !number(o, "duty", in.duty, false, error, FRACTION) ||
                 !number(o, "seed", seed, false, error, SEED))
                 return false;
             // The ranges above include their ends, but here 0 and 1 must go: the slot length
             // divides by the duty, and a duty of 1 would leave no silence to place a transmission
             // in.
             if (!(in.mean_on > 0) || !(in.duty > 0 && in.duty < 1) || seed != std::floor(seed)) {
                 if (error)
                     *error = "an intermittent signal needs a mean_on above 0, a duty between 0 "
                              "and 1 and a whole seed";
                 return false;
             }
             // A slot far shorter than a sample would make the schedule meaningless.
             if (in.mean_on / in.duty < 1e-6) {
                 if (error)
                     *error = "an intermittent signal's mean_on / duty is below a microsecond";
                 return false;
             }
             // Exact, as the seed is by now a whole number from 0 to 2^53.
             in.seed = static_cast<quint64>(seed);
             s.intermittent.append(in);
             return true;
         });
    ok = ok && list("spurs", [&](const QJsonObject& o) {
             SceneSpur sp;
             if (!number(o, "offset", sp.offset, true, error, FREQ) ||
                 !number(o, "level", sp.level, true, error, LEVEL))
                 return false;
             s.spurs.append(sp);
             return true;
         });
    ok = ok && list("modulated", [&](const QJsonObject& o) {
             SceneModulated m;
             // A missing type, or one that is not a string, becomes an empty string and ends in
             // the error branch.
             const QString kind = o.value("type").toString().toUpper();
             if (kind == "AM")
                 m.kind = SceneModulated::Kind::AM;
             else if (kind == "FM")
                 m.kind = SceneModulated::Kind::FM;
             else if (kind == "USB")
                 m.kind = SceneModulated::Kind::USB;
             else if (kind == "LSB")
                 m.kind = SceneModulated::Kind::LSB;
             else {
                 if (error)
                     *error = "\"type\" of a modulated signal is not AM, FM, USB or LSB";
                 return false;
             }
             double tone = 0.0;
             if (!number(o, "freq", m.freq, true, error, FREQ) ||
                 !number(o, "level", m.level, true, error, LEVEL) ||
                 !number(o, "depth", m.depth, false, error, FRACTION) ||
                 !number(o, "deviation", m.deviation, false, error, WIDTH))
                 return false;
             // "tones" takes precedence over "tone" when both are given. With neither, the signal
             // keeps the tones it was constructed with.
             if (o.contains("tones")) {
                 if (!o.value("tones").isArray() || o.value("tones").toArray().isEmpty()) {
                     if (error)
                         *error = "\"tones\" is not a list of numbers";
                     return false;
                 }
                 m.tones.clear();
                 for (const QJsonValue& v : o.value("tones").toArray()) {
                     if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() <= 0) {
                         if (error)
                             *error = "\"tones\" is not a list of positive numbers";
                         return false;
                     }
                     m.tones.append(v.toDouble());
                 }
             } else if (o.contains("tone")) {
                 if (!number(o, "tone", tone, true, error, WIDTH))
                     return false;
                 m.tones = {tone};
             }
             // Catches what the single checks let pass: a "tone" of 0, which WIDTH allows, and
             // lists of more than 16 tones.
             if (m.depth < 0 || m.depth > 1 || m.deviation < 0 || m.tones.size() > 16 ||
                 std::any_of(m.tones.begin(), m.tones.end(), [](double f) { return f <= 0; })) {
                 if (error)
                     *error = "a modulated signal needs positive tones, a depth of 0 to 1 and a "
                              "deviation of 0 or more";
                 return false;
             }
             s.modulated.append(m);
             return true;
         });
    ok = ok && number(root, "noise_figure", s.noise_figure, false, error, GAIN_DB) &&
         number(root, "ripple_db", s.ripple_db, false, error, GAIN_DB) &&
         number(root, "ripple_period", s.ripple_period, false, error, RIPPLE_PERIOD) &&
         number(root, "iq_dc_offset_dbfs", s.iq_dc_offset_dbfs, false, error, DBFS);
    // Each coordinate is optional and keeps its default when absent. A "gps" that is not an object
    // is passed over without an error.
    if (ok && root.value("gps").isObject()) {
        const QJsonObject g = root.value("gps").toObject();
        ok = number(g, "latitude", s.latitude, false, error, LATITUDE) &&
             number(g, "longitude", s.longitude, false, error, LONGITUDE) &&
             number(g, "altitude", s.altitude, false, error, ALTITUDE);
    }
    if (!ok)
        return false;
    scene = s;
    return true;
}

// The entries are filled by position, so reordering the members of these structs changes their
// meaning here. These values do not pass through the range checks of parse_scene().
Scene default_scene() {
    Scene s;
    s.tones = {{20e6, -40.0}, {915e6, -50.0}, {1.5e9, -60.0}, {2.4e9, -30.0}};
    s.wideband = {{5.8e9, 20e6, -45.0}};
    s.bursts = {{433.92e6, -35.0, 0.2, 0.3}};
    s.spurs = {{12.5e6, -75.0}};
    return s;
}
