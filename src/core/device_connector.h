#pragma once
// DeviceConnector: the one way an analyzer gets attached. Connects to an address, checks that the
// analyzer identified itself, adds this program's entries to its property set, loads its
// flattening vectors, switches flattening on (through the controller, so the option store and
// settings files know it) and hands it to the controller. The main window, the demodulation
// hand-over, the I/Q path switch and the Reconnector all connect through it; a planned open that
// fails goes to the Reconnector while the "auto_reconnect" option is on. Owned by the controller.
// GUI thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class NRX;
class Reconnector;
class SpecAController;

class DeviceConnector : public QObject {
    Q_OBJECT
public:
    // How a planned open ended.
    enum class Outcome {
        Attached, // the analyzer is handed to the controller
        Retrying, // it failed; the Reconnector keeps trying (automatic reconnection is on)
        Failed,   // it failed and nobody retries
    };
    using Done = std::function<void(Outcome outcome, const QString& error)>;
    // One run of the sequence for the Reconnector: `before_hand_over` runs once the analyzer is
    // ready, right before the controller gets it; `done` gets the attached device or an error.
    using BeforeHandOver = std::function<void(const std::shared_ptr<NRX>& dut)>;
    using AttemptDone = std::function<void(const std::shared_ptr<NRX>& dut, const QString& error)>;

    explicit DeviceConnector(SpecAController* controller);
    ~DeviceConnector() override;

    // A connection the operator (or the program on the operator's behalf) asks for: stops any
    // automatic reconnection, pauses capturing and runs the sequence; an earlier open still under
    // way is abandoned (its done is never called). done runs on the GUI thread once, after the
    // link's own callback has returned.
    void open(const QString& address, Done done = {});
    // The sequence alone, without pausing or the failure rule (the Reconnector's attempts).
    // Returns nothing; a newer open() or attempt() abandons this one.
    void attempt(const QString& address, BeforeHandOver before_hand_over, AttemptDone done);
    // Abandons the sequence under way; its callbacks never run.
    void cancel();
    // Pauses capturing and disconnects the device, stopping automatic reconnection (before
    // another program takes the analyzer).
    void close();

    // The sequence is under way (a loss reported meanwhile is the old link being replaced).
    bool opening() const { return m_opening; }
    // The device object of the latest sequence (null before the first).
    std::shared_ptr<NRX> device() const { return m_device; }
    // The address of the last sequence that attached its analyzer.
    QString address() const { return m_address; }
    Reconnector* reconnector() const { return m_reconnector; }

signals:
    // A sequence attached `dut` at `address` (planned or automatic).
    void attached(const std::shared_ptr<NRX>& dut, const QString& address);
    // A planned open failed and nobody retries: the operator must be told.
    void failed(const QString& address, const QString& error);
    // A planned open failed and the Reconnector took over.
    void retrying(const QString& address, const QString& error);

private:
    void run(const QString& address, BeforeHandOver before_hand_over, AttemptDone done);

    SpecAController* m_controller;
    Reconnector* m_reconnector = nullptr;
    std::shared_ptr<NRX> m_device;
    QString m_address;
    bool m_opening = false;
    // Bumped by every run and by cancel(), so callbacks of an abandoned run do nothing.
    quint64 m_generation = 0;
};
