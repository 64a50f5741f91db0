/*
 * Turns typed text into hertz, moves frequencies along a step grid and picks a mode by band. The
 * free functions keep no changing state; BandModes loads the saved choices once, when constructed,
 * then answers from memory and writes changes through to its file.
 */
#include "tuning.h"

#include "frequency_text.h"

#include <QSettings>

#include <cmath>

namespace demod {

namespace {
constexpr double BROADCAST_FM_LOW = 87.5e6, BROADCAST_FM_HIGH = 108e6;
constexpr double AIR_LOW = 118e6, AIR_HIGH = 137e6;
const char* const GROUP = "band_modes";
} // namespace

bool parse_entry_frequency(const QString& text, double* hz) {
    const QString t = text.trimmed();
    bool ok = false;
    const double mhz = t.toDouble(&ok);
    if (ok) {
        if (!std::isfinite(mhz) || mhz < 0)
            return false;
        *hz = mhz * 1e6;
        return true;
    }
    return parse_hz(t, hz);
}

QString frequency_text(double hz) {
    return QStringLiteral("%1 MHz").arg(hz / 1e6, 0, 'f', 6);
}

const std::vector<double>& tuning_steps() {
    static const std::vector<double> steps{1,     10,    100,    500,    1000,   2500,
                                           5000,  6250,  8333,   9000,   10000,  12500,
                                           25000, 50000, 100000, 200000, 1000000};
    return steps;
}

double default_step(Mode mode) {
    switch (mode) {
    case Mode::WFM:
        return 100000;
    case Mode::AM:
        return 25000; // the air band's 25 kHz raster (8.33 kHz where it is split)
    case Mode::NFM:
        return 12500;
    case Mode::USB:
    case Mode::LSB:
        return 100;
    case Mode::CW:
        break;
    }
    return 10;
}

double snap_to_step(double hz, double step) {
    if (!(step > 0) || !std::isfinite(hz))
        return hz;
    return std::round(hz / step) * step;
}

double step_from(double hz, double step, int steps) {
    // Snapping first makes an off-grid start count from its nearest grid point: 145512000 Hz with
    // a 25000 Hz step goes to 145500000, and one step up is 145525000.
    return snap_to_step(snap_to_step(hz, step) + steps * step, step);
}

Band band_of(double hz) {
    if (hz >= BROADCAST_FM_LOW && hz <= BROADCAST_FM_HIGH)
        return Band::BroadcastFm;
    if (hz >= AIR_LOW && hz <= AIR_HIGH)
        return Band::Air;
    return Band::Other;
}

// These strings are the keys in the settings file; changing one orphans the choices saved under
// it.
QString band_key(Band band) {
    switch (band) {
    case Band::BroadcastFm:
        return QStringLiteral("broadcast_fm");
    case Band::Air:
        return QStringLiteral("air");
    case Band::Other:
        break;
    }
    return QStringLiteral("other");
}

Mode band_default_mode(Band band) {
    switch (band) {
    case Band::BroadcastFm:
        return Mode::WFM;
    case Band::Air:
        return Mode::AM;
    case Band::Other:
        break;
    }
    return Mode::NFM;
}

BandModes::BandModes(QString path) : m_path(std::move(path)) {
    if (m_path.isEmpty())
        return;
    QSettings file(m_path, QSettings::IniFormat);
    file.beginGroup(GROUP);
    for (const QString& key : file.childKeys()) {
        bool ok = false;
        const QString name = file.value(key).toString();
        mode_from_name(name, &ok);
        // The name is stored trimmed and in upper case because remember compares it exactly.
        if (ok) // a hand-edited file with a wrong name falls back to the band's default
            m_chosen.insert(key, name.trimmed().toUpper());
    }
}

Mode BandModes::mode_for(double hz) const {
    const Band band = band_of(hz);
    const auto it = m_chosen.constFind(band_key(band));
    return it == m_chosen.constEnd() ? band_default_mode(band) : mode_from_name(*it);
}

void BandModes::remember(double hz, Mode mode) {
    const QString key = band_key(band_of(hz));
    // The enum value serves as an index, so mode_names must list the modes in enum order.
    const QString name = mode_names().at(static_cast<int>(mode));
    // An unchanged choice skips the file. The first choice for a band is saved even when it equals
    // the default.
    if (m_chosen.value(key) == name)
        return;
    m_chosen.insert(key, name);
    if (m_path.isEmpty())
        return;
    QSettings file(m_path, QSettings::IniFormat);
    file.beginGroup(GROUP);
    file.setValue(key, name);
}

} // namespace demod
