#pragma once
// The frame around the spectrum and persistence plots: the plot itself, the overload warning over
// its top, and three rows of read-outs below it (start, centre and stop frequency; RBW, VBW, span
// and sweep time; the playback time stamp and the sweep speed). Read-outs are rebuilt from the
// controller's broadcasts, only when a key they show is named. Frequencies in Hz, shown in MHz,
// GHz or (in HDR mode) kHz. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/data_packet.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>

class NRX;
class QClickLabel;
class QLabel;
class SpecAController;

class PlotWindowWidget : public QWidget {
    Q_OBJECT
public:
    // grad and spectral are kept for the callers and change nothing.
    PlotWindowWidget(SpecAController* controller, QWidget* plot, bool grad = false,
                     bool spectral = false, QWidget* parent = nullptr);

    QWidget* plot() const { return m_plot; }
    Qt::MouseButton last_mouse_button() const { return m_last_button; }

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void warning_changed(const OptionMap& state, const QStringList& changed);
    void capture_received(const SpecAStatePtr& state, const QVector<double>& freq,
                          const DataPacket* data_pkt, const QVector<double>& power,
                          const UsableBins* usable_bins, const QVariant& segments);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool ready() const { return m_state && m_have_plot_options; }
    bool hdr() const;
    void update_frequency_labels();
    void update_span_label();
    void update_rbw_label();
    void update_vbw_label();
    void update_time_labels();
    // The sweep time and speed change with every capture, hundreds of times a second on short
    // blocks; written at most once per frame of the screen, the newest value always shown.
    void pace_time_labels();

    SpecAController* m_controller;
    QPointer<QWidget> m_plot;
    bool m_grad;
    bool m_spectral;

    QClickLabel* m_center = nullptr;
    QClickLabel* m_stop = nullptr;
    QClickLabel* m_start = nullptr;
    QClickLabel* m_rbw = nullptr;
    QClickLabel* m_vbw = nullptr;
    QClickLabel* m_span = nullptr;
    QClickLabel* m_time_stamp = nullptr;
    QClickLabel* m_time = nullptr;
    QClickLabel* m_speed = nullptr;
    QLabel* m_warning = nullptr;
    QLabel* m_mask = nullptr;

    SpecAStatePtr m_state;
    OptionMap m_plot_options;
    bool m_have_plot_options = false;
    OptionMap m_app_options;
    Qt::MouseButton m_last_button = Qt::NoButton;
    double m_capture_time = 0.0;  // the newest sweep time above zero, s
    QElapsedTimer m_time_written; // since the time labels were last written
    QTimer m_time_timer;          // single shot: writes the newest value a frame after the last
};
