#pragma once
// SweepDevice: a wide spectrum from stepped block captures, stitched into one evenly spaced power
// spectrum (dBm) at the requested RBW. The transforms and stitching run on a worker thread; the
// result callback runs on the thread that owns the SweepDevice (the GUI thread).

#include "core/types/ordered_map.h"
#include "device/data_packet.h"
#include "device/properties.h"
#include "device/resolution.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <functional>
#include <stdexcept>

class NRX;

// Raised when a sweep is requested while one still runs.
class SweepDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One step of a sweep plan: the tuning of one block and the part of the result it fills.
struct SweepStep {
    QString rfe_mode;
    double freq = 0.0;   // tuning, Hz
    double fstart = 0.0; // first frequency this step covers, Hz
    double fstop = 0.0;  // last frequency this step covers, Hz
    int samples = 0;
};

// The sweep's steps for a range and RBW on a device's property set. Pure, any thread.
QVector<SweepStep> plan_sweep(const DeviceProperties& properties, double fstart, double fstop,
                              double rbw);

// The sweep's spectrum (points values, dBm, evenly spaced from fstart to fstop Hz) from the blocks
// captured for its steps (one per step, in step order), with the flattening given as (Hz, dB) table
// (may be empty); each point is made from the bins within its width by `detector`. Pure, any
// thread; the sweep runs it on a worker.
QVector<double> assemble_sweep(const QVector<SweepStep>& steps, const QVector<CaptureData>& blocks,
                               double fstart, double fstop, int points,
                               const QVector<QPair<double, double>>& flattening,
                               resolution::Detector detector = resolution::Detector::Peak);

// Why a step's block cannot fill its step (no frequency axis, or a spectrum that does not cover
// the step's range); empty when it can. Pure, any thread.
QString block_mismatch(const SweepStep& step, const CaptureData& block);

class SweepDevice : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(double fstart, double fstop, const QVector<double>& power)>;
    using GeolocationCallback = std::function<void(const OptionMap& fields)>;

    SweepDevice(NRX* device, Callback callback, QObject* parent = nullptr);
    ~SweepDevice() override;

    // Starts a sweep from fstart to fstop (Hz) at rbw (Hz, the -3 dB width). settings may hold
    // attenuator, psfm_gain, hdr_gain (sent before the sweep when they differ from the last
    // sent) and detector (a name of resolution::detector_names(); peak when absent or unknown).
    // mode is the front-end mode of the range above the direct-digitisation band. Throws
    // SweepDeviceError while a sweep runs.
    void capture_power_spectrum(double fstart, double fstop, double rbw, const OptionMap& settings,
                                const QString& mode = "SH");
    // GPS fields of each sweep go to this function; an empty function switches it off.
    void set_geolocation_callback(GeolocationCallback callback);
    // Forgets a running sweep (its result will not be delivered) and the last sent settings.
    void sweep_status_reset();
    bool is_running() const { return m_running; }

signals:
    // A sweep could not be made (link lost, time-out, analyzer error).
    void failed(const QString& error);

private:
    void step_result(quint64 generation, int index, bool ok, const QString& error,
                     const CaptureData& data);
    void finish(quint64 generation);
    void fail(const QString& error);

    QPointer<NRX> m_device;
    Callback m_callback;
    GeolocationCallback m_geolocation;
    bool m_running = false;
    quint64 m_generation = 0;
    QElapsedTimer m_clock; // since the running sweep was requested, for the debug log
    double m_fstart = 0.0, m_fstop = 0.0, m_rbw = 0.0;
    resolution::Detector m_detector = resolution::Detector::Peak;
    QVector<SweepStep> m_steps;
    QVector<CaptureData> m_blocks;
    int m_received = 0;
    OptionMap m_sent;
};
