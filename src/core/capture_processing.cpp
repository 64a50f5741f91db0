// Turning device results into broadcast spectra: transform, trim, span cut, reference offset,
// saturation check, spur mitigation over capture pairs, recording and the next request.

#include "core/console.h"
#include "core/controller.h"
#include "core/util.h"
#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/sweep_device.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

// Evenly spaced from first to last inclusive, written into `out` (kept when nothing changed, so
// a steady window costs no pass and no allocation).
void fill_axis(QVector<double>& out, double first, double last, int n) {
    if (out.size() == n && n > 0 && out.constFirst() == first && out.constLast() == last)
        return;
    out.resize(n);
    if (n == 1) {
        out[0] = first;
        return;
    }
    double* p = out.data();
    const double step = (last - first) / (n - 1);
    for (int i = 0; i < n; ++i)
        p[i] = first + i * step;
    if (n > 1)
        p[n - 1] = last;
}

struct BinRange {
    int first = 0;
    int count = 0;
};

// The bins of a spectrum (n bins from `first_freq`, `df` apart) that cover lo to hi: from the
// last bin at or below lo to the first at or above hi (as far as the spectrum reaches), so that
// the view's edges are inside the points shown and a band reaching an edge is measured whole.
BinRange bins_covering(int n, double first_freq, double df, double lo, double hi) {
    constexpr double SLACK = 1e-6; // of a bin, for a view edge that falls on a bin
    const double a = std::floor((lo - first_freq) / df + SLACK);
    const double b = std::ceil((hi - first_freq) / df - SLACK);
    const int first = static_cast<int>(std::clamp(a, 0.0, double(n - 1)));
    const int last = static_cast<int>(std::clamp(b, double(first), double(n - 1)));
    return {first, last - first + 1};
}

void add_offset(QVector<double>& spectrum, double offset) {
    if (offset == 0.0)
        return;
    for (double& v : spectrum)
        v += offset;
}

} // namespace

std::pair<double, int> SpecAController::get_spur_shift(double fstart, double fstop) const {
    const DevicePropertiesPtr props = _dut ? _dut->properties() : nullptr;
    const double min_tunable = props ? props->min_tunable("SH") : 0.0;
    const QString mode = _state->rfe_mode();
    if (mode == QLatin1String("DD") || fstart < min_tunable)
        return {0.0, 0};
    double shift = SPUR_SHIFT;
    if (mode == QLatin1String("HDR"))
        shift = SPUR_SHIFT_HDR;
    else if (_state->get_decimation() > 1)
        shift = SPUR_SHIFT_DEC;
    if (fstop + shift > _max_freq)
        shift = fstart >= min_tunable + shift ? -shift : 0.0;
    const double rbw = _state->rbw();
    const int points = rbw > 0.0 ? static_cast<int>(std::nearbyint(std::fabs(shift / rbw))) : 0;
    return {shift, points};
}

void SpecAController::detect_saturation(const QVector<double>& pow_data, double ref_offset) {
    const int n = pow_data.size();
    if (n == 0)
        return;
    constexpr int EDGE = 3;
    if (n <= 2 * EDGE) {
        console::notice(QStringLiteral("Not enough data points (%1) to trim 3 off each end for "
                                       "saturation detection")
                            .arg(n));
        return;
    }
    const DevicePropertiesPtr props = _dut ? _dut->properties() : nullptr;
    const DeviceProperties& p = props ? *props : BASE_PROPERTIES();
    // Any attenuation at all moves the limit by the full 20 dB pad of the front end.
    double attenuation = 0.0;
    if (p.SWEEP_SETTINGS.contains(QStringLiteral("attenuator")) &&
        _state->device_setting("attenuator").toDouble() != 0.0)
        attenuation = 20.0;
    const double limit = p.SATURATION_LEVEL + attenuation;
    const double highest =
        *std::max_element(pow_data.constBegin() + EDGE, pow_data.constEnd() - EDGE) - ref_offset;
    const bool saturated = highest > limit || highest > p.P1DB_LEVEL;
    emit_warning({{"saturation", saturated}});
}

void SpecAController::check_recording_time_limit() {
    if (!_state->recording() || !_state->save_time_limited())
        return;
    const QDateTime until = _state->save_until().toDateTime();
    if (!until.isValid() || QDateTime::currentDateTime() < until)
        return;
    stop_csv_export();
    apply_settings({{"recording", false}});
}

void SpecAController::_write_record(double fstart, double fstop, const QVector<double>& spectrum,
                                    bool geo) {
    if (!_files || !_files->exporting())
        return;
    if (geo && _files->recording_has_gps())
        _files->write_geo(_geolocation);
    _files->write_data(_state->rfe_mode(), fstart, fstop, spectrum);
}

std::optional<QVector<double>> SpecAController::_spur_step(const QVector<double>& spectrum,
                                                           double start, double stop, bool block) {
    SpurPairing::Params params;
    params.mitigation = _app_options.value("spur_mitigation").toBool();
    if (params.mitigation)
        std::tie(_spur_shift, params.points) = get_spur_shift(start, stop);
    else
        _spur_shift = 0.0;
    params.shift = _spur_shift;
    params.rbw = spectrum.isEmpty() ? 0.0 : (stop - start) / spectrum.size();
    params.spur_bw = _app_options.value("spur_bw").toDouble();
    // Block captures narrow the spur window to what their front end and decimation can hold.
    if (block) {
        if (_state->rfe_mode() == QLatin1String("HDR"))
            params.spur_bw = SPUR_BW_HDR;
        else if (_state->get_decimation() > 1)
            params.spur_bw = SPUR_BW_DEC;
    }
    params.threshold = _app_options.value("spur_level").toDouble();
    return _pairing.result(spectrum, params);
}

void SpecAController::_complete_pair(bool shown) {
    constexpr int MAX_PAIR_CHASE = 3;
    if (shown || _capture_status == QLatin1String("continuous")) {
        _pair_chase = 0;
        return;
    }
    if (!_app_options.value("spur_mitigation").toBool() || _pair_chase >= MAX_PAIR_CHASE)
        return;
    ++_pair_chase;
    start_capture();
}

void SpecAController::_apply_block_location() {
    if (!_location_timer) {
        _location_timer = new QTimer(this);
        _location_timer->setObjectName(QStringLiteral("location_interval"));
        _location_timer->setSingleShot(true);
        _location_timer->setInterval(LOCATION_INTERVAL_MS);
        connect(_location_timer, &QTimer::timeout, this,
                &SpecAController::_location_interval_ended);
    }
    _location_pending = false;
    _location_shown = _geolocation;
    apply_settings({{"geolocation", QVariant::fromValue(_geolocation)}});
    _location_timer->start();
}

void SpecAController::_location_interval_ended() {
    if (!_location_pending)
        return;
    _location_pending = false;
    // Something else set the location meanwhile (a recording's, or a sweep's reading): a
    // block's older reading must not replace it.
    if (_state->geolocation() != _location_shown || _state->geolocation() == _geolocation)
        return;
    _apply_block_location();
}

void SpecAController::process_capture(double fstart, double fstop, const CaptureData& data) {
    if (std::isnan(fstart) || std::isnan(fstop) || !data.present) {
        _pairing.dropped();
        _schedule_capture_retry();
        return;
    }
    UsableBins usable_bins = _capture_device ? _capture_device->usable_bins : UsableBins();

    // With the I/Q signal on the analog connector there is nothing to show; the main panel
    // restarts the loop when the path comes back.
    if (!_state->device_setting("iq_output_path").toString().contains(QLatin1String("DIGITIZER"))) {
        _pairing.dropped();
        return;
    }

    const QVariant reflevel = data.context_pkt.value("reflevel");
    if (reflevel.isValid())
        _ref_level = reflevel.toDouble();

    const DevicePropertiesPtr props = _dut ? _dut->properties() : nullptr;
    if (props && props->GPS_AVAILABLE) {
        bool any = false;
        for (const QString& field : GPS_FIELDS()) {
            const QVariant v = data.context_pkt.value(field);
            if (v.isValid()) {
                _geolocation.insert(field, v);
                any = true;
            }
        }
        // Every block carries the reading and the recording takes every one (_write_record);
        // the state needs a change only when the reading moved. A receiver's fix wanders a
        // little with every block (the simulator's too), and a change of the state wakes every
        // state listener, at the block rate. The location panels show a reading to a tenth of
        // an arc-second and cannot be read faster than a few times a second, so the state takes
        // a moved reading at once, then at most once per interval, and at the interval's end
        // the newest if it moved meanwhile: the panels lag the newest reading by less than the
        // interval and always end on it.
        if (any && _state->geolocation() != _geolocation) {
            if (_location_timer && _location_timer->isActive())
                _location_pending = true;
            else
                _apply_block_location();
        }
    }

    QVector<double> spectrum = compute_fft(_dut.get(), data.data_pkt, data.context_pkt,
                                           _app_options.value("wideband_correction").toBool(),
                                           _app_options.value("phase_correction").toBool(),
                                           _state->get_decimation(), _ref_level);

    double start = fstart;
    double stop = fstop;
    if (!_options.value("show_attenuated_edges").toBool()) {
        TrimResult trimmed = trim_to_usable_fstart_fstop(spectrum, usable_bins, fstart, fstop);
        spectrum = std::move(trimmed.power);
        usable_bins = std::move(trimmed.usable_bins);
        start = trimmed.fstart;
        stop = trimmed.fstop;
    }

    const double offset = _plot_options.value("reference_offset_value").toDouble();
    add_offset(spectrum, offset);
    detect_saturation(spectrum, offset);

    double window_start = _state->fstart();
    double window_stop = _state->fstop();
    if (!_state->has("fstart") || !_state->has("fstop")) {
        window_start = _state->center() - _state->span() / 2.0;
        window_stop = _state->center() + _state->span() / 2.0;
    }

    // The view is cut from the bins themselves and every point keeps its bin's frequency: bins
    // lie fs/N apart and an even transform has one bin more below the tuning than above, so
    // relabelling the cut evenly from the view's start to its stop would misplace every point.
    // The cut is taken relative to the block's own tuning: the shifted capture of a spur pair
    // then covers the same bins of its block as the nominal one.
    const int n = spectrum.size();
    const double df = n > 1 ? (stop - start) / (n - 1) : 0.0;
    if (n > 1 && df > 0.0 && _state->span() < stop - start) {
        const double tuned = data.context_pkt.value("rffreq", _state->center()).toDouble();
        const double moved = std::isfinite(tuned) ? tuned - _state->center() : 0.0;
        const BinRange kept =
            bins_covering(n, start, df, window_start + moved, window_stop + moved);
        // A new array of the shown size: shrinking in place keeps the whole block's allocation,
        // and the waterfall holds hundreds of these rows.
        if (kept.count < n) {
            spectrum = spectrum.mid(kept.first, kept.count);
            start += kept.first * df;
            stop = start + (kept.count - 1) * df;
        }
    }

    fill_axis(_freq_axis, start, stop, spectrum.size());

    const std::optional<QVector<double>> shown =
        _spur_step(spectrum, window_start, window_stop, true);
    if (shown) {
        _write_record(start, stop, *shown, true);
        emit capture_receive(_state, _freq_axis, &data.data_pkt, *shown, &usable_bins, QVariant());
    }
    check_recording_time_limit();
    _request_next_capture();
    _complete_pair(shown.has_value());
}

void SpecAController::process_sweep(double fstart, double fstop, const QVector<double>& data) {
    const int n = data.size();
    fill_axis(_freq_axis, fstart, fstop, n);

    // The analyzer sweeps the next one while we process and draw this one.
    _request_next_capture();

    QVector<double> spectrum = data;
    const double offset = _plot_options.value("reference_offset_value").toDouble();
    add_offset(spectrum, offset);
    detect_saturation(spectrum, offset);

    const std::optional<QVector<double>> shown = _spur_step(spectrum, fstart, fstop, false);
    if (shown) {
        _write_record(fstart, fstop, *shown, false);
        emit capture_receive(_state, _freq_axis, nullptr, *shown, nullptr, QVariant());
    }
    check_recording_time_limit();
    _complete_pair(shown.has_value());
}
