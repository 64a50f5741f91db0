#pragma once
// AcprBands: the bands an adjacent-channel power measurement covers, drawn on the spectrum plot
// while the measurement mode is "ACPR": the carrier and each offset channel on both sides, from
// the app option acpr_bands (a list of [low, high] pairs, Hz). They show a result and cannot be
// moved. GUI thread only.

#include "core/types/ordered_map.h"

#include <QObject>
#include <QStringList>
#include <QVector>

class DraggableBand;
class QCustomPlot;
class SpecAController;

class AcprBands : public QObject {
    Q_OBJECT
public:
    AcprBands(QCustomPlot* plot, SpecAController* controller, QObject* parent = nullptr);

    // The bands on the plot now, [low, high] in Hz.
    QVector<QPair<double, double>> shown() const;

public slots:
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    QCustomPlot* m_plot;
    QVector<DraggableBand*> m_bands;
    bool m_on = false;
};
