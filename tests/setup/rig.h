#pragma once
// The set-up column against a live analyzer: a simulator on a free loopback port, the device
// library connected to it, a controller, and the column built on the controller as the main panel
// builds it. Also a log of state broadcasts, user-style input helpers and a capture of the device
// library's console refusals.

#include "core/controller.h"
#include "simulator.h"
#include "support/timers.h"
#include "widgets/widgets.h"
#include "window/left_controls.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QTemporaryFile>
#include <QTest>
#include <QWheelEvent>

#include <cstdio>
#include <memory>
#include <unistd.h>

constexpr int WAIT_MS = 15000;
// Panel edits and mode switches land within a few hundred ms; the margin is for a loaded machine.
constexpr int WAIT_SWITCH = 5000;

// Every state broadcast: its change list and the values of the window at that moment.
struct StateLog {
    struct Entry {
        QStringList changed;
        double center, span, fstart, fstop;
    };
    QList<Entry> entries;

    void record(const SpecAStatePtr& s, const QStringList& changed) {
        entries.append({changed, s->center(), s->span(), s->fstart(), s->fstop()});
    }
    // Broadcasts naming `key`.
    int count(const QString& key) const {
        int n = 0;
        for (const Entry& e : entries)
            n += e.changed.contains(key) ? 1 : 0;
        return n;
    }
};

Scene quiet_scene();

class Rig {
public:
    explicit Rig(const QString& model = "Q7300X");
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Connects, loads flattening and attaches as the main window does; true once the preset has
    // run and the first spectrum has arrived.
    bool attach();

    // Puts the window where a case starts (as the controller's own callers do) and waits until
    // the state holds the capture mode, front-end mode and decimation the automatic selection
    // picked for it.
    void set_window(double center, double span);
    // True once the state holds the automatic selection's last decision.
    bool wait_mode_settled();
    // True once a spectrum covering [start, stop] (within tol Hz at each end) has arrived.
    bool wait_spectrum(double start, double stop, double tol);
    // True once the simulator holds what pred checks (settings reach it with the next capture).
    template <class Pred> bool wait_sim(Pred pred) {
        return QTest::qWaitFor([&] { return pred(sim.settings()); }, WAIT_MS);
    }

    template <class T> T* find(const QString& name) const { return column->findChild<T*>(name); }

    NrxSimulator sim;
    std::shared_ptr<NRX> dev;
    SpecAController c{nullptr, nullptr};
    LeftControls* column = nullptr;
    StateLog log;
    int captures = 0;
    QVector<double> last_freq;
    QVector<double> last_power;
};

// User input: replace the field's text and press Enter; one arrow key; one wheel notch.
void type_value(QAbstractSpinBox* box, const QString& text);
void arrow(QAbstractSpinBox* box, Qt::Key key);
void wheel(QWidget* widget, int delta);
// Clicks a check box on its indicator (a wide box does not react to clicks beside its text).
void click_box(QAbstractButton* box);
// Picks an entry by its text with the keyboard-free route a mouse choice takes.
void choose(QComboBox* box, const QString& text);

// Collects what the process writes to standard output while alive (the device library prints
// its refusals there).
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    QString text();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
