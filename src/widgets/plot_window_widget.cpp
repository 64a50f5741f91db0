/*
 * Lays out the plot, the warning and the read-outs in one grid and turns the controller's
 * broadcasts into label texts. State and plot options come on separate signals; each slot stores
 * its copy first, and neither writes a text until both have arrived, because most texts mix the
 * two. After that the names of the changed keys choose which update function runs. The sweep time
 * takes a longer path, through m_capture_time and a single-shot timer, while the time stamp is
 * written straight from each played-back capture.
 */
#include "plot_window_widget.h"

#include "core/controller.h"
#include "widgets/click_label.h"
#include "widgets/colors.h"
#include "widgets/fonts.h"
#include "widgets/gui_style.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>

namespace {

// State keys that move the frame's ends or width; a change naming one of them rewrites the
// frequency and span texts together.
const QStringList FREQUENCY_KEYS{QStringLiteral("span"),       QStringLiteral("center"),
                                 QStringLiteral("fstart"),     QStringLiteral("fstop"),
                                 QStringLiteral("decimation"), QStringLiteral("fshift")};

bool names_any(const QStringList& changed, const QStringList& keys) {
    for (const QString& k : keys)
        if (changed.contains(k))
            return true;
    return false;
}

constexpr int WARNING_HEIGHT = 30;

// Gives a read-out that changes with every capture a fixed size, as wide as `widest`: a label
// whose size hint changes would lay the whole window out again on every new value. The text
// label inside is fixed too: a new text on a label of free size asks its parent for a layout
// pass (one posted event and a pass of the read-out's own layout per capture), even when the
// read-out around it cannot change size.
void fix_width(QClickLabel* readout, const QString& widest) {
    QLabel* label = readout->label();
    // The style must be applied before measuring, or the size hint would come from the unstyled
    // font.
    label->ensurePolished();
    // The widest text is set just for the measurement; the real one is put back before the size is
    // fixed.
    const QString current = label->text();
    label->setText(widest);
    const QSize size = readout->sizeHint();
    label->setText(current);
    readout->setFixedSize(size);
    // The read-out's layout has no margins or spacing: the label fills it exactly.
    label->setFixedSize(size);
}

} // namespace

// The controller must be non-null, since it is connected to below. The plot may be null: the frame
// is then built without it.
PlotWindowWidget::PlotWindowWidget(SpecAController* controller, QWidget* plot, bool grad,
                                   bool spectral, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_plot(plot), m_grad(grad), m_spectral(spectral) {
    setObjectName(QStringLiteral("plot_window"));
    fill_background(this, BLACK_NUM);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    // The mask is created first so that the read-outs, its later siblings, sit on top of it.
    m_mask = new QLabel(this);
    m_mask->setObjectName(QStringLiteral("readout_mask"));
    m_mask->setStyleSheet(QStringLiteral("QLabel { background-color: %1; }").arg(BLACK));

    auto make = [this, controller](const QString& text, const QString& reference,
                                   Qt::Alignment alignment, const char* object_name) {
        auto* label = new QClickLabel(controller, text, reference, alignment, std::nullopt, 40,
                                      BLACK_NUM, this);
        label->setObjectName(QString::fromLatin1(object_name));
        return label;
    };
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    m_center = make(QStringLiteral("Center"), QStringLiteral("Center Frequency"), Qt::AlignCenter,
                    "center_label");
    m_stop = make(QStringLiteral("Stop"), QStringLiteral("Stop Frequency"), right, "stop_label");
    m_start = make(QStringLiteral("Start"), QStringLiteral("Start Frequency"), left, "start_label");
    m_rbw = make(QStringLiteral("RBW"), QStringLiteral("RBW"), left, "rbw_label");
    m_vbw = make(QStringLiteral("VBW"), QStringLiteral("Video Bandwidth"), left, "vbw_label");
    m_span = make(QStringLiteral("Span"), QStringLiteral("Span"), Qt::AlignCenter, "span_label");
    m_time_stamp =
        make(QStringLiteral("Time Stamp"), QStringLiteral("Time Stamp"), left, "time_stamp_label");
    m_time = make(QStringLiteral("Time"), QStringLiteral("Time"), right, "time_label");
    m_speed = make(QStringLiteral("Speed"), QStringLiteral("Speed"), right, "speed_label");

    // Values far beyond what these show in practice, so a long one is not cut.
    fix_width(m_time, QStringLiteral("Sweep Time: 99999.999 Sec"));
    fix_width(m_speed, QStringLiteral("Speed: 99999.999 GHz /Sec"));
    fix_width(m_time_stamp, QStringLiteral("Time Stamp: 0000-00-00T00:00:00.000000000+00:00"));

    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("warning_label"));
    QFont warning_font = m_warning->font();
    warning_font.setBold(true);
    warning_font.setPointSize(std::max(1, FONTSIZE_WARNING()));
    m_warning->setFont(warning_font);
    m_warning->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }")
                                 .arg(colors::css(RED_NUM), BLACK));
    m_warning->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_warning->setFixedHeight(WARNING_HEIGHT);
    m_warning->hide();

    if (m_plot)
        grid->addWidget(m_plot, 0, 1, 12, 100);
    // The warning shares row 0 with the plot, which covers rows 0 to 11, so showing or hiding it
    // takes no space from the plot.
    grid->addWidget(m_warning, 0, 1, 1, 90);
    // The mask lies behind all three read-out rows, 13 to 15, and every column, so gaps between
    // the labels are black too.
    grid->addWidget(m_mask, 13, 0, 3, 101);
    grid->addWidget(m_start, 13, 1);
    grid->addWidget(m_center, 13, 45);
    grid->addWidget(m_stop, 13, 100);
    grid->addWidget(m_rbw, 14, 1);
    grid->addWidget(m_vbw, 14, 2);
    grid->addWidget(m_span, 14, 45, 1, 2);
    grid->addWidget(m_time, 14, 100);
    // The time stamp spans columns 1 to 100 and so shares its last cell with the speed;
    // app_changed shows one or the other.
    grid->addWidget(m_time_stamp, 15, 1, 1, 100);
    grid->addWidget(m_speed, 15, 100);
    // Only rows 0 and 1 stretch, so extra height goes to the plot and the read-out rows stay as
    // low as their labels.
    grid->setRowStretch(0, 100);
    grid->setRowStretch(1, 100);
    // The warning is drawn over the plot, so it must be above it in the stacking order.
    m_warning->raise();

    m_time_timer.setSingleShot(true);
    connect(&m_time_timer, &QTimer::timeout, this, &PlotWindowWidget::update_time_labels);
    connect(controller, &SpecAController::device_change, this, &PlotWindowWidget::device_changed);
    connect(controller, &SpecAController::state_change, this, &PlotWindowWidget::state_changed);
    connect(controller, &SpecAController::plot_change, this, &PlotWindowWidget::plot_changed);
    connect(controller, &SpecAController::warning_change, this, &PlotWindowWidget::warning_changed);
    connect(controller, &SpecAController::app_change, this, &PlotWindowWidget::app_changed);
    connect(controller, &SpecAController::capture_receive, this,
            &PlotWindowWidget::capture_received);
}

// False until a state has arrived, so callers get the ordinary units by default.
bool PlotWindowWidget::hdr() const {
    return m_state && m_state->rfe_mode() == QLatin1String("HDR");
}

void PlotWindowWidget::device_changed(NRX*) {}

void PlotWindowWidget::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    // Stored even when the plot options are still missing, so that the first plot broadcast finds
    // a state to work with.
    m_state = state;
    if (!ready())
        return;
    if (names_any(changed, FREQUENCY_KEYS)) {
        update_frequency_labels();
        update_span_label();
    }
    // Both bandwidth texts take their unit from the state's HDR mode, so the VBW text is rewritten
    // along with the RBW one.
    if (changed.contains(QStringLiteral("rbw"))) {
        update_rbw_label();
        update_vbw_label();
    }
}

void PlotWindowWidget::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    // An empty option map is a valid broadcast, so a flag, not the map's content, records that one
    // has come.
    m_have_plot_options = true;
    if (!ready())
        return;
    if (changed.contains(QStringLiteral("rbw_auto")))
        update_rbw_label();
    // Zero span changes the meaning of the frame's ends as well as of the span, so both are
    // rewritten.
    if (names_any(changed, {QStringLiteral("zero_span"), QStringLiteral("time_span")})) {
        update_frequency_labels();
        update_span_label();
    }
    if (names_any(changed,
                  {QStringLiteral("vbw"), QStringLiteral("vbw_auto"), QStringLiteral("rbw_auto")}))
        update_vbw_label();
    if (changed.contains(QStringLiteral("capture_time"))) {
        // A time of zero or less says nothing about the sweep: the last real one stays.
        const double t = state.value(QStringLiteral("capture_time")).toDouble();
        // The check also protects the speed, which divides by this value.
        if (t > 0) {
            m_capture_time = t;
            pace_time_labels();
        }
    }
}

// Needs neither state nor plot options, as it only switches visibility, so it does not wait for
// ready().
void PlotWindowWidget::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    if (!changed.contains(QStringLiteral("data_source")))
        return;
    const bool playback =
        state.value(QStringLiteral("data_source")).toString() == QLatin1String("playback");
    m_time_stamp->setVisible(playback);
    m_time->setVisible(!playback);
    m_speed->setVisible(!playback);
}

// A broadcast without the saturation key reads as false and hides the warning.
void PlotWindowWidget::warning_changed(const OptionMap& state, const QStringList&) {
    if (state.value(QStringLiteral("saturation")).toBool()) {
        m_warning->setText(QStringLiteral("GAIN OVERLOAD WARNING!!!"));
        m_warning->show();
    } else {
        m_warning->hide();
        m_warning->clear();
    }
}

void PlotWindowWidget::capture_received(const SpecAStatePtr&, const QVector<double>&,
                                        const DataPacket*, const QVector<double>&,
                                        const UsableBins*, const QVariant&) {
    // Live captures leave here at once; the stamp's label is shown only in playback.
    if (!m_controller->playing_from_file)
        return;
    m_time_stamp->setText(QStringLiteral("Time Stamp: ") + m_controller->time_stamp);
}

// The centre alone picks the unit for all three texts, so they can be compared directly. With a
// centre of 1 GHz and a start of 950 MHz, the start reads "0.950000 GHz".
void PlotWindowWidget::update_frequency_labels() {
    const double center = m_state->center();
    const bool ghz = std::floor(center) >= 1e9;
    const double divisor = ghz ? 1e9 : 1e6;
    const char* unit = ghz ? "GHz" : "MHz";
    m_center->setText(QString::asprintf("Center: %0.4f %s", center / divisor, unit));
    // In zero span the plot's axis is time at the centre frequency: the frame shows its ends.
    if (m_plot_options.value(QStringLiteral("zero_span")).toBool()) {
        const double time_span = m_plot_options.value(QStringLiteral("time_span")).toDouble();
        m_start->setText(QStringLiteral("Start: 0 s"));
        m_stop->setText(QString::asprintf("Stop: %g s", time_span));
        return;
    }
    m_start->setText(
        QString::asprintf("Start: %0.6f %s", std::abs(m_state->fstart() / divisor), unit));
    m_stop->setText(
        QString::asprintf("Stop: %0.6f %s", std::abs(m_state->fstop() / divisor), unit));
}

// Zero span is tested before HDR, so a time span is shown in either mode. Otherwise 50000 Hz reads
// "50.00 kHz" in HDR and 100e6 Hz reads "100.00 MHz" outside it.
void PlotWindowWidget::update_span_label() {
    if (m_plot_options.value(QStringLiteral("zero_span")).toBool()) {
        const double time_span = m_plot_options.value(QStringLiteral("time_span")).toDouble();
        m_span->setText(QString::asprintf("Time Span: %0.2f Seconds", time_span));
    } else if (hdr()) {
        m_span->setText(QString::asprintf("Span: %0.2f kHz", m_state->span() / 1000.0));
    } else {
        m_span->setText(QString::asprintf("Span: %0.2f MHz", m_state->span() / 1e6));
    }
}

// A "#" marks a bandwidth set by hand: 10000 Hz reads "RBW: 10.00 kHz" on automatic and "#RBW:
// 10.00 kHz" on manual. A missing rbw_auto counts as manual.
void PlotWindowWidget::update_rbw_label() {
    const char* manual = m_plot_options.value(QStringLiteral("rbw_auto")).toBool() ? "" : "#";
    const bool known = m_state->has(QStringLiteral("rbw"));
    if (hdr()) {
        const double rbw = known ? m_state->rbw() : 9999.0;
        m_rbw->setText(QString::asprintf("%sRBW: %0.2f Hz", manual, rbw));
    } else {
        // The placeholder 9999 is already in the shown unit, so only a known value is divided.
        const double rbw = known ? m_state->rbw() / 1000.0 : 9999.0;
        m_rbw->setText(QString::asprintf("%sRBW: %0.2f kHz", manual, rbw));
    }
}

// The value comes from the plot options in Hz, not from the state, which gives only the mode: 3000
// reads "3.00 kHz", or "3000.00 Hz" in HDR. A missing value reads as 0.
void PlotWindowWidget::update_vbw_label() {
    const char* manual = m_plot_options.value(QStringLiteral("vbw_auto")).toBool() ? "" : "#";
    const double vbw = m_plot_options.value(QStringLiteral("vbw")).toDouble();
    if (hdr())
        m_vbw->setText(QString::asprintf("%sVBW: %0.2f Hz", manual, vbw));
    else
        m_vbw->setText(QString::asprintf(" %sVBW: %0.2f kHz", manual, vbw / 1000.0));
}

void PlotWindowWidget::pace_time_labels() {
    // Each new text repaints the read-outs and pushes the window to the screen again; more often
    // than the screen shows frames, that is work no one sees.
    if (m_time_timer.isActive())
        return; // the pending write shows this value too: it takes the newest when it runs
    const QScreen* s = screen();
    // With no screen, or a reported rate below 1 Hz, 60 Hz is assumed, which also keeps the
    // division below sound.
    const double hz = s && s->refreshRate() >= 1.0 ? s->refreshRate() : 60.0;
    // Rounded up so that a wait is never shorter than a frame: 60 Hz gives 16.67, hence 17 ms.
    const qint64 frame_ms = qint64(std::ceil(1000.0 / hz));
    // Before the first write a full frame counts as passed, so the first value appears at once.
    const qint64 since = m_time_written.isValid() ? m_time_written.elapsed() : frame_ms;
    if (since >= frame_ms) {
        update_time_labels();
        return;
    }
    // Waits only for the rest of the frame: 5 ms after the last write at 60 Hz, the timer runs for
    // 12 ms.
    m_time_timer.start(int(frame_ms - since));
}

void PlotWindowWidget::update_time_labels() {
    // Restarted on both routes here, the direct call and the timer, so the next wait counts from
    // the latest write.
    m_time_written.start();
    const double capture_time = m_capture_time;
    m_time->setText(QString::asprintf("Sweep Time: %0.3f Sec", capture_time));
    // Span in GHz over the sweep time: 2e9 Hz swept in 0.5 s reads "4.000 GHz /Sec".
    m_speed->setText(
        QString::asprintf("Speed: %0.3f GHz /Sec", m_state->span() / 1e9 / capture_time));
}

void PlotWindowWidget::mousePressEvent(QMouseEvent* event) {
    m_last_button = event->button();
    // Accepting the event keeps it from going on to the parent widget.
    event->accept();
    // The location sent is this widget's rectangle in its parent's coordinates, not the point of
    // the click.
    m_controller->apply_app_options({{QStringLiteral("app_click"), QStringLiteral("PLOT WINDOW")},
                                     {QStringLiteral("click_location"), geometry()}});
}
