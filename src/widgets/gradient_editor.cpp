/*
 * Converts gradients between their stored QVariant form and ticks, blends colours between the
 * ticks, and runs the widget that edits them. The editor keeps its ticks unsorted so that an index
 * such as m_drag_tick still names the same tick when a drag carries it past another; colour lookup
 * and storing sort a copy instead. Finished edits go through changed_and_finished(), which
 * repaints and emits both signals, while a drag emits the change signal on each move and the
 * finished signal on release. Presets live in one static table that the editors share.
 */
#include "gradient_editor.h"

#include "core/types/group.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Pixels across the bar and for the ticks beside it. Their sum plus one, 28, is the thickness that
// both size hints report.
constexpr double BAR_THICKNESS = 15.0;
constexpr double TICK_DEPTH = 12.0;
// Ticks at the ends must stay fully visible and grabbable.
constexpr double AXIS_MARGIN = 7.0;
// Serves both as the reach of a click along the axis and as half the drawn width of a tick, so the
// visible triangle matches what can be grabbed. It has to stay below AXIS_MARGIN, or the ticks at
// 0 and 1 would be cut off.
constexpr double TICK_GRAB = 6.0;

bool valid_mode(const QString& mode) {
    return mode == QLatin1String("rgb") || mode == QLatin1String("hsv");
}

std::optional<double> number_of(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    default:
        return std::nullopt;
    }
}

// The items of a group or a list; nullopt for anything else.
std::optional<QVariantList> items_of(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<Group>())
        return v.value<Group>().items;
    // The exact type is compared, so a QStringList is refused even though toList() could convert
    // it.
    if (v.metaType() == QMetaType::fromType<QVariantList>())
        return v.toList();
    return std::nullopt;
}

// Reads three or four numbers as red, green, blue and alpha, with alpha staying 255 when it is
// left out. The range is tested before rounding: 127.5 becomes 128, but 255.2 is refused.
std::optional<QColor> color_of(const QVariant& v) {
    const std::optional<QVariantList> items = items_of(v);
    if (!items || items->size() < 3 || items->size() > 4)
        return std::nullopt;
    int channels[4] = {0, 0, 0, 255};
    for (int i = 0; i < items->size(); ++i) {
        const std::optional<double> n = number_of(items->at(i));
        // The range test is negated as a whole so that NaN, for which both comparisons are false,
        // is refused as well.
        if (!n || !(*n >= 0.0 && *n <= 255.0))
            return std::nullopt;
        channels[i] = static_cast<int>(std::lround(*n));
    }
    return QColor(channels[0], channels[1], channels[2], channels[3]);
}

// The presets every editor shares, seeded with a few general-purpose gradients of our own.
std::map<QString, Gradient>& preset_table() {
    // Built on first use and handed out by reference, so what addPreset() writes lasts for the
    // rest of the run. The map's key order is also the order of presetNames() and of the context
    // menu.
    static std::map<QString, Gradient> table = [] {
        std::map<QString, Gradient> t;
        // The editor's constructor dereferences this preset without a test, so the entry has to
        // exist. addPreset() can replace it, but nothing removes entries.
        t[QStringLiteral("grey")] = {{{0.0, QColor(0, 0, 0)}, {1.0, QColor(255, 255, 255)}},
                                     QStringLiteral("rgb")};
        t[QStringLiteral("thermal")] = {{{0.0, QColor(0, 0, 0)},
                                         {0.3333, QColor(185, 0, 0)},
                                         {0.6666, QColor(255, 220, 0)},
                                         {1.0, QColor(255, 255, 255)}},
                                        QStringLiteral("rgb")};
        // The two ends look like the same red, but the second has a hue of about 359 degrees.
        // Blending the hue from 0 to there runs through the whole colour circle; identical ends
        // would give one flat colour.
        t[QStringLiteral("spectrum")] = {{{0.0, QColor(255, 0, 0)}, {1.0, QColor(255, 0, 4)}},
                                         QStringLiteral("hsv")};
        return t;
    }();
    return table;
}

// Blends one channel and rounds to the nearest whole number: mix(0, 255, 0.5) is 127.5 and gives
// 128.
int mix(int a, int b, double f) {
    return static_cast<int>(std::lround(a + (b - a) * f));
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::optional<Gradient> Gradient::from_ticks_value(const QVariant& ticks, const QString& mode,
                                                   QString* error) {
    // Stores the reason if the caller passed a string for it and yields nullopt, so each refusal
    // below is a single return.
    auto fail = [error](const QString& why) -> std::optional<Gradient> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!valid_mode(mode))
        return fail(QStringLiteral("unknown colour mode \"%1\"").arg(mode));
    const std::optional<QVariantList> entries = items_of(ticks);
    if (!entries)
        return fail(QStringLiteral("the ticks are not a list"));
    Gradient g;
    g.mode = mode;
    // Ticks keep the order of the input, and the number in an error message is the zero-based
    // index in that list.
    for (int i = 0; i < entries->size(); ++i) {
        const std::optional<QVariantList> pair = items_of(entries->at(i));
        if (!pair || pair->size() != 2)
            return fail(QStringLiteral("tick %1 is not a (position, colour) pair").arg(i));
        const std::optional<double> pos = number_of(pair->at(0));
        if (!pos || !(*pos >= 0.0 && *pos <= 1.0))
            return fail(QStringLiteral("tick %1 has no position between 0 and 1").arg(i));
        const std::optional<QColor> color = color_of(pair->at(1));
        if (!color)
            return fail(QStringLiteral("tick %1 has no (r, g, b[, a]) colour in 0..255").arg(i));
        g.ticks.push_back({*pos, *color});
    }
    // Tested after the loop, so a malformed tick is reported before a list that is too short.
    if (g.ticks.size() < 2)
        return fail(QStringLiteral("a gradient needs at least two ticks"));
    return g;
}

std::optional<Gradient> Gradient::from_map(const OptionMap& map, QString* error) {
    const QVariant mode = map.value(QStringLiteral("mode"));
    // Just an absent mode becomes "rgb"; one that is present but unknown still fails in
    // from_ticks_value(). An invalid ticks value is refused there too, as not being a list.
    const QString mode_text = mode.isValid() ? mode.toString() : QStringLiteral("rgb");
    return from_ticks_value(map.value(QStringLiteral("ticks")), mode_text, error);
}

QVariant Gradient::ticks_value() const {
    QVariantList out;
    for (const GradientTick& t : sorted_ticks()) {
        // Alpha is written even if the tick was read without one, so stored colours have four
        // channels.
        const QVariant color =
            values::group({values::whole(t.color.red()), values::whole(t.color.green()),
                           values::whole(t.color.blue()), values::whole(t.color.alpha())});
        out.push_back(values::group({values::real(t.position), color}));
    }
    return values::list(out);
}

QVector<GradientTick> Gradient::sorted_ticks() const {
    // Sorting happens on a copy because the editor addresses the entries of ticks by index.
    QVector<GradientTick> sorted = ticks;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const GradientTick& a, const GradientTick& b) { return a.position < b.position; });
    return sorted;
}

QColor Gradient::color_at(double x) const {
    return color_in(sorted_ticks(), mode, x);
}

// Expects the ticks already sorted by position. That lets lookup_table() sort once for the whole
// table instead of once for each colour.
QColor Gradient::color_in(const QVector<GradientTick>& sorted, const QString& mode, double x) {
    if (sorted.isEmpty())
        return QColor(0, 0, 0);
    if (x <= sorted.front().position)
        return sorted.front().color;
    if (x >= sorted.back().position)
        return sorted.back().color;
    // The returns above leave x strictly between the outer ticks, so there are at least two and
    // the search stops at the last one at the latest. Two inner ticks at the same position make a
    // hard edge: x exactly there gets the first one's colour, and anything above it blends from
    // the second's.
    int upper = 1;
    while (sorted.at(upper).position < x)
        ++upper;
    const GradientTick& a = sorted.at(upper - 1);
    const GradientTick& b = sorted.at(upper);
    const double width = b.position - a.position;
    const double f = width > 0.0 ? (x - a.position) / width : 1.0;
    if (mode == QLatin1String("hsv")) {
        float h1, s1, v1, a1, h2, s2, v2, a2;
        a.color.getHsvF(&h1, &s1, &v1, &a1);
        b.color.getHsvF(&h2, &s2, &v2, &a2);
        // A grey has no hue; borrow the other end's so the blend does not swing through red.
        if (h1 < 0)
            h1 = h2 < 0 ? 0 : h2;
        if (h2 < 0)
            h2 = h1;
        // Hue is blended as a plain number, not along the shorter way round the circle: going from
        // 0.9 to 0.1 passes through 0.5. The "spectrum" preset depends on this.
        auto lerp = [f](float p, float q) { return static_cast<float>(p + (q - p) * f); };
        return QColor::fromHsvF(lerp(h1, h2), lerp(s1, s2), lerp(v1, v2), lerp(a1, a2));
    }
    // In "thermal", x = 0.5 falls between 0.3333 and 0.6666, so f is about 0.5 and the result is
    // (220, 110, 0).
    return QColor(mix(a.color.red(), b.color.red(), f), mix(a.color.green(), b.color.green(), f),
                  mix(a.color.blue(), b.color.blue(), f), mix(a.color.alpha(), b.color.alpha(), f));
}

QVector<QRgb> Gradient::lookup_table(int points, bool alpha) const {
    QVector<QRgb> table;
    if (points <= 0)
        return table;
    table.reserve(points);
    const QVector<GradientTick> sorted = sorted_ticks();
    for (int i = 0; i < points; ++i) {
        // Dividing by points - 1 makes the samples hit both ends: of 256 entries, entry 0 is x = 0
        // and entry 255 is x = 1. A single point would divide by zero and takes x = 0 instead.
        const double x = points == 1 ? 0.0 : static_cast<double>(i) / (points - 1);
        const QColor c = color_in(sorted, mode, x);
        // qRgb() sets alpha to 255, so without the alpha option the entries are opaque whatever
        // the ticks hold.
        table.push_back(alpha ? c.rgba() : qRgb(c.red(), c.green(), c.blue()));
    }
    return table;
}

// ---------------------------------------------------------------------------------------------

GradientEditor::GradientEditor(QWidget* parent, const QString& orientation)
    : QWidget(parent), m_orientation(orientation), m_gradient(*preset(QStringLiteral("grey"))) {
    // Called although the member is already initialised, because it also replaces an unknown name
    // and sets the matching size policy.
    setOrientation(orientation);
    // Move events then arrive just while a button is held, which is all that dragging needs.
    setMouseTracking(false);
    m_picker = [](const QColor& current, QWidget* owner) -> std::optional<QColor> {
        // getColor() blocks until the dialog closes and returns an invalid colour on cancel, which
        // is passed on as nullopt.
        const QColor chosen = QColorDialog::getColor(current, owner, tr("Select Color"),
                                                     QColorDialog::ShowAlphaChannel);
        if (!chosen.isValid())
            return std::nullopt;
        return chosen;
    };
}

void GradientEditor::setOrientation(const QString& orientation) {
    const bool known =
        orientation == QLatin1String("bottom") || orientation == QLatin1String("top") ||
        orientation == QLatin1String("left") || orientation == QLatin1String("right");
    // An unknown name falls back to "bottom". The policy below fixes the size across the bar and
    // lets it grow along the bar; updateGeometry() then makes the parent layout ask for the new
    // size hint.
    m_orientation = known ? orientation : QStringLiteral("bottom");
    if (vertical())
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

bool GradientEditor::setGradient(const Gradient& gradient) {
    if (gradient.ticks.size() < 2 || !valid_mode(gradient.mode))
        return false;
    m_gradient = gradient;
    // The index belonged to the old tick list and may be out of range in the new one, so a drag in
    // progress is dropped.
    m_drag_tick = -1;
    changed_and_finished();
    return true;
}

bool GradientEditor::setColorMode(const QString& mode) {
    if (!valid_mode(mode))
        return false;
    // Setting the current mode again counts as success but emits no signals.
    if (mode == m_gradient.mode)
        return true;
    m_gradient.mode = mode;
    changed_and_finished();
    return true;
}

bool GradientEditor::addPreset(const QString& name, const Gradient& gradient) {
    // The same condition as in setGradient(), so a preset that was stored is not refused when it
    // is loaded.
    if (gradient.ticks.size() < 2 || !valid_mode(gradient.mode))
        return false;
    preset_table()[name] = gradient;
    return true;
}

bool GradientEditor::addPreset(const QString& name, const OptionMap& gradient) {
    const std::optional<Gradient> g = Gradient::from_map(gradient);
    return g && addPreset(name, *g);
}

std::optional<Gradient> GradientEditor::preset(const QString& name) {
    const auto& table = preset_table();
    const auto it = table.find(name);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

QStringList GradientEditor::presetNames() {
    QStringList names;
    for (const auto& entry : preset_table())
        names.push_back(entry.first);
    return names;
}

bool GradientEditor::loadPreset(const QString& name) {
    const std::optional<Gradient> g = preset(name);
    return g && setGradient(*g);
}

void GradientEditor::setColorPicker(ColorPicker picker) {
    m_picker = std::move(picker);
}

QSize GradientEditor::sizeHint() const {
    const int thickness = static_cast<int>(BAR_THICKNESS + TICK_DEPTH) + 1;
    return vertical() ? QSize(thickness, 200) : QSize(200, thickness);
}

QSize GradientEditor::minimumSizeHint() const {
    const int thickness = static_cast<int>(BAR_THICKNESS + TICK_DEPTH) + 1;
    return vertical() ? QSize(thickness, 40) : QSize(40, thickness);
}

bool GradientEditor::vertical() const {
    return m_orientation == QLatin1String("left") || m_orientation == QLatin1String("right");
}

double GradientEditor::axis_length() const {
    const double total = vertical() ? height() : width();
    // Kept at 1 or more because position_at() divides by it, even when the widget is smaller than
    // its two margins.
    return std::max(1.0, total - 2 * AXIS_MARGIN);
}

// The inverse of tick_point() along the axis. On a vertical bar y grows downwards while positions
// grow upwards, hence the subtraction from height(). With a width of 214 the axis is 200 long, so
// x = 57 gives (57 - 7) / 200 = 0.25. Points beyond the ends clamp to 0 or 1.
double GradientEditor::position_at(const QPointF& point) const {
    const double along =
        vertical() ? (height() - AXIS_MARGIN - point.y()) : (point.x() - AXIS_MARGIN);
    return std::clamp(along / axis_length(), 0.0, 1.0);
}

QPointF GradientEditor::tick_point(double position) const {
    const double along = position * axis_length();
    // The tip of the tick, on the edge of the bar.
    const QRectF bar = bar_rect();
    if (m_orientation == QLatin1String("left"))
        return {bar.left(), height() - AXIS_MARGIN - along};
    if (m_orientation == QLatin1String("right"))
        return {bar.right(), height() - AXIS_MARGIN - along};
    if (m_orientation == QLatin1String("top"))
        return {AXIS_MARGIN + along, bar.top()};
    return {AXIS_MARGIN + along, bar.bottom()};
}

// For "left" and "top" the bar is moved in by TICK_DEPTH to leave room for the ticks in front of
// it. Otherwise it starts at 0 and the ticks use the space behind it.
QRectF GradientEditor::bar_rect() const {
    if (m_orientation == QLatin1String("left"))
        return {TICK_DEPTH, AXIS_MARGIN, BAR_THICKNESS, axis_length()};
    if (m_orientation == QLatin1String("right"))
        return {0, AXIS_MARGIN, BAR_THICKNESS, axis_length()};
    if (m_orientation == QLatin1String("top"))
        return {AXIS_MARGIN, TICK_DEPTH, axis_length(), BAR_THICKNESS};
    return {AXIS_MARGIN, 0, axis_length(), BAR_THICKNESS};
}

int GradientEditor::tick_at(const QPointF& point) const {
    // A point on the bar itself hits no tick, so a left click there adds one even right next to
    // another.
    if (bar_rect().contains(point))
        return -1;
    int best = -1;
    double best_distance = TICK_GRAB + 1;
    for (int i = 0; i < m_gradient.ticks.size(); ++i) {
        const QPointF tip = tick_point(m_gradient.ticks.at(i).position);
        // Distance is measured along the axis alone. With tips at 50 and 58, a point at 55 is 5
        // and 3 away and takes the second; at equal distances the lower index wins.
        const double distance =
            vertical() ? std::abs(point.y() - tip.y()) : std::abs(point.x() - tip.x());
        if (distance <= TICK_GRAB && distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

void GradientEditor::changed_and_finished() {
    update();
    emit sigGradientChanged();
    emit sigGradientChangeFinished();
}

void GradientEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bar = bar_rect();

    const QVector<QRgb> table = m_gradient.lookup_table(256, true);
    // The 256 samples go into a strip one pixel thick, which drawImage() stretches over the bar.
    QImage strip(vertical() ? 1 : 256, vertical() ? 256 : 1, QImage::Format_ARGB32);
    for (int i = 0; i < 256; ++i) {
        if (vertical())
            strip.setPixel(0, 255 - i, table.at(i));
        else
            strip.setPixel(i, 0, table.at(i));
    }
    p.drawImage(bar, strip);
    p.setPen(QPen(QColor(128, 128, 128), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(bar);

    for (int i = 0; i < m_gradient.ticks.size(); ++i) {
        const GradientTick& t = m_gradient.ticks.at(i);
        const QPointF tip = tick_point(t.position);
        const double half = TICK_GRAB;
        // A triangle with its tip on the edge of the bar and its base TICK_DEPTH away from it.
        QPolygonF shape;
        if (m_orientation == QLatin1String("left"))
            shape << tip << QPointF(tip.x() - TICK_DEPTH, tip.y() - half)
                  << QPointF(tip.x() - TICK_DEPTH, tip.y() + half);
        else if (m_orientation == QLatin1String("right"))
            shape << tip << QPointF(tip.x() + TICK_DEPTH, tip.y() - half)
                  << QPointF(tip.x() + TICK_DEPTH, tip.y() + half);
        else if (m_orientation == QLatin1String("top"))
            shape << tip << QPointF(tip.x() - half, tip.y() - TICK_DEPTH)
                  << QPointF(tip.x() + half, tip.y() - TICK_DEPTH);
        else
            shape << tip << QPointF(tip.x() - half, tip.y() + TICK_DEPTH)
                  << QPointF(tip.x() + half, tip.y() + TICK_DEPTH);
        QColor fill = t.color;
        // Drawn opaque so that a tick with a transparent colour can still be seen; the stored
        // colour keeps its alpha.
        fill.setAlpha(255);
        p.setBrush(fill);
        p.setPen(QPen(i == m_drag_tick ? QColor(255, 255, 0) : QColor(200, 200, 200), 1));
        p.drawPolygon(shape);
    }
}

void GradientEditor::mousePressEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    const int hit = tick_at(pos);
    if (event->button() == Qt::LeftButton) {
        if (hit >= 0) {
            m_drag_tick = hit;
            // No signal yet, since a press alone changes nothing. The first move sets this flag,
            // and the release reads it.
            m_drag_moved = false;
            update();
        } else {
            const double x = position_at(pos);
            // The new tick takes the colour the gradient already has at that place, so adding it
            // barely alters the picture. It is appended, which leaves the indices of the other
            // ticks as they were.
            m_gradient.ticks.push_back({x, m_gradient.color_at(x)});
            changed_and_finished();
        }
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        if (hit >= 0) {
            // With two ticks left the click is accepted but removes nothing, which keeps the
            // minimum that setGradient() demands.
            if (m_gradient.ticks.size() > 2) {
                m_gradient.ticks.removeAt(hit);
                // Removing an entry shifts the indices after it, so a drag index can no longer be
                // relied on.
                m_drag_tick = -1;
                changed_and_finished();
            }
        } else {
            show_menu(event->globalPosition().toPoint());
        }
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void GradientEditor::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag_tick < 0 || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_gradient.ticks[m_drag_tick].position = position_at(event->position());
    m_drag_moved = true;
    update();
    emit sigGradientChanged();
    event->accept();
}

void GradientEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_drag_tick >= 0) {
        const bool moved = m_drag_moved;
        // The drag state is cleared before the signal goes out, so a slot that replaces the
        // gradient finds no drag in progress. A click on a tick without a move emits nothing.
        m_drag_tick = -1;
        m_drag_moved = false;
        update();
        if (moved)
            emit sigGradientChangeFinished();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void GradientEditor::mouseDoubleClickEvent(QMouseEvent* event) {
    const int hit = tick_at(event->position());
    if (event->button() != Qt::LeftButton || hit < 0) {
        // The base class passes a double-click on to mousePressEvent(), so away from the ticks it
        // acts as another press.
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Ends the drag that a press may have begun, so that mouse moves while the picker is open do
    // not shift the tick.
    m_drag_tick = -1;
    event->accept();
    if (!m_picker)
        return;
    const std::optional<QColor> chosen = m_picker(m_gradient.ticks.at(hit).color, this);
    // The dialog ran its own event loop; the tick list may only have grown meanwhile.
    if (chosen && chosen->isValid() && hit < m_gradient.ticks.size()) {
        m_gradient.ticks[hit].color = *chosen;
        changed_and_finished();
    }
}

void GradientEditor::show_menu(const QPoint& global_pos) {
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu cannot live on the stack; this attribute deletes it
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& name : presetNames())
        menu->addAction(name, this, [this, name] { loadPreset(name); });
    menu->addSeparator();
    // An action group is exclusive by default, so the two modes behave like radio buttons. Picking
    // the checked one again ends in setColorMode() without a signal.
    auto* modes = new QActionGroup(menu);
    const std::pair<const char*, const char*> entries[] = {{"rgb", "RGB"}, {"hsv", "HSV"}};
    for (const auto& [mode, text] : entries) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setCheckable(true);
        action->setChecked(m_gradient.mode == QLatin1String(mode));
        action->setActionGroup(modes);
        // Copied into the lambda by value, because it runs long after this loop has ended.
        const QString mode_text = QString::fromLatin1(mode);
        connect(action, &QAction::triggered, this, [this, mode_text] { setColorMode(mode_text); });
    }
    menu->popup(global_pos);
}

// ---------------------------------------------------------------------------------------------

PlotGradientWidget::PlotGradientWidget(QWidget* parent, const QString& orientation)
    : GradientEditor(parent, orientation) {}
