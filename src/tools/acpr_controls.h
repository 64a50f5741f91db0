#pragma once
// The adjacent-channel power part of the measurement panel: the "ACPR" button that toggles the
// mode, the carrier bandwidth and channel spacing (MHz), the offset channels ("offset/bandwidth"
// pairs in MHz) and the read-out: the carrier's power (dBm) and each offset's power below and
// above it (dBc). While the mode is on it measures every capture around the tuned centre and
// puts the bands it measured in the app option acpr_bands, from which the plot draws them. The
// figures are the mean powers of the last AVERAGE captures, since a noise-like channel's power
// varies by a dB or so from one capture to the next.
// GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/data_packet.h"

#include <QVector>
#include <QWidget>

class QButtonWFont;
class QDoubleSpinBoxPlayback;
class QLabel;
class QLineEdit;
class SpecAController;

class AcprControls : public QWidget {
    Q_OBJECT
public:
    static inline const QString MODE = QStringLiteral("ACPR");
    static constexpr int AVERAGE = 10; // captures

    explicit AcprControls(SpecAController* controller, QWidget* parent = nullptr);

    // The read-out's text for the last capture.
    QString readout_text() const;

public slots:
    void app_changed(const OptionMap& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void capture_received(const SpecAStatePtr& state, const QVector<double>& freq,
                          const DataPacket* raw, const QVector<double>& power,
                          const UsableBins* usable, const QVariant& segments);

private:
    void button_clicked();
    void show_mode(const QString& mode);
    void offsets_entered();

    SpecAController* m_controller;
    OptionMap m_app_options;
    SpecAStatePtr m_state;
    QString m_detector; // the plot option "detector"
    // Per capture: the carrier's power and each channel's lower and upper power, mW (NaN: none);
    // the newest last. A change of set-up or window starts them over.
    QVector<QVector<double>> m_history;
    QString m_history_key;

    QButtonWFont* m_button = nullptr;
    QWidget* m_group = nullptr;
    QDoubleSpinBoxPlayback* m_carrier_bw = nullptr;
    QDoubleSpinBoxPlayback* m_spacing = nullptr;
    QLineEdit* m_offsets = nullptr;
    QLabel* m_readout = nullptr;
};
