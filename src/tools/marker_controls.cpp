/*
 * Builds the marker panel and keeps it in step with the controller. User actions go out as
 * controller calls, and marker_changed takes the broadcasts into m_marker_options and refreshes
 * the controls shared by all markers. Saving works from that same local store: proposed_file_name
 * picks a free name, table_csv turns the enabled markers into rows, and csv_table::save gets both.
 * Options under index -1 belong to the whole panel; real markers count from 0 in the store and
 * from 1 on screen and in the saved table.
 */
#include "tools/marker_controls.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "displays/marker_readout.h"
#include "io/csv_table.h"
#include "tools/marker_widget.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>

namespace {

// Each row of the panel's outer grid spans this many columns, so a new row needs the same span to
// fill the width.
constexpr int COLUMNS = 8;
// The order must match the order in which table_csv fills a row.
const QStringList CSV_HEADER{"Marker", "Type", "Frequency (MHz)", "Power (dBm)"};
const QString DIALOG_TITLE = QStringLiteral("CSV File");

// Makes a coloured spacer of fixed height. It has no parent yet; adding it to the panel's grid
// gives it one, and Qt then deletes it with the panel.
QLabel* gap(int height) {
    auto* label = new QLabel();
    label->setFixedHeight(height);
    label->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; }").arg(MINOR_PANEL_BACKGROUND));
    return label;
}

} // namespace

// The option copies start from default-constructed states and keep those values until a broadcast
// replaces them. The controller's signals are connected last because the slots use the widgets
// created here.
MarkerControls::MarkerControls(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent), m_controller(controller), m_marker_options(MarkerState().state),
      m_trace_options(TraceState().state), m_plot_options(PlotState().state),
      m_tab_options(TabState().state) {
    setObjectName(QStringLiteral("marker_controls"));
    initialize_groupbox_stylesheet(this, controller);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(3);
    int row = 0;
    grid->addWidget(create_title_label(QStringLiteral("MARKERS / PEAKS"), controller), row++, 0, 1,
                    COLUMNS);
    grid->addWidget(gap(5), row++, 0, 1, COLUMNS);
    m_selector = new QButtonTabs(controller, 2, 12 / 2, this);
    grid->addWidget(m_selector, row++, 0, 1, COLUMNS);
    grid->addWidget(gap(5), row++, 0, 1, COLUMNS);

    m_all_off_group = new QWidget(this);
    auto* all_off_layout = new QGridLayout(m_all_off_group);
    all_off_layout->setContentsMargins(0, 0, 0, 0);
    m_all_off = new QButtonWFont(QStringLiteral("All Markers Off"));
    m_all_off->setObjectName(QStringLiteral("all_markers_off"));
    all_off_layout->addWidget(m_all_off, 0, 0);
    grid->addWidget(m_all_off_group, row++, 0, 1, COLUMNS);

    // Every page sits in the same row: only the visible one takes room.
    for (int m : MARKERS) {
        auto* page = new MarkerWidget(controller, m, this);
        // Marker 0 is the page in view until a broadcast with selected_marker makes each page show
        // or hide itself.
        page->setVisible(m == 0);
        m_pages << page;
        grid->addWidget(page, row, 0, 1, COLUMNS);
    }
    // The pages share one row, so the counter moves on once after the loop and not once per page.
    ++row;

    m_table_group = new QWidget(this);
    auto* table_layout = new QGridLayout(m_table_group);
    table_layout->setContentsMargins(0, 0, 0, 0);
    m_table_on = new QCheckBoxWidget(QStringLiteral("Marker Table On"));
    m_table_on->setObjectName(QStringLiteral("marker_table_on"));
    m_table_on->setToolTip(QStringLiteral("Display The marker table"));
    table_layout->addWidget(m_table_on, 0, 0);
    m_peaks_on = new QCheckBoxWidget(QStringLiteral("Peak Table On"));
    m_peaks_on->setObjectName(QStringLiteral("peak_table_on"));
    m_peaks_on->setToolTip(QStringLiteral("Display the strongest peaks in view"));
    m_peak_count = new QSpinBox();
    m_peak_count->setObjectName(QStringLiteral("peak_count"));
    m_peak_count->setRange(1, 100);
    m_peak_count->setValue(10);
    m_peak_count->setPrefix(QStringLiteral("Peaks: "));
    table_layout->addWidget(m_peaks_on, 1, 0);
    table_layout->addWidget(m_peak_count, 2, 0);
    grid->addWidget(m_table_group, row++, 0, 1, COLUMNS);

    m_save = new QButtonWFont(QStringLiteral("Save Marker Table"));
    m_save->setObjectName(QStringLiteral("save_marker_table"));
    grid->addWidget(m_save, row++, 0, 1, COLUMNS);
    grid->addWidget(gap(8), row++, 0, 1, COLUMNS);

    // The clicked signal comes from a user action and not from setting the check state in code, so
    // showing a broadcast does not send the option out again.
    connect(m_table_on, &QCheckBoxWidget::clicked, this, [this] {
        m_controller->apply_marker_options(-1, {QStringLiteral("show_table")},
                                           {m_table_on->isChecked()});
    });
    connect(m_peaks_on, &QCheckBoxWidget::clicked, this, [this] {
        m_controller->apply_marker_options(-1, {QStringLiteral("peak_table")},
                                           {m_peaks_on->isChecked()});
    });
    connect(m_peak_count, &QSpinBox::editingFinished, this, [this] {
        // editingFinished also fires when the box loses focus, so a count equal to the stored one
        // is not sent. If the store holds no number, the empty optional differs from every count
        // and the value goes out.
        const auto now =
            marker_readout::number(m_marker_options.value(-1).value(QStringLiteral("peak_count")));
        if (now != m_peak_count->value())
            m_controller->apply_marker_options(-1, {QStringLiteral("peak_count")},
                                               {values::whole(m_peak_count->value())});
    });
    connect(m_all_off, &QPushButton::clicked, this, [this] {
        // The table is switched off after the preset, so it ends up off whatever the preset itself
        // puts into show_table.
        m_controller->preset_markers();
        m_controller->apply_marker_options(-1, {QStringLiteral("show_table")}, {false});
    });
    connect(m_save, &QPushButton::clicked, this, &MarkerControls::save_marker_table);

    connect(controller, &SpecAController::marker_change, this, &MarkerControls::marker_changed);
    connect(controller, &SpecAController::trace_change, this, &MarkerControls::trace_changed);
    connect(controller, &SpecAController::plot_change, this, &MarkerControls::plot_changed);
    connect(controller, &SpecAController::tab_change, this, &MarkerControls::tab_changed);
}

void MarkerControls::resize_widget() {
    // Maximum makes the size hint the upper limit of the height, so spare room in the tool column
    // does not stretch the panel.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void MarkerControls::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    activateWindow();
}

QString MarkerControls::csv_number(double x) {
    // Infinity and NaN have no decimal point in their text, so the step below would turn them into
    // something like "inf.0"; they are formatted elsewhere.
    if (!std::isfinite(x))
        return marker_readout::exact_decimal(x);
    // The shortest form still reads back as the same double, and 'f' keeps exponents out: 1e-7
    // becomes "0.0000001". -42.25 stays as it is, while -60 gains a point and becomes "-60.0".
    QString text = QString::number(x, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// Rows follow the order of MARKERS, and disabled markers are left out without renumbering: with
// indices 0 and 2 enabled the rows are numbered 1 and 3. For a delta marker the frequency is the
// stored absolute one, not the offset that its page displays.
QString MarkerControls::table_csv(const IndexedOptions& store) {
    using marker_readout::NO_VALUE;
    QList<QStringList> rows;
    for (int m : MARKERS) {
        const OptionMap own = store.value(m);
        if (!own.value(QStringLiteral("enabled")).toBool())
            continue;
        const auto freq = marker_readout::number(own.value(QStringLiteral("freq")));
        const auto power = marker_readout::number(own.value(QStringLiteral("power")));
        // A missing reading is written as the table shows it.
        rows << QStringList{QString::number(m + 1), own.value(QStringLiteral("type")).toString(),
                            freq ? csv_number(*freq / MarkerWidget::M) : NO_VALUE,
                            power ? csv_number(*power) : NO_VALUE};
    }
    return csv_table::text(CSV_HEADER, rows);
}

QString MarkerControls::proposed_file_name(const QString& folder, const QDateTime& now) {
    // The time is written without colons because Windows does not allow them in file names.
    const QString stem =
        QStringLiteral("marker-table-") + now.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QDir dir(folder);
    QString path = dir.filePath(stem + QStringLiteral(".csv"));
    // Counts up until a name is free: if the plain name and "(1)" both exist, the result ends in
    // "(2).csv". The number is filled into the suffix alone, before it is joined to the stem.
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = dir.filePath(stem + QStringLiteral("(%1).csv").arg(n));
    return path;
}

void MarkerControls::save_marker_table() {
    const QString proposed = proposed_file_name(m_controller->get_default_settings_directory(),
                                                QDateTime::currentDateTime());
    // The table is passed as a callback, so its text reflects m_marker_options at the moment
    // csv_table::save asks for it.
    csv_table::save(m_controller->dialogs(), DIALOG_TITLE, proposed, QStringLiteral("marker table"),
                    [this] { return table_csv(m_marker_options); });
}

void MarkerControls::marker_changed(int marker, const IndexedOptions& state,
                                    const QStringList& changed) {
    // Changes to single markers need nothing beyond this copy, which table_csv reads when saving;
    // the controls below show only options of index -1.
    marker_readout::take_broadcast(m_marker_options, marker, state, changed);
    if (marker == -1 && changed.contains(QStringLiteral("show_table")))
        m_table_on->quiet_update(state.value(-1).value(QStringLiteral("show_table")).toBool());
    if (marker == -1 && changed.contains(QStringLiteral("peak_table")))
        m_peaks_on->quiet_update(state.value(-1).value(QStringLiteral("peak_table")).toBool());
    if (marker == -1 && changed.contains(QStringLiteral("peak_count"))) {
        if (const auto n =
                marker_readout::number(state.value(-1).value(QStringLiteral("peak_count")))) {
            const QSignalBlocker quiet(m_peak_count);
            // The cast drops any fraction, and the box limits the result to its range of 1 to 100,
            // so a stored 250 is displayed as 100.
            m_peak_count->setValue(static_cast<int>(*n));
        }
    }
}

void MarkerControls::trace_changed(int trace, const IndexedOptions& state,
                                   const QStringList& changed) {
    Q_UNUSED(trace)
    Q_UNUSED(changed)
    m_trace_options = state;
}

void MarkerControls::plot_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_plot_options = state;
}

void MarkerControls::tab_changed(const OptionMap& state, const QStringList& changed) {
    m_tab_options = state;
    // Only a change of the selected tab to one whose name contains "Mkr" brings the groups back;
    // other tab changes just update the copy.
    if (!changed.contains(QStringLiteral("selected_marker_tab")) ||
        !state.value(QStringLiteral("selected_marker_tab"))
             .toString()
             .contains(QLatin1String("Mkr")))
        return;
    m_table_group->show();
    m_all_off_group->show();
    m_selector->show();
    // This shows the groups inside each page, not the page itself, so the pages of unselected
    // markers stay hidden.
    for (MarkerWidget* page : m_pages)
        page->show_groups();
}
