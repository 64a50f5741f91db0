#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

class QApplication;

namespace demod {

// Carries the window's one notification, so a caller can hold it apart from the window.
class DemodSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Emitted once, when the demodulator window closes.
    void closing();
};

// The demodulator window. It shows itself on construction, connects to the analyzer at
// `address` on its own and gives the analyzer up when it closes.
class UI : public QWidget {
    Q_OBJECT
public:
    UI(QApplication* app, const QString& address, double center_hz, double attenuation_db,
       const QString& rf_gain, double fshift_hz, const QString& pll_reference,
       const QString& recordings_folder, const QString& settings_folder);
    ~UI() override;

    DemodSignals* getsignals() const { return signals_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    DemodSignals* signals_;
    bool closed_ = false;
};

} // namespace demod
