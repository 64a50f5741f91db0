// Restoring a whole configuration from a settings file and showing played-back records: the two
// ways the io code changes the controller's stores, both through the ordinary apply operations.

#include "core/console.h"
#include "core/controller.h"
#include "device/protocol.h"

#include <QTimer>

#include <utility>

namespace {

int recorded_gps_fields() {
    int n = 0;
    for (const nrxproto::GpsField& field : nrxproto::GPS_FIELD_TABLE)
        n += field.recorded ? 1 : 0;
    return n;
}

// Sets a flag for one scope, however it is left.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~ScopedFlag() { m_flag = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& m_flag;
};

} // namespace

const QStringList& SpecAController::OPERATOR_ONLY_OPTIONS() {
    // Whether and where the remote-control port listens is the operator's own choice: a file
    // someone sent must not open it, move it or widen it.
    static const QStringList keys{"remote_control", "remote_port", "remote_address"};
    return keys;
}

OptionMap SpecAController::without_operator_options(const OptionMap& general) {
    OptionMap kept = general;
    QStringList ignored;
    for (const QString& key : OPERATOR_ONLY_OPTIONS()) {
        if (kept.remove(key))
            ignored << key;
    }
    if (ignored.isEmpty())
        return kept;
    const QString text =
        QStringLiteral("The settings were loaded without their remote-control options (%1): the "
                       "remote-control port is set only from the command line or the window.")
            .arg(ignored.join(QLatin1String(", ")));
    console::notice(QStringLiteral("SETTINGS LOADED WITHOUT REMOTE CONTROL OPTIONS: ") +
                    ignored.join(QLatin1String(", ")));
    // After the load: the box must not open inside whatever asked for it.
    QTimer::singleShot(0, this,
                       [this, text] { dialogs().warning(QStringLiteral("Information"), text); });
    return kept;
}

void SpecAController::restore_configuration(const Configuration& config) {
    const ScopedFlag loading(_loading_config);
    // Set without broadcasts: the complete application below announces every marker and trace.
    for (const auto& [marker, options] : config.markers)
        for (const auto& [key, value] : options)
            _marker_options[marker].insert(key, value);
    for (const auto& [trace, options] : config.traces)
        for (const auto& [key, value] : options)
            _trace_options[trace].insert(key, value);

    apply_options(config.general);
    apply_window_options(config.window);
    OptionMap plot = config.plot;
    plot.insert("config", true);
    apply_plot_options(plot);
    // Listing the cursor switches re-centres the cursors on the visible range; the positions the
    // file holds win, and the full plot broadcast of the complete application carries them.
    for (const auto& [key, value] : plot)
        _plot_options.insert(key, value);

    // The data source follows what is attached: a file saved during playback must not turn a
    // live session into a playback (nor the other way round).
    OptionMap app = config.app;
    app.remove("data_source");
    app.remove("file_name");
    apply_app_options(app);

    OptionMap state = config.state;
    state.insert("playback", playing_from_file);
    state.insert("recording", _state->recording());
    // Whatever the file does not hold keeps its value: GPS position, the data format, the
    // recording's time limit and any extra entry.
    const OptionMap current = _state->to_json_object();
    for (const auto& [key, value] : current)
        if (!state.contains(key))
            state.insert(key, value);
    OptionMap carried;
    for (const auto& [key, value] : _state->entries())
        if (!state.contains(key) && value.isValid())
            carried.insert(key, value);
    _apply_complete_settings(state, playing_from_file, carried);
}

void SpecAController::play_record(const QVector<double>& record, const OptionMap& properties) {
    time_stamp = properties.value("timestamp").toString();

    const QVariant geo = properties.value("geolocation");
    // A record carries all five recorded GPS fields or none.
    if (geo.isValid() && geo.value<OptionMap>().size() == recorded_gps_fields())
        apply_settings({{"geolocation", geo}});

    QVector<double> values = record;
    const double offset = _plot_options.value("reference_offset_value").toDouble();
    if (offset != 0.0)
        for (double& v : values)
            v += offset;

    const double start = properties.value("fstart").toDouble();
    const double stop = properties.value("fstop").toDouble();
    const double span = stop - start;
    const int n = values.size();
    apply_settings({{"center", start + span / 2},
                    {"span", span},
                    {"fstart", start},
                    {"fstop", stop},
                    {"rbw", n > 0 ? span / n : 0.0}});

    QVector<double> freq(n);
    const double step = n > 1 ? span / (n - 1) : 0.0;
    for (int i = 0; i < n; ++i)
        freq[i] = start + step * i;
    if (n > 1)
        freq[n - 1] = stop;
    emit capture_receive(_state, freq, nullptr, values, nullptr, QVariant());
}
