/*
 * Brings up a simulated analyzer with a controller and the set-up column on top, and supplies the
 * waits and synthetic input that tests drive them with. The constructor wires the controller's
 * signals into the log and the last-spectrum fields; attach then connects the device and has to
 * succeed before a case changes settings. The waits poll through QTest::qWaitFor, which runs the
 * event loop, so the signals that fill those fields arrive while a wait is in progress.
 */
#include "rig.h"
#include "support/sim_device.h"

#include "core/auto_mode.h"

#include <QApplication>

Scene quiet_scene() {
    Scene s;
    s.tones = {{2405e6, -30.0}};
    s.ripple_db = 0.0;
    return s;
}

namespace {

SimulatorOptions options(const QString& model) {
    SimulatorOptions o;
    o.model = model;
    o.scene = quiet_scene();
    return o;
}

} // namespace

Rig::Rig(const QString& model) : sim(options(model)) {
    QObject::connect(&c, &SpecAController::state_change,
                     [this](const SpecAStatePtr& s, const QStringList& k) { log.record(s, k); });
    QObject::connect(&c, &SpecAController::capture_receive,
                     [this](const SpecAStatePtr&, const QVector<double>& freq, const DataPacket*,
                            const QVector<double>& power, const UsableBins*, const QVariant&) {
                         ++captures;
                         last_freq = freq;
                         last_power = power;
                     });
    // Built after the log's connection, so the log sees each broadcast before the panels' nested
    // ones.
    column = new LeftControls(&c);
    column->show();
}

Rig::~Rig() {
    c.set_pause_capture_mode();
    // The column holds a pointer to c, a member that is destroyed only after this body, so the
    // column has to go first.
    delete column;
}

bool Rig::attach() {
    dev = connect_to_simulator(sim, WAIT_MS);
    if (!dev)
        return false;
    bool preset = false;
    // Disconnected on return: a later preset would write to this frame's gone variable.
    const QMetaObject::Connection seen =
        QObject::connect(&c, &SpecAController::preset_in_progress, [&] { preset = true; });
    // The listener is already connected, so a preset signalled from inside this call is caught
    // too.
    c.set_device(dev);
    const bool preset_done = QTest::qWaitFor([&] { return preset; }, WAIT_MS);
    QObject::disconnect(seen);
    if (!preset_done)
        return false;
    return QTest::qWaitFor([&] { return captures > 0; }, WAIT_MS);
}

// A timeout marks the running test as failed, but QVERIFY returns only from this function, so the
// caller carries on.
void Rig::set_window(double center, double span) {
    // Start and stop come from the same pair, so the four keys agree: 2405 MHz with a 100 MHz span
    // gives 2355 to 2455 MHz.
    c.apply_settings({{"center", center},
                      {"span", span},
                      {"fstart", center - span / 2},
                      {"fstop", center + span / 2}});
    c.apply_device_settings({{"freq", center}});
    // The automatic selection switches 45 and 50 ms after the broadcast.
    QVERIFY(wait_mode_settled());
}

bool Rig::wait_mode_settled() {
    const AutoMode* a = c.automode();
    return QTest::qWaitFor(
        [&] {
            const SpecAState& s = *c.state();
            // An empty automatic capture mode counts as settled, there being nothing to compare;
            // otherwise all three values have to match in the same poll.
            return a->auto_capture().isEmpty() ||
                   (s.capturemode() == a->auto_capture() && s.rfe_mode() == a->auto_rfemode() &&
                    s.get_decimation() == a->auto_decimation());
        },
        WAIT_MS);
}

bool Rig::wait_spectrum(double start, double stop, double tol) {
    return QTest::qWaitFor(
        [&] {
            return !last_freq.isEmpty() && std::abs(last_freq.first() - start) <= tol &&
                   std::abs(last_freq.last() - stop) <= tol;
        },
        WAIT_MS);
}

void type_value(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Enter);
}

void arrow(QAbstractSpinBox* box, Qt::Key key) {
    QTest::keyClick(box, key);
}

void wheel(QWidget* widget, int delta) {
    const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
    // The delta goes in as the vertical angle in eighths of a degree, 120 being one notch of a
    // common mouse.
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

void click_box(QAbstractButton* box) {
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

void choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
}

StdoutCapture::StdoutCapture() {
    // Text buffered before the capture goes to the real output first; the destructor's flush
    // likewise puts late text in the file before the descriptor is restored.
    std::fflush(stdout);
    if (m_file.open()) {
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    if (m_saved >= 0) {
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }
}

QString StdoutCapture::text() {
    std::fflush(stdout);
    // Opening the file a second time by name gives a separate read position, so reading does not
    // move the one that stdout writes at.
    QFile f(m_file.fileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}
