/*
 * Turns the form's boxes into a channel plan with a threshold, hands them to the controller as
 * text under the app option "occupancy", and draws the meter's results as bars and a map. Settings
 * travel in a loop: apply() only writes the option, and the app_change broadcast brings it back
 * through show_settings(), which fills the boxes. Results come by the other path, where the
 * monitor's occupancy_change signal calls redraw(), which reads the meter afresh and keeps no
 * copy. Drawing is skipped while the window is hidden, so showEvent() has to catch up.
 */
#include "tools/occupancy_window.h"

#include "core/controller.h"
#include "monitor/monitor.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <qcustomplot.h>

OccupancyWindow::OccupancyWindow(SpecAController* controller, Monitor* monitor, QWidget* parent)
    : QWidget(parent, Qt::Window), m_controller(controller), m_monitor(monitor) {
    setObjectName("occupancy_view");
    setWindowTitle(QStringLiteral("Channel Occupancy"));
    auto* layout = new QHBoxLayout(this);
    auto* form = new QFormLayout;
    auto spin = [this](const char* name, double lo, double hi, int decimals, const QString& unit) {
        auto* s = new QDoubleSpinBox(this);
        s->setObjectName(name);
        s->setRange(lo, hi);
        s->setDecimals(decimals);
        s->setSuffix(unit);
        s->setKeyboardTracking(false);
        return s;
    };
    m_first = spin("occupancy_first", 0.0, 100000.0, 6, " MHz");
    m_width = spin("occupancy_width", 0.001, 1e6, 3, " kHz");
    m_count = new QSpinBox(this);
    m_count->setObjectName("occupancy_count");
    m_count->setRange(1, 1000);
    m_count->setKeyboardTracking(false);
    m_riding = new QCheckBox(QStringLiteral("Above the noise"), this);
    m_riding->setObjectName("occupancy_riding");
    m_threshold = spin("occupancy_threshold", -200.0, 100.0, 1, " dB");
    auto* start = new QPushButton(QStringLiteral("Measure"), this);
    start->setObjectName("occupancy_apply");
    auto* stop = new QPushButton(QStringLiteral("Stop"), this);
    stop->setObjectName("occupancy_stop");
    form->addRow(QStringLiteral("First channel"), m_first);
    form->addRow(QStringLiteral("Width"), m_width);
    form->addRow(QStringLiteral("Channels"), m_count);
    form->addRow(QString(), m_riding);
    form->addRow(QStringLiteral("Threshold"), m_threshold);
    form->addRow(start, stop);
    m_summary = new QLabel(this);
    m_summary->setObjectName("occupancy_summary");
    m_summary->setWordWrap(true);
    form->addRow(m_summary);
    layout->addLayout(form);
    connect(start, &QPushButton::clicked, this, &OccupancyWindow::apply);
    // Stop writes an empty option and leaves the boxes alone; they change only when the controller
    // broadcasts the option back.
    connect(stop, &QPushButton::clicked, this, [this] {
        m_controller->apply_app_options({{"occupancy", QString()}});
    });
    // Only the unit follows the tick: dB is a distance above the noise, dBm an absolute power. The
    // number in the box is not converted.
    connect(m_riding, &QCheckBox::toggled, this, [this](bool on) {
        m_threshold->setSuffix(on ? QStringLiteral(" dB") : QStringLiteral(" dBm"));
    });

    auto* views = new QVBoxLayout;
    m_bars_plot = new QCustomPlot(this);
    m_bars_plot->setObjectName("occupancy_bars");
    m_bars_plot->setMinimumSize(360, 160);
    m_minute = new QCPBars(m_bars_plot->xAxis, m_bars_plot->yAxis);
    m_minute->setName(QStringLiteral("this minute"));
    m_minute->setBrush(QColor(40, 150, 240));
    m_hour = new QCPBars(m_bars_plot->xAxis, m_bars_plot->yAxis);
    m_hour->setName(QStringLiteral("this hour"));
    m_hour->setBrush(QColor(240, 150, 40, 160));
    m_bars_plot->yAxis->setRange(0, 100);
    m_bars_plot->yAxis->setLabel(QStringLiteral("occupied (%)"));
    m_bars_plot->xAxis->setLabel(QStringLiteral("channel"));
    m_bars_plot->legend->setVisible(true);
    views->addWidget(m_bars_plot, 1);

    m_map_plot = new QCustomPlot(this);
    m_map_plot->setObjectName("occupancy_map");
    m_map_plot->setMinimumSize(360, 160);
    m_map = new QCPColorMap(m_map_plot->xAxis, m_map_plot->yAxis);
    auto* scale = new QCPColorScale(m_map_plot);
    m_map_plot->plotLayout()->addElement(0, 1, scale);
    scale->setLabel(QStringLiteral("occupied (%)"));
    // The map and its colour scale keep gradient and data range in step once attached, so both are
    // set after this call and reach the scale too.
    m_map->setColorScale(scale);
    m_map->setGradient(QCPColorGradient::gpJet);
    m_map->setInterpolate(false);
    // A fixed range keeps one colour meaning one percentage from redraw to redraw, whatever the
    // data holds.
    m_map->setDataRange(QCPRange(0, 100));
    m_map_plot->xAxis->setLabel(QStringLiteral("channel"));
    m_map_plot->yAxis->setLabel(QStringLiteral("minute (0: this one)"));
    views->addWidget(m_map_plot, 1);
    layout->addLayout(views, 1);
    resize(900, 520);

    connect(controller, &SpecAController::app_change, this, &OccupancyWindow::show_settings);
    connect(monitor, &Monitor::occupancy_change, this, &OccupancyWindow::redraw);
    // Fills the form from the options already in force, since no broadcast may come for them. The
    // list names "occupancy" to pass the filter in show_settings().
    show_settings(controller->app_options(), {QStringLiteral("occupancy")});
}

void OccupancyWindow::apply() {
    OccupancySettings s;
    // The boxes hold MHz and kHz, the plan Hz: 100 MHz becomes 100000000 and 25 kHz becomes 25000.
    s.plan = ChannelPlan::regular(m_first->value() * 1e6, m_width->value() * 1e3, m_count->value());
    s.noise_riding = m_riding->isChecked();
    // One number box serves two settings. The one not chosen keeps the default of
    // OccupancySettings.
    if (s.noise_riding)
        s.above_noise = m_threshold->value();
    else
        s.threshold = m_threshold->value();
    m_controller->apply_app_options({{"occupancy", occupancy_to_text(s)}});
}

void OccupancyWindow::show_settings(const OptionMap& state, const QStringList& changed) {
    if (!changed.contains(QStringLiteral("occupancy")))
        return;
    OccupancySettings s;
    // Text that cannot be parsed gives default settings; the fresh object also drops whatever a
    // failed parse may have filled in.
    if (!occupancy_from_text(state.value("occupancy").toString(), &s, nullptr))
        s = OccupancySettings{};
    // Keeps the boxes from signalling while they are filled by code. This silences the riding
    // box's toggled handler as well, so the threshold suffix has to be set by hand below.
    const QSignalBlocker b1(m_first), b2(m_width), b3(m_count), b4(m_riding), b5(m_threshold);
    // First centre, first width and count describe the regular plans that apply() builds. Without
    // a plan the form proposes 8 channels of 25 kHz starting at the analyzer's centre, or at 100
    // MHz while there is no state.
    if (s.plan.count() > 0) {
        m_first->setValue(s.plan.centers.front() / 1e6);
        m_width->setValue(s.plan.widths.front() / 1e3);
        m_count->setValue(s.plan.count());
    } else {
        const SpecAStatePtr st = m_controller->state();
        m_first->setValue(st ? st->center() / 1e6 : 100.0);
        m_width->setValue(25.0);
        m_count->setValue(8);
    }
    m_riding->setChecked(s.noise_riding);
    m_threshold->setSuffix(s.noise_riding ? QStringLiteral(" dB") : QStringLiteral(" dBm"));
    m_threshold->setValue(s.noise_riding ? s.above_noise : s.threshold);
    redraw();
}

// Reads the meter and not the plot, so the shares are current even while the window is hidden and
// redraw() does nothing.
QVector<double> OccupancyWindow::minute_bars() const {
    QVector<double> out;
    for (const auto& i : m_monitor->occupancy().current_minute())
        out << i.share();
    return out;
}

void OccupancyWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    redraw();
}

void OccupancyWindow::redraw() {
    // Nobody sees a hidden window; showing it redraws.
    if (!isVisible())
        return;
    const OccupancyMeter& meter = m_monitor->occupancy();
    const int n = meter.settings().plan.count();
    // The minute's bar left of the channel's number, the hour's right of it.
    QVector<double> minute_keys, hour_keys, minute, hour;
    // Channels count from 0 but are labelled from 1. Channel 0 gets its bars at 0.8 and 1.2; at a
    // width of 0.38 they cover 0.61 to 0.99 and 1.01 to 1.39, so they do not overlap.
    for (const auto& i : meter.current_minute()) {
        minute_keys << i.channel + 1 - 0.2;
        minute << 100.0 * i.share();
    }
    for (const auto& i : meter.current_hour()) {
        hour_keys << i.channel + 1 + 0.2;
        hour << 100.0 * i.share();
    }
    m_minute->setData(minute_keys, minute);
    m_hour->setData(hour_keys, hour);
    m_minute->setWidth(0.38);
    m_hour->setWidth(0.38);
    // Half a channel of margin at both ends: 8 channels give 0.5 to 8.5. An empty plan still gets
    // a range of one channel.
    m_bars_plot->xAxis->setRange(0.5, std::max(1, n) + 0.5);
    m_summary->setText(n == 0 ? QStringLiteral("No channel plan")
                              : QStringLiteral("%1 channels; channel power over %2 dBm counts")
                                    .arg(n)
                                    .arg(meter.last_threshold(), 0, 'f', 1));

    // Oldest minute at the bottom, the running one on top; at least two rows and two columns, as
    // a map of one cell has no extent to draw.
    const QVector<QVector<double>> rows = meter.minute_history();
    const int minutes = std::max(2, static_cast<int>(rows.size()));
    const int columns = std::max(2, n);
    m_map->data()->setSize(columns, minutes);
    // The ranges name the centres of the outer cells, so cells lie on whole channel and minute
    // numbers. Five rows span -4 to 0.
    m_map->data()->setRange(QCPRange(1, columns), QCPRange(-(minutes - 1), 0));
    // Setting an unchanged size keeps the old cells, so those not written below, such as a padding
    // row or channels missing from a shorter row, are cleared here.
    m_map->data()->fill(0.0);
    // Rows are aligned to the top edge. With a single row the map has two, and t = 0 lands in row
    // 2 - 1 + 0 = 1, which is minute 0; row 0 stays empty.
    for (int t = 0; t < rows.size(); ++t)
        for (int c = 0; c < n && c < rows[t].size(); ++c)
            m_map->data()->setCell(c, minutes - static_cast<int>(rows.size()) + t,
                                   100.0 * rows[t][c]);
    m_map_plot->xAxis->setRange(0.5, columns + 0.5);
    m_map_plot->yAxis->setRange(-(minutes - 1) - 0.5, 0.5);
    // Queued replots are merged, so several redraws within one pass of the event loop paint once.
    m_bars_plot->replot(QCustomPlot::rpQueuedReplot);
    m_map_plot->replot(QCustomPlot::rpQueuedReplot);
}
