/*
 * Mirrors the adjacent-channel measurement's band list onto the plot as draggable-band items with
 * moving switched off. Each option change updates a pool of bands: missing ones are created, the
 * ones in use get their edges, and the rest are taken off the plot. The pool never shrinks, so
 * shown() asks each band whether it is on the plot.
 */
#include "displays/acpr_bands.h"

#include "core/controller.h"
#include "displays/plot_tools.h"

#include <qcustomplot.h>

namespace {

// The carrier in the channel-power colours' neighbour, the offsets lighter.
const QColor CARRIER_FILL(0, 160, 255, 50);
const QColor CARRIER_EDGE(0, 160, 255, 200);
const QColor OFFSET_FILL(255, 170, 0, 40);
const QColor OFFSET_EDGE(255, 170, 0, 180);

} // namespace

AcprBands::AcprBands(QCustomPlot* plot, SpecAController* controller, QObject* parent)
    : QObject(parent), m_plot(plot) {
    connect(controller, &SpecAController::app_change, this, &AcprBands::app_changed);
}

QVector<QPair<double, double>> AcprBands::shown() const {
    QVector<QPair<double, double>> out;
    for (const DraggableBand* band : m_bands)
        if (band->on_plot())
            out << band->region();
    return out;
}

void AcprBands::app_changed(const OptionMap& state, const QStringList& changed) {
    const bool mode = changed.contains(QStringLiteral("measurement_mode"));
    const bool bands = changed.contains(QStringLiteral("acpr_bands"));
    if (!mode && !bands)
        return;
    // Both options are read whichever of them changed, so state has to carry the two values even
    // when only one is named in changed.
    m_on = state.value(QStringLiteral("measurement_mode")).toString() == QLatin1String("ACPR");
    const QVariantList list = state.value(QStringLiteral("acpr_bands")).toList();
    // The first band ever created gets the carrier colours and keeps them, so the list must hold
    // the carrier first. After a list of 5 entries, one of 3 leaves bands 3 and 4 hidden for
    // reuse.
    while (m_bands.size() < list.size()) {
        const bool carrier = m_bands.isEmpty();
        auto* band = new DraggableBand(m_plot, carrier ? CARRIER_FILL : OFFSET_FILL,
                                       carrier ? CARRIER_EDGE : OFFSET_EDGE, this);
        band->set_movable(false);
        band->set_on_plot(false);
        m_bands << band;
    }
    for (int i = 0; i < m_bands.size(); ++i) {
        const bool used = m_on && i < list.size();
        if (used) {
            const QVariantList edges = list.at(i).toList();
            if (edges.size() == 2)
                m_bands[i]->set_region(edges.at(0).toDouble(), edges.at(1).toDouble());
        }
        m_bands[i]->set_on_plot(used);
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}
