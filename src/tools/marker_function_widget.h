#pragma once
// MarkerFunctionWidget: the function part of one marker's page in the marker panel: the function
// (Off, Noise, Band Power, N dB), the span the noise and band power cover (kHz), the n of the
// n-dB width (dB), and the one-shot actions Marker -> Ref Lvl and Delta -> Span. Every edit
// becomes one controller call; the widget redraws only from the broadcasts. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QStringList>
#include <QWidget>

class QComboBoxPlayback;
class QDoubleSpinBoxPlayback;
class QPushButton;
class SpecAController;

class MarkerFunctionWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr double KHZ = 1000.0; // Hz per kHz

    MarkerFunctionWidget(SpecAController* controller, int name, QWidget* parent = nullptr);

public slots:
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);

private:
    OptionMap own() const;
    void update_enabling();
    void marker_to_reference_level();
    void delta_to_span();

    SpecAController* m_controller;
    int m_name;
    IndexedOptions m_marker_options;
    SpecAStatePtr m_state;

    QComboBoxPlayback* m_function = nullptr;
    QDoubleSpinBoxPlayback* m_span = nullptr;
    QDoubleSpinBoxPlayback* m_ndb = nullptr;
    QPushButton* m_to_ref = nullptr;
    QPushButton* m_delta_to_span = nullptr;
};
