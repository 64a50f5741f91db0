/*
 * Shows the strongest peaks of a spectrum in a table, with their distance to the selected marker.
 * Captures arrive by signal, feed an average and refresh the rows at most once per REFRESH_MS,
 * while option broadcasts update local copies and, when they alter what the table shows, rebuild
 * it from the spectrum kept last. Each cell carries its number next to its text; sorting, the CSV
 * text and the double click that sends the marker to a row work from that number.
 */
#include "displays/peak_table.h"

#include "core/controller.h"
#include "core/edit_rules.h"
#include "core/gui_config.h"
#include "core/spectrum_measures.h"
#include "core/types/group.h"
#include "displays/marker_readout.h"
#include "io/csv_table.h"

#include <QDir>
#include <QHeaderView>

#include <algorithm>

namespace {

// Both keys are read from entry -1 of the marker store, which holds the options shared by the
// markers.
const QString SHOWN_KEY = QStringLiteral("peak_table");
const QString COUNT_KEY = QStringLiteral("peak_count");
using marker_readout::NO_VALUE;
const QString DIALOG_TITLE = QStringLiteral("Peak Table");
constexpr int DEFAULT_COUNT = 10;
constexpr double MHZ = 1e6;

// A cell that shows its text and sorts by its number (rows without one sort last).
class NumberItem : public QTableWidgetItem {
public:
    NumberItem(const QString& text, std::optional<double> value)
        : QTableWidgetItem(text), m_value(value) {
        setTextAlignment(Qt::AlignCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const auto* o = dynamic_cast<const NumberItem*>(&other);
        if (!o)
            return QTableWidgetItem::operator<(other);
        // A number comes before a missing one and two missing ones count as equal, which keeps
        // this the strict ordering that sorting requires.
        if (!m_value || !o->m_value)
            return m_value.has_value() && !o->m_value.has_value();
        return *m_value < *o->m_value;
    }
    std::optional<double> value() const { return m_value; }

private:
    std::optional<double> m_value;
};

// 2450000000 with scale 1e6 and 6 places gives "2450.000000 MHz"; a missing value gives the bare
// dashes without a unit.
QString text_of(std::optional<double> v, double scale, int places, const QString& unit) {
    return v ? marker_readout::fixed(*v / scale, places) + QLatin1Char(' ') + unit : NO_VALUE;
}

} // namespace

const QStringList& PeakTable::HEADERS() {
    // The order is tied to the column numbers used in fill, csv and send_marker, so moving a
    // column means changing all of them.
    static const QStringList headers{"Peak", "Frequency", "Level", "Delta Freq", "Delta Level"};
    return headers;
}

PeakTable::PeakTable(SpecAController* controller, QWidget* parent)
    : QTableWidget(0, HEADERS().size(), parent), m_controller(controller),
      m_marker_options(controller->marker_options()), m_plot_options(controller->plot_options()) {
    setObjectName(QStringLiteral("peak_table"));
    setHorizontalHeaderLabels(HEADERS());
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    // Strongest first until the operator sorts by a column.
    horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    setSortingEnabled(true);
    // Beside the marker table on a small screen it scrolls sideways rather than widen the window.
    setMinimumWidth(150);
    setStyleSheet(QStringLiteral("QTableWidget { background-color: black; color: rgb(215, 225, "
                                 "215); gridline-color: rgb(60,60,60); }"));
    // An invalid timer means no spectrum has been taken yet, so the first one fills the table
    // without waiting for the interval.
    m_since_refresh.invalidate();
    connect(this, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { send_marker(row); });
    connect(controller, &SpecAController::capture_receive, this, &PeakTable::capture_received);
    connect(controller, &SpecAController::marker_change, this, &PeakTable::marker_changed);
    connect(controller, &SpecAController::plot_change, this, &PeakTable::plot_changed);
    connect(controller, &SpecAController::trace_change, this, &PeakTable::trace_changed);
}

bool PeakTable::shown_option() const {
    return m_marker_options.value(-1).value(SHOWN_KEY).toBool();
}

// Arrays of unequal length are dropped before they reach the average or the kept spectrum, because
// one bin index is used for both.
void PeakTable::capture_received(const SpecAStatePtr&, const QVector<double>& freq,
                                 const DataPacket*, const QVector<double>& power, const UsableBins*,
                                 const QVariant&) {
    // A paused trace shows one spectrum: so does its table. Hidden, the table costs nothing.
    if (m_paused || !shown_option() || freq.size() != power.size())
        return;
    // Every capture counts towards telling the signals from the noise's passing maxima.
    m_recent.add(freq, power);
    if (m_since_refresh.isValid() && m_since_refresh.elapsed() < REFRESH_MS)
        return;
    take_spectrum(freq, power);
}

void PeakTable::take_spectrum(const QVector<double>& freq, const QVector<double>& power) {
    m_since_refresh.start();
    // Kept so that a change of rules or view can rebuild the rows without a new capture, as
    // happens on a paused trace.
    m_freq = freq;
    m_power = power;
    fill();
}

void PeakTable::fill() {
    m_rows.clear();
    const int n = static_cast<int>(std::min(m_freq.size(), m_power.size()));
    if (n > 0) {
        const spectrum_measures::Spectrum s{m_freq.constData(), m_power.constData(), n};
        int first = 0;
        int last = n;
        const Group view = values::to_group(m_plot_options.value(QStringLiteral("x_range")));
        // Only a range with two ascending ends narrows the search; otherwise the whole trace
        // counts. Bins on either edge are included: with bins at 100, 110, 120 and 130 and a view
        // of 110 to 120, first is 1 and last is 3.
        if (view.size() == 2 && view.number(1) > view.number(0)) {
            first = static_cast<int>(std::lower_bound(s.freq, s.freq + n, view.number(0)) - s.freq);
            last = static_cast<int>(std::upper_bound(s.freq, s.freq + n, view.number(1)) - s.freq);
        }
        const OptionMap shared = m_marker_options.value(-1);
        spectrum_measures::PeakRules rules;
        // The excursion applies without a switch and falls back to 6 dB, whereas the threshold
        // below counts only while its switch is on.
        rules.excursion_db =
            marker_readout::number(shared.value(QStringLiteral("exc_val"))).value_or(6.0);
        if (shared.value(QStringLiteral("peak_thrshold")).toBool())
            rules.threshold_dbm =
                marker_readout::number(shared.value(QStringLiteral("thrshold_val")));
        const int count = static_cast<int>(
            marker_readout::number(shared.value(COUNT_KEY)).value_or(DEFAULT_COUNT));
        // A missing option converts to 0, which selects marker 0.
        const int selected = shared.value(QStringLiteral("selected_marker")).toInt();
        const OptionMap marker = m_marker_options.value(selected);
        const bool marker_on = marker.value(QStringLiteral("enabled")).toBool();
        const auto mf = marker_readout::number(marker.value(QStringLiteral("freq")));
        const auto mp = marker_readout::number(marker.value(QStringLiteral("power")));
        // Judged, as the marker's peak search is, on the last few captures together.
        const QVector<double> mean = m_recent.mean_db(m_freq);
        // Stays default-constructed when the mean's length differs from the spectrum's, since its
        // bins would not line up. It points into `mean`, which therefore has to outlive the loop.
        spectrum_measures::Spectrum judge;
        if (mean.size() == n)
            judge = {s.freq, mean.constData(), n};
        for (int bin : spectrum_measures::strongest_peaks(s, first, last, rules, count, judge)) {
            // Bins index the whole trace, not the view. The level shown is the kept capture's own,
            // not the mean's.
            Row r{s.freq[bin], s.power[bin], std::nullopt, std::nullopt};
            // Deltas are peak minus marker: a peak at 2450 MHz and -60 dBm against a marker at
            // 2440 MHz and -50 dBm gives 10 MHz and -10 dB. With the marker off they stay empty.
            if (marker_on && mf)
                r.delta_freq = r.freq - *mf;
            if (marker_on && mp)
                r.delta_level = r.level - *mp;
            m_rows.push_back(r);
        }
    }
    // Sorting is held while the rows are replaced, then the operator's order comes back.
    setSortingEnabled(false);
    // With sorting active, writing a cell of the sort column could move its row, and the following
    // cells would then land in another peak's row.
    setRowCount(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row& r = m_rows[i];
        // The table takes ownership of each item and deletes the one it replaces, so item pointers
        // must not be kept across a fill.
        setItem(i, 0, new NumberItem(QString::number(i + 1), i + 1));
        setItem(i, 1, new NumberItem(text_of(r.freq, MHZ, 6, QStringLiteral("MHz")), r.freq));
        setItem(i, 2, new NumberItem(text_of(r.level, 1.0, 2, QStringLiteral("dBm")), r.level));
        setItem(i, 3,
                new NumberItem(text_of(r.delta_freq, MHZ, 6, QStringLiteral("MHz")), r.delta_freq));
        setItem(
            i, 4,
            new NumberItem(text_of(r.delta_level, 1.0, 2, QStringLiteral("dB")), r.delta_level));
    }
    setSortingEnabled(true);
}

QString PeakTable::csv() const {
    static const QStringList header{"Peak", "Frequency (MHz)", "Level (dBm)", "Delta Freq (MHz)",
                                    "Delta Level (dB)"};
    QList<QStringList> rows;
    // Rows are read from the table rather than from m_rows, so the text follows the order the
    // operator has sorted by.
    for (int row = 0; row < rowCount(); ++row) {
        QStringList fields;
        for (int c = 0; c < columnCount(); ++c) {
            const auto* cell = dynamic_cast<const NumberItem*>(item(row, c));
            const std::optional<double> v = cell ? cell->value() : std::nullopt;
            // Fields carry no unit because the header names it: 2450000000 Hz becomes
            // "2450.000000" under "Frequency (MHz)".
            if (!v)
                fields << NO_VALUE;
            else if (c == 1 || c == 3)
                fields << marker_readout::fixed(*v / MHZ, 6);
            else if (c == 0)
                fields << QString::number(static_cast<int>(*v));
            else
                fields << marker_readout::fixed(*v, 2);
        }
        rows << fields;
    }
    return csv_table::text(header, rows);
}

void PeakTable::save_csv() {
    const QString proposed = QDir(m_controller->get_default_settings_directory())
                                 .filePath(QStringLiteral("peak-table.csv"));
    csv_table::save(m_controller->dialogs(), DIALOG_TITLE, proposed, QStringLiteral("peak table"),
                    [this] { return csv(); });
}

void PeakTable::send_marker(int row) {
    // After sorting, a table row no longer matches the same index in m_rows, so the frequency in
    // Hz comes from the cell itself.
    const auto* cell = dynamic_cast<const NumberItem*>(item(row, 1));
    if (!cell || !cell->value())
        return;
    const int selected =
        m_marker_options.value(-1).value(QStringLiteral("selected_marker")).toInt();
    // A marker that is off is first switched on as a Normal one, then given its frequency; one
    // already on keeps its type.
    if (!m_marker_options.value(selected).value(QStringLiteral("enabled")).toBool())
        m_controller->apply_marker_options(selected,
                                           {QStringLiteral("type"), QStringLiteral("enabled")},
                                           {QStringLiteral("Normal"), true});
    edit_rules::run(*m_controller, edit_rules::marker_frequency_set(selected, *cell->value()));
}

void PeakTable::marker_changed(int marker, const IndexedOptions& state,
                               const QStringList& changed) {
    marker_readout::take_broadcast(m_marker_options, marker, state, changed);
    // A change to a single marker does not rebuild the rows; the delta columns take in its new
    // reading at the next fill.
    if (marker != -1)
        return;
    // The shown option is in the list so that a table just switched on fills from the kept
    // spectrum instead of waiting for a capture.
    static const QStringList rules{SHOWN_KEY,
                                   COUNT_KEY,
                                   QStringLiteral("exc_val"),
                                   QStringLiteral("peak_thrshold"),
                                   QStringLiteral("thrshold_val"),
                                   QStringLiteral("selected_marker")};
    // The rules changed: the table follows at once, paused or not.
    if (std::any_of(rules.begin(), rules.end(),
                    [&](const QString& k) { return changed.contains(k); }))
        fill();
}

void PeakTable::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    // On a running trace the next refresh applies the new view by itself; a paused one takes no
    // more captures, so it has to be refilled here.
    if (changed.contains(QStringLiteral("x_range")) && m_paused)
        fill();
}

void PeakTable::trace_changed(int trace, const IndexedOptions& state, const QStringList& changed) {
    // Only trace 0 governs the pause, and m_paused keeps its value when a broadcast does not name
    // that option.
    if (trace == 0 && changed.contains(QStringLiteral("pause")))
        m_paused = state.value(0).value(QStringLiteral("pause")).toBool();
}
