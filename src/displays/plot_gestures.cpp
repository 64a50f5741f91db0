// The spectrum plot's answers to the mouse: every move reports the read-out position, a click
// selects the hovered marker or places the selected fixed marker, and with annotations on two
// clicks draw a line and ask for its label.

#include "core/controller.h"
#include "core/gui_config.h"
#include "displays/annotation.h"
#include "displays/live_plot.h"
#include "displays/plot_widget.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace {

constexpr double MHZ = 1e6;

QPointF plot_coords(const QCustomPlot* plot, const QPointF& pixel) {
    return {plot->xAxis->pixelToCoord(pixel.x()), plot->yAxis->pixelToCoord(pixel.y())};
}

QVariant pair_value(const QPointF& p) {
    return values::group({values::real(p.x()), values::real(p.y())});
}

} // namespace

void Plot::connect_mouse() {
    // Moves without a button held drive the read-out and the markers' hover handles.
    m_spectral_plot->setMouseTracking(true);
    m_annotations = new Annotations(
        m_spectral_plot,
        values::to_color(m_plot_options.value(QStringLiteral("mouse_label_color"))), this);
    connect(m_spectral_plot, &QCustomPlot::mouseMove, this, &Plot::mouse_moved);
    connect(m_spectral_plot, &QCustomPlot::mousePress, this,
            [this](QMouseEvent* event) { m_click_press = event->position(); });
    // A press and release in one place is a click; anything longer was a drag or a pan.
    connect(m_spectral_plot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* event) {
        if (!m_click_press)
            return;
        const QPointF moved = event->position() - *m_click_press;
        m_click_press.reset();
        if (moved.manhattanLength() <= QApplication::startDragDistance())
            mouse_clicked(event);
    });
}

void Plot::mouse_moved(QMouseEvent* event) {
    m_mouse_position = plot_coords(m_spectral_plot, event->position());
    if (m_plot_options.value(QStringLiteral("mouse_label")).toBool()) {
        const Group previous = values::to_group(m_plot_options.value(QStringLiteral("mouse_pos")));
        const QPointF at(previous.number(0), previous.number(1));
        std::optional<QString> text;
        if (!m_plot_options.value(QStringLiteral("cont_cap_mode")).toBool())
            text = QString::asprintf("%0.2f MHz \n %0.2f dBm", at.x() / MHZ, at.y());
        m_annotations->follow_mouse(at, text);
    }
    m_controller->apply_plot_options({{QStringLiteral("mouse_pos"), pair_value(m_mouse_position)}});
}

void Plot::mouse_clicked(QMouseEvent* event) {
    const QPointF pos = plot_coords(m_spectral_plot, event->position());
    m_mouse_position = pos;
    // A copy: every selection below comes back as a nested broadcast that replaces the member.
    const IndexedOptions markers = m_marker_options;
    bool selected = false;
    for (int m : MARKERS) {
        const OptionMap own = markers.value(m);
        if (own.value(QStringLiteral("enabled")).toBool() &&
            own.value(QStringLiteral("hovering")).toBool()) {
            m_controller->apply_marker_options(-1, {QStringLiteral("selected_marker")},
                                               {values::whole(m)});
            selected = true;
        }
    }
    if (!selected) {
        bool ok = false;
        const int m = markers.value(-1).value(QStringLiteral("selected_marker")).toInt(&ok);
        if (ok && markers.contains(m) &&
            markers.value(m).value(QStringLiteral("type")).toString() == QLatin1String("Fixed"))
            m_controller->apply_marker_options(m, {QStringLiteral("freq"), QStringLiteral("power")},
                                               {values::real(pos.x()), values::real(pos.y())});
    }

    if (!m_plot_options.value(QStringLiteral("mouse_label")).toBool())
        return;
    if (event->button() == Qt::RightButton) {
        m_annotations->clear();
        return;
    }
    if (QCPItemText* label = m_annotations->click(pos)) {
        // The dialog waits for the mouse handler to return: its event loop must not run inside
        // the plot's own event processing.
        QTimer::singleShot(0, this, [this, label = QPointer<QCPItemText>(label)] {
            if (label)
                ask_annotation_text(label);
        });
    }
}

void Plot::ask_annotation_text(QCPItemText* label) {
    const QPointer<Plot> self(this);
    const QPointer<QCPItemText> guard(label);
    const std::optional<QString> text = m_controller->dialogs().text_input(
        QStringLiteral("Annotation Text"), QStringLiteral("Enter label for the annotation:"));
    // Captures and broadcasts run while the dialog is open; the label may be gone by now.
    if (self && guard)
        m_annotations->label_entered(guard, text);
}

void Plot::annotation_options_changed(const OptionMap& state, const QStringList& changed) {
    if (changed.contains(QStringLiteral("mouse_label")) &&
        !state.value(QStringLiteral("mouse_label")).toBool())
        m_annotations->clear();
    if (changed.contains(QStringLiteral("mouse_label_color")))
        m_annotations->set_color(
            values::to_color(state.value(QStringLiteral("mouse_label_color"))));
}
