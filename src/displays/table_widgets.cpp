/*
 * Shows marker read-outs as rows of a black table and toggles that table, a peak table and its
 * save button from shared marker options. Controller broadcasts drive the display: each slot
 * stores the options it is given, and marker and time-axis changes rewrite the affected rows from
 * those stores. Formatting is delegated to marker_readout, so the table adds only layout, colour
 * and selection. A click travels the other way, as an option applied to the controller. Marker
 * indexes start at 0 and row 0 holds the headings, so marker m sits in row m + 1; index -1
 * addresses the options shared by all markers.
 */
#include "displays/table_widgets.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "displays/marker_readout.h"
#include "displays/peak_table.h"
#include "widgets/gui_style.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>

namespace {

constexpr int ROWS = 13; // header row, then row m + 1 for marker m
constexpr int COLUMNS = 6;
constexpr int HEADER_POINTS = 11;
constexpr int ROW_POINTS = 10;
// Read-outs have six decimals in every unit.
constexpr int FREQUENCY_PLACES = 6;
using marker_readout::NO_VALUE;

QFont row_font(bool bold) {
    QFont f;
    f.setPointSize(ROW_POINTS);
    f.setBold(bold);
    return f;
}

} // namespace

// The order must match the texts list in fill_row, since both are indexed by column, and there
// must be COLUMNS entries because the constructor reads at(c) for each column.
const QStringList& MarkerTable::TABLE_HEADERS() {
    static const QStringList headers{"Marker", "Type", "Trace", "Frequency", "Power", "Function"};
    return headers;
}

// The three option stores start from default-constructed states, so the slots have something to
// look up before the first broadcast arrives.
MarkerTable::MarkerTable(SpecAController* controller, QWidget* parent)
    : QTableWidget(ROWS, COLUMNS, parent), m_controller(controller),
      m_marker_options(MarkerState().state), m_trace_options(TraceState().state),
      m_app_options(AppState().state) {
    setObjectName(QStringLiteral("marker_table"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setMinimumWidth(500);
    setMaximumWidth(1400);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    setStyleSheet(QStringLiteral("QTableWidget { background-color: black; gridline-color: "
                                 "rgb(60,60,60); }"));

    QFont header_font;
    header_font.setPointSize(HEADER_POINTS);
    header_font.setBold(true);
    for (int c = 0; c < COLUMNS; ++c) {
        auto* item = new QTableWidgetItem(TABLE_HEADERS().at(c));
        item->setBackground(controller->label_color_num);
        item->setForeground(HEADER_TEXT);
        item->setFont(header_font);
        item->setTextAlignment(Qt::AlignCenter);
        setItem(0, c, item);
    }
    // Each body cell gets its item here because item() returns null for a cell never set, and the
    // row and selection code dereferences it without a check.
    for (int r = 1; r < ROWS; ++r) {
        for (int c = 0; c < COLUMNS; ++c) {
            auto* item = new QTableWidgetItem();
            item->setTextAlignment(Qt::AlignCenter);
            item->setBackground(Qt::black);
            item->setFont(row_font(false));
            setItem(r, c, item);
        }
    }
    // As tall as its thirteen rows and no taller; where the screen is short (a laptop) it gives
    // way down to the header and a few rows and scrolls, so the spectrum keeps its share.
    resizeRowsToContents();
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    // Needs the row heights settled by resizeRowsToContents. With rows of 20 pixels and a frame of
    // 1, the limit is 13 * 20 + 2 = 262, and the minimum below is 20 * 3 + 2 = 62.
    setMaximumHeight(verticalHeader()->length() + 2 * frameWidth());
    setMinimumHeight(rowHeight(0) * (1 + SHORT_SCREEN_ROWS) + 2 * frameWidth());
    connect(this, &QTableWidget::cellClicked, this, [this](int row, int) { cell_clicked(row); });

    connect(controller, &SpecAController::marker_change, this, &MarkerTable::marker_changed);
    connect(controller, &SpecAController::trace_change, this, &MarkerTable::trace_changed);
    connect(controller, &SpecAController::state_change, this, &MarkerTable::state_changed);
    connect(controller, &SpecAController::app_change, this, &MarkerTable::app_changed);
    connect(controller, &SpecAController::plot_change, this, &MarkerTable::plot_changed);
}

QString MarkerTable::frequency_text(const IndexedOptions& store, int m, bool time_axis) {
    return marker_readout::place_text(marker_readout::reading(store, m), time_axis,
                                      FREQUENCY_PLACES)
        .value_or(NO_VALUE);
}

QString MarkerTable::power_text(const IndexedOptions& store, int m) {
    return marker_readout::power_text(marker_readout::reading(store, m));
}

// A missing option gives an invalid QVariant, which does not equal the string, so the answer is
// then false and the rows are left alone.
bool MarkerTable::analyzer_mode() const {
    return m_app_options.value(QStringLiteral("measurement_mode")) == QStringLiteral("Analyzer");
}

// Clears the text only; the items stay in place for the next fill_row.
void MarkerTable::empty_row(int m) {
    for (int c = 0; c < COLUMNS; ++c)
        item(m + 1, c)->setText(QString());
}

// Rewrites the whole row from the stored options, whichever of them changed. A marker absent from
// the store leaves its row as it was. m must lie in 0 to ROWS - 2, which the callers check.
void MarkerTable::fill_row(int m) {
    const auto entry = m_marker_options.find(m);
    if (entry == m_marker_options.end())
        return;
    const OptionMap& own = entry->second;
    bool ok = false;
    // Traces are held from 0 and shown from 1, so a stored 2 reads "3". A missing or non-numeric
    // value clears ok and shows NO_VALUE instead of a false "1".
    const int trace = own.value(QStringLiteral("trace")).toInt(&ok);
    const QColor color = marker_readout::trace_color(m_trace_options, own);
    const QStringList texts{QString::number(m + 1),
                            own.value(QStringLiteral("type")).toString(),
                            ok ? QString::number(trace + 1) : NO_VALUE,
                            frequency_text(m_marker_options, m, m_time_axis),
                            power_text(m_marker_options, m),
                            marker_readout::function_text(m_marker_options, m)};
    for (int c = 0; c < COLUMNS; ++c) {
        QTableWidgetItem* cell = item(m + 1, c);
        cell->setText(texts.at(c));
        cell->setForeground(color);
    }
}

void MarkerTable::marker_changed(int marker, const IndexedOptions& state,
                                 const QStringList& changed) {
    // Stored ahead of the mode test, so the options keep up outside Analyzer mode and a later
    // fill_row works from current values.
    marker_readout::take_broadcast(m_marker_options, marker, state, changed);
    if (!analyzer_mode())
        return;
    auto has = [&](const char* key) { return changed.contains(QLatin1String(key)); };
    if (marker >= 0 && marker < ROWS - 1) {
        const bool enabled =
            m_marker_options.value(marker).value(QStringLiteral("enabled")).toBool();
        if (has("enabled") && !enabled)
            empty_row(marker);
        if (enabled && (has("freq") || has("power") || has("type") || has("function") ||
                        has("function_value") || has("ndb")))
            fill_row(marker);
        // Delta rows show differences to this marker: they follow it too.
        if (has("freq") || has("power") || has("enabled")) {
            // Delta types name their reference by its shown number: a change to marker 0 refills
            // enabled rows of type "Delta 1". The changed marker itself is skipped, as its own row
            // is handled above.
            const QString delta = QStringLiteral("Delta %1").arg(marker + 1);
            for (const auto& [m, other] : state) {
                if (m >= 0 && m < ROWS - 1 && m != marker &&
                    other.value(QStringLiteral("enabled")).toBool() &&
                    other.value(QStringLiteral("type")).toString() == delta)
                    fill_row(m);
            }
        }
        if (has("enabled"))
            resizeColumnsToContents();
    }
    if (marker == -1 && has("selected_marker")) {
        const int selected = state.value(-1).value(QStringLiteral("selected_marker")).toInt();
        // Every marker row is visited so that the previously selected one loses its bold. A
        // selected value of 3 makes row 4 bold.
        for (int m = 0; m < ROWS - 1; ++m)
            for (int c = 0; c < COLUMNS; ++c)
                item(m + 1, c)->setFont(row_font(m == selected));
    }
}

// Only the store is replaced; a row picks up a new trace colour the next time fill_row runs for
// it.
void MarkerTable::trace_changed(int trace, const IndexedOptions& state,
                                const QStringList& changed) {
    Q_UNUSED(trace)
    Q_UNUSED(changed)
    m_trace_options = state;
}

void MarkerTable::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    follow_iq_output_path(this, state, changed);
}

void MarkerTable::app_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_app_options = state;
}

void MarkerTable::plot_changed(const OptionMap& state, const QStringList& changed) {
    // follow_time_axis stands first so that it runs in every mode; with the operands swapped, an
    // axis change outside Analyzer mode would be missed.
    if (!marker_readout::follow_time_axis(m_time_axis, state, changed) || !analyzer_mode())
        return;
    for (int m = 0; m < ROWS - 1; ++m)
        if (m_marker_options.value(m).value(QStringLiteral("enabled")).toBool())
            fill_row(m);
}

// Row 0 is the header and selects nothing; row 4 selects marker 3. The bold font is not set here
// but in marker_changed, when selected_marker is broadcast.
void MarkerTable::cell_clicked(int row) {
    if (row <= 0)
        return;
    m_controller->apply_marker_options(-1, {QStringLiteral("selected_marker")},
                                       {values::whole(row - 1)});
}

DisplayTable::DisplayTable(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_table(new MarkerTable(controller, this)),
      m_peaks(new PeakTable(controller, this)),
      m_save_peaks(new QPushButton(QStringLiteral("Save Peak Table"), this)) {
    setObjectName(QStringLiteral("display_table"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(10);
    // The marker table spans both grid rows and the first two columns, which leaves the third
    // column for the peak table with its button underneath.
    grid->addWidget(m_table, 0, 0, 2, 2, Qt::AlignCenter);
    grid->addWidget(m_peaks, 0, 2, 1, 1);
    // The marker table's six columns need their room; the peak table scrolls sideways first.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 2);
    grid->addWidget(m_save_peaks, 1, 2, 1, 1);
    m_save_peaks->setObjectName(QStringLiteral("save_peak_table"));
    connect(m_save_peaks, &QPushButton::clicked, m_peaks, &PeakTable::save_csv);
    // Hidden one by one as well as through the parent: Qt keeps an explicitly hidden child hidden
    // when its parent is shown, so opening one table does not reveal the other.
    m_table->hide();
    m_peaks->hide();
    m_save_peaks->hide();
    setMaximumSize(1200, 1200);
    // The height of its tables' rows, never more: the plots take what is left.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    connect(controller, &SpecAController::app_change, this, &DisplayTable::app_changed);
    connect(controller, &SpecAController::marker_change, this, &DisplayTable::marker_changed);
    hide();
}

void DisplayTable::marker_changed(int marker, const IndexedOptions& state,
                                  const QStringList& changed) {
    if (marker != -1 || (!changed.contains(QStringLiteral("show_table")) &&
                         !changed.contains(QStringLiteral("peak_table"))))
        return;
    // Both flags are read even if just one changed, because the outer widget's visibility depends
    // on the pair: turning show_table off while peak_table is on hides the marker table but keeps
    // this widget open.
    const OptionMap shared = state.value(-1);
    const bool markers = shared.value(QStringLiteral("show_table")).toBool();
    const bool peaks = shared.value(QStringLiteral("peak_table")).toBool();
    m_table->setVisible(markers);
    m_peaks->setVisible(peaks);
    m_save_peaks->setVisible(peaks);
    setVisible(markers || peaks);
}

void DisplayTable::app_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_app_options = state;
}
