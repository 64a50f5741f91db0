#pragma once
// Reconnector: brings a lost analyzer back without an operator. After a lost link it tries the
// same address again with a growing wait (1 s, 2 s, 4 s ... at most 30 s), and once the analyzer
// answers it attaches it through the controller like any connection and then puts back what was
// in force: the state, every option store (trace modes, markers), the capture mode, and a
// recording that was running, which continues in a new file named with " (cont.)". Losses and
// recoveries are logged with their times. Its attempts run the DeviceConnector's sequence; the
// window starts it on an unplanned loss, the connector on a planned open that failed, and the
// connector stops it before any planned connect or disconnect. GUI thread only.

#include "core/controller.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class DeviceConnector;
class NRX;
class QTimer;

class Reconnector : public QObject {
    Q_OBJECT
public:
    // The state entry that tells the save panel how many seconds a continued recording's earlier
    // files hold (set for the continuation's start only).
    static constexpr const char* RECORDED = "save_recorded";
    // The general option that switches automatic reconnection; on when the store lacks it.
    static constexpr const char* OPTION = "auto_reconnect";
    // Waits between attempts, ms.
    static constexpr int FIRST_WAIT_MS = 1000;
    static constexpr int LONGEST_WAIT_MS = 30000;

    // Made by the connector it attempts through (its parent).
    Reconnector(SpecAController* controller, DeviceConnector* connector);
    ~Reconnector() override;

    // Whether the option asks for automatic reconnection.
    bool enabled() const;
    // Begins retrying `address` after the attached analyzer was lost (`error` says how). Closes a
    // running recording at once so its file is complete whatever happens next, and remembers it
    // to continue. Does nothing while already retrying.
    void start(const QString& address, const QString& error);
    // Gives up retrying (a planned connect or disconnect takes over). A recording that was to be
    // continued stays ended.
    void stop();
    // Retrying, connecting or restoring.
    bool active() const { return m_phase != Phase::Idle; }
    // Attempts made since the loss.
    int attempts() const { return m_attempts; }
    QDateTime lost_at() const { return m_lost_at; }
    // The address being retried.
    QString address() const { return m_address; }

    // The wait before attempt `n` (0 for the first), ms: doubling from FIRST_WAIT_MS, capped.
    static int wait_ms(int n);
    // The file a recording continues in: the name with " (cont.)" before its extension, or
    // " (cont. 2)", " (cont. 3)" ... when that file exists; a continuation of a continuation counts
    // on from its own number rather than growing the name.
    static QString continuation_name(const QString& filename);

signals:
    // The next attempt comes in `wait_ms`; `attempt` counts from 1.
    void waiting(int wait_ms, int attempt);
    // The analyzer answered and was handed to the controller (the new device object).
    void reconnected(const std::shared_ptr<NRX>& dut);
    // Everything in force before the loss is back; capturing continues if it ran before.
    // recording: the continuation file, empty when none was continued.
    void restored(const QString& recording);

private:
    enum class Phase { Idle, Waiting, Connecting, Restoring };

    void schedule_attempt();
    void attempt();
    void attempt_failed(const QString& error);
    void hand_over(const std::shared_ptr<NRX>& dut);
    void device_changed(NRX* dut);
    void restore();
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    SpecAController::Configuration snapshot() const;

    SpecAController* m_controller;
    DeviceConnector* m_connector;
    QTimer* m_timer;
    Phase m_phase = Phase::Idle;
    // Bumped by stop() and every attempt, so late callbacks of an abandoned attempt do nothing.
    quint64 m_generation = 0;
    QString m_address;
    QDateTime m_lost_at;
    int m_attempts = 0;
    std::shared_ptr<NRX> m_candidate;
    SpecAController::Configuration m_config;
    // m_config holds what was in force before the loss (taken at the first hand-over).
    bool m_have_config = false;
    // An analyzer was attached when the trouble began, so there is a configuration to put back
    // (a first connection that failed has none: the analyzer then starts from its preset).
    bool m_restore = true;
    bool m_continuous = true;
    QString m_recording;
    QString m_recording_comment;
    // When the running recording began (less what earlier files of it hold), and at the loss:
    // whether it had a time limit and how much it had recorded.
    QDateTime m_recording_since;
    bool m_time_limited = false;
    qint64 m_recorded_ms = 0;
};
