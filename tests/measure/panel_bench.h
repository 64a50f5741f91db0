#pragma once
// A controller with a bare analyzer of the given model attached (properties, no network), for
// the panel rules; plus user-style input helpers.

#include "core/auto_mode.h"
#include "core/controller.h"
#include "device/nrx.h"
#include "device/properties.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QTest>

#include <memory>

struct PanelBench {
    explicit PanelBench(const DeviceProperties& props = Q7300XProperties()) {
        dev = std::make_shared<NRX>(props, QStringLiteral("Solvane,Q7300X,700123,1.2.0"));
    }
    ~PanelBench() { c.set_pause_capture_mode(); }

    // Attaches the bare analyzer; true once the attachment's preset has run.
    bool attach() {
        bool preset = false;
        QObject::connect(&c, &SpecAController::preset_in_progress, &c, [&] { preset = true; });
        c.set_device(dev);
        const bool done = QTest::qWaitFor([&] { return preset; }, 5000);
        c.set_pause_capture_mode();
        // The panels' rules are checked on windows and modes the cases set themselves.
        c.automode()->disable();
        return done;
    }

    // A block-capture window in the "SH" mode through the digitizer, as the mode chooser would
    // leave it.
    void block_window(double center, double span) {
        c.apply_settings({{"center", center},
                          {"span", span},
                          {"fstart", center - span / 2},
                          {"fstop", center + span / 2},
                          {"capturemode", QStringLiteral("Capture")}});
    }

    std::shared_ptr<NRX> dev;
    SpecAController c{nullptr, nullptr};
};

// Replaces the field's text and presses Enter, as a user would.
inline void type_value(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Enter);
}

// Picks an entry of a combo box by its text as a mouse choice does.
inline bool choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    return true;
}

inline QStringList entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}
