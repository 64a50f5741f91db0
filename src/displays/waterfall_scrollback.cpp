// WaterfallPlotWidget's history, colour limits, markers and export (the widget's drawing and
// layout are in waterfall_widget.cpp).

#include "displays/waterfall_widget.h"

#include "core/controller.h"
#include "displays/waterfall_axes.h"
#include "displays/waterfall_export.h"
#include "displays/waterfall_levels.h"
#include "displays/waterfall_toolbar.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Rows the automatic limits look at, and how often they look (rows).
constexpr int AUTO_ROWS = 8;
constexpr int AUTO_EVERY = 4;
// Row limit that both exports pass to rows_between, so a wide time region cannot ask for an
// unbounded number of rows.
constexpr int EXPORT_MAX_ROWS = 200000;

// Takes seconds since the epoch. Rounding down to whole milliseconds never shows a time later than
// the row's own: 12.3456 s becomes 12345 ms. Times before the epoch round the same way, which a
// plain cast would not do.
QString utc(double t, const QString& format) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(t * 1000)), Qt::UTC)
        .toString(format);
}

} // namespace

// --- History ----------------------------------------------------------------------------------

void WaterfallPlotWidget::set_history_store(std::unique_ptr<WaterfallHistoryStore> store) {
    // A null store stands for memory only, so m_store is always set once this has run.
    if (!store)
        store = std::make_unique<WaterfallMemoryStore>();
    // The previous store is destroyed here, and its rows are not carried over to the new one.
    m_store = std::move(store);
    // The depth option may have arrived before this store existed, so it is applied again to each
    // new one. The option is in hours, the store wants seconds: 2 h gives 7200.
    const QVariant hours = m_plot_state.value(QStringLiteral("waterfall_history_hours"));
    if (hours.isValid())
        m_store->set_depth(hours.toDouble() * 3600.0);
    if (m_bar)
        m_bar->time_field()->setToolTip(
            QStringLiteral("UTC time of the top row; enter a time to look back. History kept "
                           "in %1")
                .arg(m_store->location()));
}

// The folder is opened before anything is replaced, so on failure the store in use stays as it was
// and the reason goes into the time field's tooltip.
bool WaterfallPlotWidget::use_history_folder(const QString& folder) {
    QString error;
    std::unique_ptr<WaterfallFileStore> store = WaterfallFileStore::open(folder, &error);
    if (!store) {
        if (m_bar)
            m_bar->time_field()->setToolTip(
                QStringLiteral("UTC time of the top row. History kept in memory only: %1")
                    .arg(error));
        return false;
    }
    set_history_store(std::move(store));
    return true;
}

void WaterfallPlotWidget::store_row(const WaterfallRow& row) {
    if (!m_store || !m_model)
        return;
    // Each row is stored with the frequencies the model has at this moment, so it can still be
    // placed correctly after the model's axis changes. Without x data the row is not stored.
    const auto x = m_model->get_x_data();
    if (x)
        m_store->append(row.timestamp, *x, row.power);
}

// The store is asked first, the model only when the store is absent or empty. No value means that
// no row has been seen by either.
std::optional<double> WaterfallPlotWidget::newest_time() const {
    if (m_store)
        if (const auto span = m_store->time_span())
            return span->second;
    if (m_model) {
        const std::vector<WaterfallRow> rows = m_model->get_latest_rows(1);
        if (!rows.empty())
            return rows.front().timestamp;
    }
    return std::nullopt;
}

// Puts the newest row at or before t at the top, with older rows below it. A time at or past the
// newest row means live, which is how a scroll that lands on the newest row returns to live
// display.
void WaterfallPlotWidget::show_history(double t) {
    const std::optional<double> newest = newest_time();
    if (!m_store || !newest || t >= *newest) {
        go_live();
        return;
    }
    // One stored row per pixel row, and at least one even when the image has no height yet.
    const int R = std::max(1, m_image->height());
    std::vector<StoredRow> rows = m_store->rows_before(t, R);
    if (rows.empty()) {
        // Before the oldest row kept: the oldest moment there is.
        const auto span = m_store->time_span();
        if (!span)
            return;
        rows = m_store->rows_before(span->first, R);
        if (rows.empty())
            return;
    }
    // The time kept is that of the row found, not the one asked for: with rows at 10, 11 and 12 s,
    // asking for 11.4 keeps 11. scroll_rows then steps from a real row.
    m_history_time = rows.front().timestamp;
    // Copied before the rows are moved into the renderer. row_at reads this copy, so picking a row
    // does not depend on the rendering thread.
    m_history_rows = rows;
    m_renderer->show_rows(std::move(rows));
    show_time();
}

void WaterfallPlotWidget::go_live() {
    // Has to be read before the reset below, because the signal at the end depends on it.
    const bool was_back = m_history_time.has_value();
    m_history_time.reset();
    m_history_rows.clear();
    m_renderer->show_live();
    show_time();
    // When the view was already live and marker 1 is set, nothing is emitted: mark has sent out
    // that marker's spectrum, and the view itself has not changed.
    if (was_back || !m_markers[0])
        emit sigLive();
}

// Positive counts go back in time, negative ones towards the newest row.
void WaterfallPlotWidget::scroll_rows(int rows) {
    if (!m_store || rows == 0)
        return;
    const std::optional<double> top = m_history_time ? m_history_time : newest_time();
    if (!top)
        return;
    if (rows > 0) {
        // One more than asked, because the top row itself comes first. Scrolling by 3 fetches 4
        // rows and the last is three rows older than the top. If fewer are kept, the view moves to
        // the oldest one returned; if only the top row comes back, it stays where it is.
        const std::vector<StoredRow> back = m_store->rows_before(*top, rows + 1);
        if (back.size() >= 2)
            show_history(back.back().timestamp);
        return;
    }
    // The live view already has the newest row on top, so there is nothing to scroll forward to.
    if (!m_history_time)
        return;
    // nextafter gives the smallest time above the top row's, which leaves the top row itself out
    // of the count.
    const std::vector<StoredRow> ahead =
        m_store->rows_between(std::nextafter(*top, std::numeric_limits<double>::infinity()),
                              std::numeric_limits<double>::infinity(), -rows);
    // Fewer newer rows than asked for means the end is reached: scrolling by -5 with 3 newer rows
    // goes live. With exactly 5, the last one is the newest row, and show_history goes live by its
    // own check.
    if (static_cast<int>(ahead.size()) < -rows)
        go_live();
    else
        show_history(ahead.back().timestamp);
}

std::optional<StoredRow> WaterfallPlotWidget::row_at(int y) const {
    // While looking back, rows come from the widget's copy, where index y is pixel row y. Live
    // rows come from the renderer.
    if (m_history_time) {
        if (y < 0 || y >= static_cast<int>(m_history_rows.size()))
            return std::nullopt;
        return m_history_rows[static_cast<size_t>(y)];
    }
    const auto slice = m_renderer->get_hslice(y);
    const auto t = m_renderer->row_time(y);
    // The x data is the model's and the powers are the source row's, so their lengths can differ
    // after a change of the model. Such a row is refused, since callers index both with the same
    // bin.
    if (!slice || !t || slice->first.size() != slice->second.size())
        return std::nullopt;
    return StoredRow{*t, slice->first, slice->second};
}

void WaterfallPlotWidget::show_time() {
    if (!m_bar)
        return;
    // Looking back shows the time of the fixed top row, live the newest known one. With no row at
    // all, 0.0 is passed.
    const std::optional<double> t = m_history_time ? m_history_time : newest_time();
    m_bar->show_time(t.value_or(0.0), live());
}

// --- Colour limits ----------------------------------------------------------------------------

void WaterfallPlotWidget::apply_options(const OptionMap& values) {
    // With a controller the options are only handed on; m_plot_state is not written here.
    if (m_controller) {
        m_controller->apply_plot_options(values);
        return;
    }
    // Without a controller (a waterfall on its own), the options take effect here.
    QStringList keys;
    for (const auto& entry : values) {
        // The state must be complete before plot_changed runs, because update_levels reads the
        // mode and its values from there.
        m_plot_state.insert(entry.first, entry.second);
        keys.append(entry.first);
    }
    plot_changed(m_plot_state, keys);
}

// Works out the limits for the chosen mode. wanted stays empty when the limits should remain as
// they are, and then only the toolbar is brought up to date. from_rows marks a call made for a new
// row, which automatic mode thins out.
void WaterfallPlotWidget::update_levels(bool from_rows) {
    // Until plot options say where the limits come from, the ones set by the owner hold.
    const QVariant mode = m_plot_state.value(QStringLiteral("waterfall_levels"));
    if (!mode.isValid())
        return;
    m_levels_mode = waterfall_levels::mode_of(mode.toString());
    std::optional<QPair<double, double>> wanted;
    if (m_levels_mode == waterfall_levels::MANUAL) {
        // Options not set read as 0. Equal or reversed limits are widened to 1 dB above low, so
        // -40 and -90 become -40 and -39, and 0 and 0 become 0 and 1.
        double low = m_plot_state.value(QStringLiteral("waterfall_min")).toDouble();
        double high = m_plot_state.value(QStringLiteral("waterfall_max")).toDouble();
        if (!(high > low))
            high = low + 1;
        wanted = QPair<double, double>(low, high);
    } else if (m_levels_mode == waterfall_levels::LINKED) {
        // Both options are needed, and a positive division; otherwise the present limits stay.
        const QVariant ref = m_plot_state.value(QStringLiteral("ref_level"));
        const QVariant div = m_plot_state.value(QStringLiteral("db_div"));
        if (ref.isValid() && div.isValid() && div.toDouble() > 0)
            wanted = waterfall_levels::linked(ref.toDouble(), div.toDouble());
    } else {
        // Automatic: looked at every few rows; moved only when the scene moved.
        if (from_rows && ++m_rows_since_auto < AUTO_EVERY && m_auto_known)
            return;
        // Reached on every fourth row, at once for a call that is not from a row, and on each row
        // until a first proposal has been accepted.
        m_rows_since_auto = 0;
        QVector<QVector<double>> rows;
        if (m_model)
            for (const WaterfallRow& r : m_model->get_latest_rows(AUTO_ROWS))
                rows.append(r.power);
        const auto proposed = waterfall_levels::automatic(rows);
        // The first proposal is taken as it is. Later ones must differ enough for moved, so the
        // colours do not flicker with small changes in the rows.
        if (proposed && (!m_auto_known || waterfall_levels::moved(m_levels, *proposed))) {
            m_auto_known = true;
            wanted = proposed;
        }
    }
    // Leaving automatic mode forgets that limits were found, so coming back to it takes the first
    // proposal without comparing it with manual or linked limits.
    if (m_levels_mode != waterfall_levels::AUTO)
        m_auto_known = false;
    if (wanted)
        apply_levels(*wanted);
    else if (m_bar)
        m_bar->show_levels(m_levels_mode, m_levels.first, m_levels.second);
}

// Unchanged limits skip the renderer, but the toolbar is still told, as the mode may have changed
// while the limits did not.
void WaterfallPlotWidget::apply_levels(const QPair<double, double>& levels) {
    if (levels != m_levels)
        set_lookup_levels(levels.first, levels.second);
    if (m_bar)
        m_bar->show_levels(m_levels_mode, m_levels.first, m_levels.second);
}

// --- Markers ----------------------------------------------------------------------------------

int WaterfallPlotWidget::bin_at(const QVector<double>& xs, int x) const {
    // Finds the index in xs that belongs to pixel column x, or -1 for an empty row.
    const int n = xs.size();
    const int out_w = std::max(1, m_image->width());
    const auto range = image_range();
    if (n == 0)
        return -1;
    // Without ascending frequencies or a visible range, the bins are spread evenly over the width:
    // 101 bins on 200 pixels put x = 50 at bin 25. The clamp keeps positions outside the image on
    // a valid bin.
    if (n < 2 || !(xs.first() < xs.last()) || !range)
        return std::clamp(static_cast<int>(std::lround(static_cast<double>(x) * (n - 1) / out_w)),
                          0, n - 1);
    // Linear across the image: a range of 100 to 200 MHz on 1000 pixels puts x = 250 at 125 MHz.
    const double f = range->first + (range->second - range->first) * x / out_w;
    // The search needs xs in ascending order and gives the first bin at or above f.
    const auto it = std::lower_bound(xs.cbegin(), xs.cend(), f);
    int i = static_cast<int>(it - xs.cbegin());
    if (i >= n)
        return n - 1;
    // Picks the nearer neighbour, the lower one on a tie: with bins at 10 and 20, both 14 and 15
    // give the bin at 10.
    if (i > 0 && f - xs.at(i - 1) <= xs.at(i) - f)
        --i;
    return i;
}

// A marker holds time, frequency and level, not a pixel, so it survives scrolling and resizing. A
// click where there is no row leaves the old marker in place.
void WaterfallPlotWidget::mark(int index, int x, int y) {
    if (index < 0 || index >= MARKERS)
        return;
    const std::optional<StoredRow> row = row_at(y);
    if (!row)
        return;
    const int bin = bin_at(row->x, x);
    if (bin < 0)
        return;
    m_markers[static_cast<size_t>(index)] =
        MarkerPoint{row->timestamp, row->x.at(bin), row->power.at(bin)};
    refresh_markers();
    // Only marker 1 also sends out the spectrum of its row.
    if (index == 0)
        emit sigHistorySpectrum(row->timestamp, row->x, row->power);
}

std::optional<WaterfallPlotWidget::MarkerPoint> WaterfallPlotWidget::marker(int index) const {
    if (index < 0 || index >= MARKERS)
        return std::nullopt;
    return m_markers[static_cast<size_t>(index)];
}

void WaterfallPlotWidget::clear_markers() {
    m_markers = {};
    refresh_markers();
}

// Differences are marker 2 minus marker 1, so the time difference is negative when marker 2 is on
// the older row. The text is empty without markers, which refresh_markers tests for.
QString WaterfallPlotWidget::marker_text() const {
    QStringList parts;
    // The differences first: they stay in sight when a narrow window cuts the line.
    if (m_markers[0] && m_markers[1])
        parts.append(QStringLiteral("\u0394t %1 s  \u0394f %2 MHz")
                         .arg(QString::number(m_markers[1]->time - m_markers[0]->time, 'f', 3))
                         .arg(QString::number(
                             (m_markers[1]->frequency - m_markers[0]->frequency) / 1e6, 'f', 6)));
    for (int i = 0; i < MARKERS; ++i) {
        const auto& m = m_markers[static_cast<size_t>(i)];
        if (!m)
            continue;
        parts.append(QStringLiteral("M%1 %2  %3 MHz  %4 dBm")
                         .arg(i + 1)
                         .arg(utc(m->time, QStringLiteral("HH:mm:ss.zzz")))
                         .arg(QString::number(m->frequency / 1e6, 'f', 6))
                         .arg(QString::number(m->level, 'f', 1)));
    }
    return parts.join(QStringLiteral("  |  "));
}

// Works out afresh where each marker falls in the image, so it has to run again whenever rows,
// size or visible range change. A marker that is out of sight gets no point but keeps its place in
// the text.
void WaterfallPlotWidget::refresh_markers() {
    QVector<QPair<int, QPoint>> points;
    const int R = m_image->height();
    for (int i = 0; i < MARKERS; ++i) {
        const auto& m = m_markers[static_cast<size_t>(i)];
        if (!m)
            continue;
        // Rows run from the newest at the top down to older ones: a binary search on time.
        int lo = 0;
        // One past the last row, so ending at R means that every row is newer than the marker.
        int hi = R;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            // A row without a time lies below the populated ones and counts as older. With times
            // 12, 11, 10 and none, a search for 10 tries row 2, then row 1, and ends at row 2.
            const auto t = m_renderer->row_time(mid);
            if (t && *t > m->time)
                lo = mid + 1;
            else
                hi = mid;
        }
        const auto t = m_renderer->row_time(lo);
        // Exact comparison works because the marker's time was copied from a row. Any difference
        // means that its row is not on the image.
        if (lo >= R || !t || *t != m->time)
            continue;
        const auto range = image_range();
        if (!range)
            continue;
        int x =
            WaterfallColumns::pixel_of(m->frequency, range->first, range->second, m_image->width());
        // The stop frequency is drawn on the last pixel column.
        if (x == m_image->width())
            --x;
        if (x < 0 || x >= m_image->width())
            continue;
        points.append({i + 1, QPoint(x, lo)});
    }
    // Also called with an empty list, which removes points drawn earlier.
    m_image->set_marker_points(points);
    if (m_bar) {
        const QString text = marker_text();
        m_bar->show_markers(text.isEmpty() ? QStringLiteral("Click: marker 1, right-click: "
                                                            "marker 2")
                                           : text,
                            text);
    }
}

void WaterfallPlotWidget::onImagePressed(int x, int y, Qt::MouseButton button,
                                         Qt::KeyboardModifiers modifiers) {
    // Shift with the left button does the same as the right button, for marker 2. Other buttons do
    // nothing, with or without Shift.
    const bool second = button == Qt::RightButton || (modifiers & Qt::ShiftModifier);
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    mark(second ? 1 : 0, x, y);
}

// --- Export -----------------------------------------------------------------------------------

std::optional<std::array<double, 4>> WaterfallPlotWidget::export_region() const {
    // The region is oldest time, newest time, lowest and highest frequency. Taking minimum and
    // maximum lets the two markers be set in either order.
    if (m_markers[0] && m_markers[1]) {
        const MarkerPoint& a = *m_markers[0];
        const MarkerPoint& b = *m_markers[1];
        return std::array<double, 4>{std::min(a.time, b.time), std::max(a.time, b.time),
                                     std::min(a.frequency, b.frequency),
                                     std::max(a.frequency, b.frequency)};
    }
    // Everything on screen: the rows shown and the frequencies across the image.
    const int R = m_image->height();
    std::optional<double> top;
    std::optional<double> bottom;
    // Rows run from newest to oldest, so the first time found is the upper end and the last one
    // the lower end. The first row without a time ends the populated part.
    for (int y = 0; y < R; ++y) {
        const std::optional<StoredRow> row =
            m_history_time ? row_at(y) : std::optional<StoredRow>();
        const std::optional<double> t =
            row ? std::optional<double>(row->timestamp) : m_renderer->row_time(y);
        if (!t)
            break;
        if (!top)
            top = t;
        bottom = t;
    }
    const auto range = image_range();
    if (!top || !range)
        return std::nullopt;
    // bottom goes first because it is the older time, and rows_between takes the earlier bound
    // first.
    return std::array<double, 4>{*bottom, *top, range->first, range->second};
}

bool WaterfallPlotWidget::export_csv(const QString& path, QString* error) const {
    const auto region = export_region();
    if (!region || !m_store) {
        if (error)
            *error = QStringLiteral("nothing to export yet");
        return false;
    }
    const auto& r = *region;
    return waterfall_export::write_csv(path, m_store->rows_between(r[0], r[1], EXPORT_MAX_ROWS),
                                       r[2], r[3], error);
}

bool WaterfallPlotWidget::export_png(const QString& path, QString* error) const {
    const auto region = export_region();
    if (!region || !m_store) {
        if (error)
            *error = QStringLiteral("nothing to export yet");
        return false;
    }
    const auto& r = *region;
    // The current colour table and limits are passed along, so the picture is coloured as the
    // screen is.
    return waterfall_export::write_png(path, m_store->rows_between(r[0], r[1], EXPORT_MAX_ROWS),
                                       r[2], r[3], m_lut, m_levels.first, m_levels.second, error);
}

// The picker replaces the file dialog. It receives the file filter, and an empty path from it
// counts as cancelled.
void WaterfallPlotWidget::set_save_path_picker(std::function<QString(const QString&)> picker) {
    m_save_path = std::move(picker);
}

void WaterfallPlotWidget::export_chosen(bool png) {
    const QString filter =
        png ? QStringLiteral("PNG pictures (*.png)") : QStringLiteral("CSV files (*.csv)");
    const QString path =
        m_save_path ? m_save_path(filter)
                    : QFileDialog::getSaveFileName(this, QStringLiteral("Export waterfall region"),
                                                   QString(), filter);
    if (path.isEmpty())
        return;
    QString error;
    const bool ok = png ? export_png(path, &error) : export_csv(path, &error);
    // The outcome takes the place of the marker line until refresh_markers next writes it; the
    // marker text itself is still passed as the second argument.
    if (m_bar)
        m_bar->show_markers(ok ? QStringLiteral("Exported to %1").arg(path)
                               : QStringLiteral("Export failed: %1").arg(error),
                            marker_text());
}

void WaterfallPlotWidget::connect_toolbar() {
    if (!m_bar)
        return;
    connect(m_bar, &WaterfallToolbar::levels_mode_chosen, this, [this](const QString& mode) {
        apply_options({{QStringLiteral("waterfall_levels"), mode}});
    });
    connect(m_bar, &WaterfallToolbar::manual_levels_chosen, this, [this](double low, double high) {
        // Limits entered in another mode are dropped, so they cannot overwrite the stored manual
        // ones.
        if (m_levels_mode != waterfall_levels::MANUAL)
            return;
        apply_options(
            {{QStringLiteral("waterfall_min"), low}, {QStringLiteral("waterfall_max"), high}});
    });
    // Times and the live button act on this view directly, while levels and depth go through
    // apply_options so that they become plot options.
    connect(m_bar, &WaterfallToolbar::time_chosen, this, &WaterfallPlotWidget::show_history);
    connect(m_bar, &WaterfallToolbar::live_chosen, this, &WaterfallPlotWidget::go_live);
    connect(m_bar, &WaterfallToolbar::depth_chosen, this, [this](double hours) {
        apply_options({{QStringLiteral("waterfall_history_hours"), hours}});
    });
    connect(m_bar, &WaterfallToolbar::export_csv_chosen, this, [this] { export_chosen(false); });
    connect(m_bar, &WaterfallToolbar::export_png_chosen, this, [this] { export_chosen(true); });
    // The toolbar starts out with the present state, because options may have been set before it
    // was connected.
    m_bar->show_levels(m_levels_mode, m_levels.first, m_levels.second);
    const QVariant hours = m_plot_state.value(QStringLiteral("waterfall_history_hours"));
    // Until the option is set, the store's default depth is shown, converted from seconds to
    // hours.
    m_bar->show_depth(hours.isValid() ? hours.toDouble()
                                      : WaterfallHistoryStore::DEFAULT_DEPTH_S / 3600.0);
}
