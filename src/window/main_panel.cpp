/*
 * Lays out the main area of the window and routes captures to the plots. Controller signals keep
 * the panel's copies of the state, device and display switches current, and those copies decide
 * which views are visible. Each capture with frequencies centres the plot, feeds a row to the
 * waterfall model when a view needs it, and reports the time since the previous one. The plot must
 * exist before the layout is built, and the layout before the first options are applied, because
 * each step uses what the one before created.
 */
#include "window/main_panel.h"

#include "core/controller.h"
#include "core/program_folders.h"
#include "device/nrx.h"
#include "displays/cursor_widget.h"
#include "displays/persistence_plot_widget.h"
#include "displays/plot_widget.h"
#include "displays/status_bar.h"
#include "displays/table_widgets.h"
#include "displays/waterfall_model.h"
#include "displays/waterfall_widget.h"
#include "tools/gui_controls.h"
#include "widgets/colors.h"
#include "widgets/plot_window_widget.h"
#include "window/left_controls.h"
#include "window/main_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QSplitter>
#include <QStyle>
#include <qcustomplot.h>

#include <chrono>

Q_LOGGING_CATEGORY(lcPanel, "vantra.panel")

namespace {

const QString BLACK_LABEL = QStringLiteral("QLabel { background-color: %1; }").arg(BLACK);

QLabel* black_label(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setStyleSheet(BLACK_LABEL);
    return label;
}

} // namespace

MainPanel::MainPanel(SpecAController* controller, MainWindow* main_window)
    : QWidget(main_window), _controller(controller), _main_window(main_window) {
    setObjectName("main_panel");
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#main_panel { background-color: %1; }").arg(MAIN_PANEL_BACKGROUND));

    // Connected before the child widgets are created, so this panel's copies are up to date before
    // handlers those children connect are run. The handlers use the plot, so it has to be in place
    // before any of these signals is emitted.
    connect(_controller, &SpecAController::device_change, this, &MainPanel::device_changed);
    connect(_controller, &SpecAController::state_change, this, &MainPanel::state_changed);
    connect(_controller, &SpecAController::plot_change, this, &MainPanel::plot_changed);
    connect(_controller, &SpecAController::capture_receive, this, &MainPanel::capture_received);
    connect(_controller, &SpecAController::options_change, this, &MainPanel::options_changed);

    // Gives the first capture something to be measured from: its reported time counts from the
    // making of the panel.
    _last_capture_time = now_seconds();
    setMinimumWidth(MainWindow::MINIMUM_WIDTH);
    // The window's first height (760 px) is no minimum: with the menu bar and the line at its
    // foot that would not fit a laptop's screen. The columns and plots set what they need.

    _plot = new Plot(_controller, this);
    connect(_plot, &Plot::user_xrange_change, _controller, &SpecAController::user_xrange_changed);

    build_layout();
    _waterfall_range.reset();
    // Names the three display options as changed so that their current values take effect at once,
    // without waiting for a signal. No state has arrived yet, so the I/Q part does nothing here
    // and is settled by the first matching state change.
    options_changed(_controller->get_options(), {"iq_plots", "waterfall_plot", "persistence_plot"});
}

MainPanel::~MainPanel() = default;

double MainPanel::now_seconds() {
    // A monotonic clock finer than a millisecond: block captures come faster than one per
    // millisecond, and a time of 0 would say nothing (the remote port's SWE:TIME? refuses it).
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The set-up column takes grid column 0, the plots columns 1 to PLOT_COLUMNS, and the tools the
// column after. Of the 30 rows, 0 and 1 hold the read-outs and 2 to 29 the stack of views, while
// both side columns span all 30.
void MainPanel::build_layout() {
    _grid = new QGridLayout(this);
    _grid->setSpacing(GRID_SPACING);
    const int last_plot_column = PLOT_COLUMNS;
    const int tool_column = PLOT_COLUMNS + 1;
    for (int column = 1; column < last_plot_column; ++column) {
        _grid->setColumnStretch(column, COLUMN_WIDTH);
    }

    _cursor_panel = new CursorWidget(_controller, this);
    _gui_controls = new GUIControls(_controller, this);
    _left_controls = new LeftControls(_controller, this);
    _table = new DisplayTable(_controller, this);
    _status_bar = new StatusBar(_controller, this);

    _grid->addWidget(_left_controls, 0, 0, 30, 1);
    _backdrop = black_label(this, "backdrop_label");
    // Made after the two read-out rows, so it is sent behind them.
    _backdrop->lower();
    // Shares its cells with the two read-outs on purpose: spanning both rows, it also blackens the
    // grid spacing between them.
    _grid->addWidget(_backdrop, 0, 1, 2, PLOT_COLUMNS);
    _grid->addWidget(_cursor_panel, 0, 1, 1, PLOT_COLUMNS);
    _grid->addWidget(_status_bar, 1, 1, 1, PLOT_COLUMNS);

    _plot_stack = new QSplitter(Qt::Vertical, this);
    _plot_stack->setObjectName("plot_stack");
    _plot_stack->addWidget(_plot->spectral_window());
    _plot_stack->addWidget(_table);

    // The waterfall lines its image up with the spectrum's data area itself.
    _waterfall_container = nullptr;
    // The plot may have no waterfall, in which case the container stays null and show_waterfall
    // skips it. The waterfall itself is marked as shown once, and from then on the container alone
    // switches it on and off.
    if (QWidget* waterfall = _plot->waterfall_window()) {
        _waterfall_container = new QWidget(_plot_stack);
        _waterfall_container->setObjectName("waterfall_container");
        auto* box = new QGridLayout(_waterfall_container);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        box->addWidget(waterfall, 0, 0);
        waterfall->show();
        _plot_stack->addWidget(_waterfall_container);
        _waterfall_container->hide();
    }
    _persistence_window = _plot->persistence_window();
    if (_persistence_window) {
        _plot_stack->addWidget(_persistence_window);
        _persistence_window->hide();
    }

    _iq_splitter = new QSplitter(Qt::Horizontal, _plot_stack);
    _iq_splitter->setObjectName("iq_splitter");
    _iq_splitter->addWidget(_plot->iq_window());
    _plot_stack->addWidget(_iq_splitter);
    // The I/Q window is what gets hidden and shown, not the splitter around it.
    _plot->iq_window()->hide();

    // The spectrum is what the window is for: it keeps a usable height and the larger share of
    // the column beside the table and the other views, and no view can be squeezed away.
    _plot_stack->setChildrenCollapsible(false);
    _plot->spectral_window()->setMinimumHeight(SPECTRUM_MIN_HEIGHT);
    // Beside everything else on a laptop the persistence display gives way to a strip.
    if (_persistence_window)
        _persistence_window->setMinimumHeight(PERSISTENCE_MIN_HEIGHT);
    // Must come after the last view is added, since it covers just the views present. The table's
    // factor of 0 leaves extra height to the others.
    for (int i = 0; i < _plot_stack->count(); ++i) {
        QWidget* view = _plot_stack->widget(i);
        _plot_stack->setStretchFactor(i, view == _plot->spectral_window() ? SPECTRUM_STRETCH
                                         : view == _table                 ? 0
                                                                          : VIEW_STRETCH);
    }

    _grid->addWidget(_plot_stack, 2, 1, 28, PLOT_COLUMNS);
    _grid->addWidget(_gui_controls, 0, tool_column, 30, 1);
}

void MainPanel::show_waterfall(bool on) {
    // The waterfall's long history goes to disk from the first time it is shown (a window that
    // never shows it writes nothing).
    if (on && !_history_folder_set && _plot->waterfall_window()) {
        // Set once and not cleared, so hiding and showing the waterfall again does not choose the
        // folder anew. The folder is set before the container becomes visible.
        _history_folder_set = true;
        _plot->waterfall_window()->use_history_folder(
            ProgramFolders::current().user_folder(QStringLiteral("waterfall-history")));
    }
    if (_waterfall_container) {
        _waterfall_container->setVisible(on);
    }
}

// The I/Q view needs both its option and a capture mode that does not sweep, so this runs when
// either changes. Before the first state it leaves everything alone, the waterfall included.
void MainPanel::update_iq_visibility() {
    if (!_state) {
        return;
    }
    if (QWidget* iq = _plot->iq_window()) {
        iq->setVisible(!_state->sweeping() && _iq_plots);
    }
    show_waterfall(_waterfall_plot);
}

void MainPanel::device_changed(NRX* dut) {
    _dut = dut;
    _dut_prop = dut ? dut->properties() : nullptr;
}

void MainPanel::plot_changed(const OptionMap& state, const QStringList&) {
    _plot_options = state;
}

void MainPanel::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    _state = state;
    if (changed.contains("capturemode") || changed.contains("device_settings.rfe_mode")) {
        update_iq_visibility();
        if (state->rfe_mode() == QLatin1String("DD")) {
            if (_dut_prop) {
                _plot->center_view(_dut_prop->min_tunable("DD"), _dut_prop->full_bw("DD"));
                _plot->center_iq_plots();
            }
        } else if (state->get("fstart").toDouble() == 0.0 ||
                   state->get("fstop").toDouble() == 0.0) {
            return;
        }
    }
    if (changed.contains("device_settings.iq_output_path")) {
        const QString path = state->device_settings().value("iq_output_path").toString();
        qCDebug(lcPanel) << "I/Q output path" << path;
        // Disabling the panel also disables every child widget, so the controls and plots stop
        // taking input while the path is "CONNECTOR", and continuous capture is switched off and
        // paused.
        if (path == QLatin1String("CONNECTOR")) {
            setEnabled(false);
            _controller->apply_plot_options({{"cont_cap_mode", false}});
            _controller->set_pause_capture_mode();
        } else {
            // Undoes the branch above in full: input is accepted again, continuous capture is set
            // in both the plot options and the controller, a capture is started, and the device is
            // opened again at its present address.
            setEnabled(true);
            _controller->apply_plot_options({{"cont_cap_mode", true}});
            _controller->set_continuous_capture_mode();
            _controller->start_capture(false);
            _main_window->open_device(_main_window->device_address(), true);
        }
    }
}

void MainPanel::capture_received(const SpecAStatePtr&, const QVector<double>& freq_data,
                                 const DataPacket*, const QVector<double>& power, const UsableBins*,
                                 const QVariant&) {
    // The powers are kept even when no frequencies came with them; such a capture then changes
    // nothing else and does not count in the capture time.
    _power = power;
    if (freq_data.isEmpty()) {
        return;
    }
    const double start = freq_data.first();
    const double stop = freq_data.last();
    _freq = freq_data;
    _plot->center_view(start, stop);

    // The persistence option alone is enough to keep rows coming, even with the waterfall hidden.
    // While both are off no rows are added, so that stretch of time is absent from the model.
    if (_waterfall_plot || _persistence_plot) {
        const WaterfallRange range{start, stop, static_cast<int>(power.size())};
        WaterfallModel* model = _plot->waterfall_data();
        // A row fits the model only on the same axis, so a new start, stop or number of points
        // resets it first. Going from 1024 to 2048 points over the same 90 to 110 MHz resets; a
        // repeat of the same three values just adds a row. The range starts empty, so the first
        // capture always resets.
        if (_waterfall_range != range) {
            _waterfall_range = range;
            if (model) {
                model->reset(freq_data);
            }
        }
        if (model) {
            model->add_row(power);
        }
    }

    // One reading serves both the report and the next starting point, so time spent applying the
    // option counts towards the next interval. Captures at 10.000 and 10.025 seconds report 0.025.
    const double now = now_seconds();
    _controller->apply_plot_options({{"capture_time", now - _last_capture_time}});
    _last_capture_time = now;
}

// The switches are read afresh on every call, since capture_received relies on them, but a view is
// touched just when its own option is named in the changes. A missing option reads as off.
void MainPanel::options_changed(const OptionMap& options, const QStringList& changed) {
    _iq_plots = options.value("iq_plots").toBool();
    _waterfall_plot = options.value("waterfall_plot").toBool();
    _persistence_plot = options.value("persistence_plot").toBool();
    if (changed.contains("iq_plots")) {
        update_iq_visibility();
    }
    if (changed.contains("waterfall_plot")) {
        show_waterfall(_waterfall_plot);
    }
    if (changed.contains("persistence_plot") && _persistence_window) {
        if (_persistence_plot) {
            _persistence_window->resize(PERSISTENCE_WIDTH, PERSISTENCE_HEIGHT);
            _persistence_window->show();
        } else {
            _persistence_window->hide();
        }
    }
}

// The location sent is the panel's rectangle within its parent, not the point clicked. A press
// that a child widget accepts does not get here; the base class call keeps Qt's normal passing on
// of the event.
void MainPanel::mousePressEvent(QMouseEvent* event) {
    _controller->apply_app_options(
        {{"app_click", QStringLiteral("MAIN WINDOW")}, {"click_location", geometry()}});
    QWidget::mousePressEvent(event);
}
