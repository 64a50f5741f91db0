#pragma once
// CaptureDevice: single block captures around a tuning frequency. The block length follows the
// RBW (resolution.h); the result (raw packet and context) is handed to the callback on the owning
// thread (the GUI thread), which turns it into a spectrum with compute_fft.

#include "core/types/ordered_map.h"
#include "device/data_packet.h"
#include "device/properties.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <stdexcept>

class NRX;

// Raised when a block capture is requested while one still runs.
class CaptureDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sample rate (Hz) and whether samples are I/Q, for a front-end mode and decimation.
struct CaptureGeometry {
    double sample_rate = 0.0;
    double bandwidth = 0.0; // width of the spectrum the block yields, Hz
    bool iq = false;
    QString stream_id;
    double usable_start = 0.1; // usable part of the spectrum, as fractions of its width
    double usable_stop = 0.9;
    double usable_width() const { return bandwidth * (usable_stop - usable_start); }
};
CaptureGeometry capture_geometry(const DeviceProperties& properties, const QString& rfe_mode,
                                 int decimation);
// Block length whose -3 dB width (flat-top window) is rbw, within the protocol's limits.
int samples_for_rbw(double sample_rate, double rbw);
// How far (Hz) an I/Q block of `samples` samples is tuned away from its nominal centre freq: a
// few bins, on the tuning grid, upwards unless that passes max_tunable. 0 for real blocks.
double lo_offset_for(const CaptureGeometry& geometry, int samples, double freq, double tuning_step,
                     double max_tunable);
// Usable bins of a spectrum of `bins` bins from the context's usable_start/usable_stop fractions;
// missing or non-finite fractions mean the whole spectrum. Pure, any thread.
UsableBins usable_bin_range(const OptionMap& context, int bins);

class CaptureDevice : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(double fstart, double fstop, const CaptureData& data)>;

    CaptureDevice(NRX* device, Callback callback, QObject* parent = nullptr);
    ~CaptureDevice() override;

    // Captures one block in front-end mode `mode` tuned to freq (Hz) at rbw (Hz). device_settings
    // may hold decimation, attenuator, psfm_gain, hdr_gain, pll_reference, iq_output_path,
    // trigger; settings differing from the last sent (or all, with force_change) are sent first.
    // Throws CaptureDeviceError while a capture runs. The callback gets the first and last bin
    // frequency of the block's spectrum, or NaN and an absent result when the capture was
    // cancelled (a new trigger or output path) or failed.
    void capture_time_domain(const QString& mode, double freq, double rbw,
                             const OptionMap& device_settings = {}, bool force_change = false);
    // Usable bins of the last capture's spectrum.
    UsableBins usable_bins;
    // Sends the whole settings map; a capture waiting for its trigger is cancelled.
    void configure_device(const OptionMap& settings);
    bool is_running() const { return m_running; }

signals:
    void failed(const QString& error);

private:
    void send_settings(const OptionMap& settings, bool force);
    void result(quint64 generation, bool ok, const QString& error, const CaptureData& data);

    QPointer<NRX> m_device;
    Callback m_callback;
    bool m_running = false;
    quint64 m_generation = 0;
    OptionMap m_sent;
    QElapsedTimer m_clock; // since the running request, for the debug log
};
