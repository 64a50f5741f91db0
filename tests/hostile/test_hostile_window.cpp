// The real window against an analyzer that misbehaves: the window reports the fault clearly, its
// event loop keeps running throughout, memory stays bounded, and capturing resumes once a
// well-behaved analyzer is back (on the same link where it survives, after a reconnect where it
// was lost).

#include "support/fake_dialogs.h"
#include "support/test_registry.h"

#include "core/console.h"
#include "core/controller.h"
#include "core/reconnector.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "simulator.h"
#include "tools/discovery_widget.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

qint64 own_resident_kb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Watches the window's side while the analyzer misbehaves: a timer that must keep ticking (the
// event loop runs) and the resident size (it must stay bounded).
class LoopWatch {
public:
    LoopWatch() : m_resident_before(own_resident_kb()) {
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { ++m_ticks; });
        m_ticker.start(20);
        m_elapsed.start();
    }
    // The loop ran while the report was awaited (a report that took a while came with ticks on
    // the way) and runs on afterwards; memory grew by less than limit_kb.
    QString fault(qint64 limit_kb = 300 * 1024) const {
        const int ticks_at_report = m_ticks;
        if (m_elapsed.elapsed() > 500 && ticks_at_report < 1)
            return QString("no timer tick in %1 ms").arg(m_elapsed.elapsed());
        if (!QTest::qWaitFor([&] { return m_ticks >= ticks_at_report + 10; }, 10000))
            return "the event loop stopped after the report";
        const qint64 grown = own_resident_kb() - m_resident_before;
        if (grown >= limit_kb)
            return QString("grew by %1 kB").arg(grown);
        return QString();
    }

private:
    qint64 m_resident_before;
    int m_ticks = 0;
    QTimer m_ticker;
    QElapsedTimer m_elapsed;
};

#define VERIFY_LOOP(watch)                                                                         \
    do {                                                                                           \
        const QString why = (watch).fault();                                                       \
        QVERIFY2(why.isEmpty(), qPrintable(why));                                                  \
    } while (false)

// Highest value of `power` between lo and hi Hz.
double peak_between(const QVector<double>& freq, const QVector<double>& power, double lo,
                    double hi) {
    double best = -INFINITY;
    for (int i = 0; i < freq.size() && i < power.size(); ++i)
        if (freq[i] >= lo && freq[i] <= hi)
            best = std::max(best, power[i]);
    return best;
}

} // namespace

class TestHostileWindow : public QObject {
    Q_OBJECT

    FakeDialogs dialogs;
    QStringList notices;
    QByteArray saved_targets;
    bool had_targets = false;

    // A window that closed has told the application to quit, which every later event loop would
    // obey at once; running the application's loop once clears that.
    static void clear_quit_request() {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // A window connected to `address`, with automatic reconnection switched as asked, capturing.
    // Null (after a failed check) when it did not get there.
    std::unique_ptr<MainWindow> capturing_window(const QString& address, bool auto_reconnect) {
        auto window = std::make_unique<MainWindow>(address, QString(), false, false, qApp, nullptr);
        window->set_dialogs(&dialogs);
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        if (!finished.wait(20000) || !finished.first().first().toBool()) {
            qWarning() << "no connection:" << dialogs.warnings;
            return nullptr;
        }
        window->controller()->apply_options({{"auto_reconnect", auto_reconnect}});
        QSignalSpy captures(window->controller(), &SpecAController::capture_receive);
        if (!captures.wait(20000)) {
            qWarning() << "no capture after connecting";
            return nullptr;
        }
        return window;
    }

    // Device > Connect to the analyzer again (as the operator does after a lost link): the
    // connection is handed over and captures arrive.
    static bool reconnects(MainWindow& window, const QString& address) {
        QSignalSpy finished(&window, &MainWindow::connection_finished);
        window.open_device(address, true);
        if (!finished.wait(20000) || !finished.first().first().toBool())
            return false;
        QSignalSpy captures(window.controller(), &SpecAController::capture_receive);
        return QTest::qWaitFor([&] { return captures.count() >= 2; }, 30000);
    }

private slots:
    void initTestCase() {
        had_targets = qEnvironmentVariableIsSet("NRX_DISCOVERY_TARGETS");
        saved_targets = qgetenv("NRX_DISCOVERY_TARGETS");
    }
    void init() {
        dialogs = FakeDialogs();
        notices.clear();
        console::set_sink([this](const QString& line) { notices << line; });
    }
    void cleanup() {
        console::set_sink({});
        if (had_targets)
            qputenv("NRX_DISCOVERY_TARGETS", saved_targets);
        else
            qunsetenv("NRX_DISCOVERY_TARGETS");
    }

    void misbehaving_analyzer_data() {
        QTest::addColumn<QString>("misbehaviour");
        QTest::addColumn<bool>("link_survives");
        QTest::newRow("stalls mid-reply") << "stall-mid-reply" << true;
        QTest::newRow("endless line") << "endless-line" << false;
        QTest::newRow("size field below the header") << "size-too-small" << false;
        QTest::newRow("size field beyond the data") << "size-too-large" << false;
        QTest::newRow("size field huge") << "size-huge" << false;
        QTest::newRow("flood") << "flood" << true;
        QTest::newRow("closes mid-packet") << "close-mid-packet" << false;
        QTest::newRow("replies late") << "reply-late" << true;
        QTest::newRow("stale packets after a retune") << "stale-after-retune" << true;
        QTest::newRow("skips packet counts") << "skip-counts" << true;
        QTest::newRow("WAIT to every sweep step") << "wait-forever" << true;
        QTest::newRow("restarts mid-capture") << "restart-mid-capture" << false;
    }
    void misbehaving_analyzer() {
        QFETCH(QString, misbehaviour);
        QFETCH(bool, link_survives);
        Misbehaviour m = Misbehaviour::None;
        QVERIFY(misbehaviour_from_name(misbehaviour, &m));
        NrxSimulator sim{SimulatorOptions()};
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        {
            // A lost link is to be reported to the operator here, not retried in the background.
            std::unique_ptr<MainWindow> window = capturing_window(sim.address(), false);
            QVERIFY(window);
            QSignalSpy captures(window->controller(), &SpecAController::capture_receive);

            LoopWatch watch;
            notices.clear();
            sim.set_misbehaviour(m);
            // The library's time-out is 3 s; the report comes well within this wait.
            auto reported = [&] {
                return link_survives ? !notices.filter("FAILED").isEmpty()
                                     : !dialogs.warnings.filter("Lost the connection").isEmpty();
            };
            QVERIFY2(QTest::qWaitFor(reported, 30000),
                     qPrintable(notices.join('\n') + dialogs.warnings.join('\n')));
            VERIFY_LOOP(watch);
            sim.set_misbehaviour(Misbehaviour::None);
            if (link_survives) {
                QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.join('\n')));
                // The blank plot is not left without a word: the foot line names the failure.
                QVERIFY2(window->link_status().startsWith("Capture failed at "),
                         qPrintable(window->link_status()));
                captures.clear();
                QVERIFY2(QTest::qWaitFor([&] { return captures.count() >= 2; }, 30000),
                         "capturing did not resume");
                QVERIFY2(window->link_status().startsWith("Capturing again since "),
                         qPrintable(window->link_status()));
            } else {
                QCOMPARE(dialogs.warnings.size(), 1);
                QVERIFY2(reconnects(*window, sim.address()), "capturing did not resume");
            }
            window->close();
        }
        clear_quit_request();
    }

    // An analyzer that closes every connection at once: the window that starts with it says it
    // cannot open the device and ends the run; a window that lost its analyzer keeps retrying it
    // while it refuses, and captures again once it takes connections.
    void refusing_analyzer() {
        NrxSimulator sim{SimulatorOptions()};
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        sim.set_misbehaviour(Misbehaviour::RefuseConnections);
        {
            LoopWatch watch;
            MainWindow window(sim.address(), QString(), false, false, qApp, nullptr);
            window.set_dialogs(&dialogs);
            // The operator who wants to hear of it at once (no automatic retries).
            window.controller()->apply_options({{"auto_reconnect", false}});
            QSignalSpy finished(&window, &MainWindow::connection_finished);
            // Refused at once; the 3 s time-out is the longest the window may take to notice.
            QVERIFY(finished.wait(20000));
            QCOMPARE(finished.first().first().toBool(), false);
            QCOMPARE(dialogs.warnings.size(), 1);
            QVERIFY2(dialogs.warnings.first().startsWith(
                         QString("Warning|Cannot open device at %1: ").arg(sim.address())),
                     qPrintable(dialogs.warnings.first()));
            QVERIFY(window.was_closed());
            QCOMPARE(window.exit_status(), 1);
            VERIFY_LOOP(watch);
        }
        clear_quit_request();

        dialogs = FakeDialogs();
        sim.set_misbehaviour(Misbehaviour::None);
        {
            std::unique_ptr<MainWindow> window = capturing_window(sim.address(), true);
            QVERIFY(window);
            Reconnector* reconnector = window->reconnector();
            // The analyzer goes away, and refuses whoever comes back, from the moment of the loss.
            QObject::connect(window->controller(), &SpecAController::device_lost, &sim,
                             [&sim] { sim.set_misbehaviour(Misbehaviour::RefuseConnections); });
            LoopWatch watch;
            sim.set_misbehaviour(Misbehaviour::CloseMidPacket);
            // Attempts come 1 s and then 2 s after the loss.
            QVERIFY2(QTest::qWaitFor([&] { return reconnector->attempts() >= 2; }, 30000),
                     qPrintable(window->link_status()));
            QVERIFY2(window->link_status().contains("Reconnecting"),
                     qPrintable(window->link_status()));
            QVERIFY(reconnector->active());
            QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.join('\n')));
            VERIFY_LOOP(watch);

            sim.set_misbehaviour(Misbehaviour::None);
            QSignalSpy captures(window->controller(), &SpecAController::capture_receive);
            // The next attempt comes at most 4 s later.
            QVERIFY2(QTest::qWaitFor([&] { return captures.count() >= 2; }, 30000),
                     qPrintable(window->link_status()));
            QVERIFY2(window->link_status().startsWith("Reconnected"),
                     qPrintable(window->link_status()));
            window->close();
        }
        clear_quit_request();
    }

    // An analyzer that sends one byte per turn of its loop is slow but right: spectra keep
    // arriving, and they show the scene's tone where it is.
    void byte_at_a_time() {
        NrxSimulator sim{SimulatorOptions()};
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        {
            std::unique_ptr<MainWindow> window = capturing_window(sim.address(), false);
            QVERIFY(window);
            SpecAController* controller = window->controller();
            // A narrow span on the scene's 915 MHz tone at a wide resolution keeps each block
            // small enough to come a byte at a time within the time-out.
            const double centre = 915e6, span = 20e6;
            controller->apply_settings({{"center", centre},
                                        {"span", span},
                                        {"fstart", centre - span / 2},
                                        {"fstop", centre + span / 2},
                                        {"rbw", 1e6}});
            QSignalSpy captures(controller, &SpecAController::capture_receive);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return !captures.isEmpty() &&
                           captures.last().first().value<SpecAStatePtr>()->center() == centre;
                },
                20000));

            LoopWatch watch;
            notices.clear();
            sim.set_misbehaviour(Misbehaviour::ByteAtATime);
            captures.clear();
            // An event loop of our own rather than a polling wait, which sleeps between its
            // turns: the analyzer in this thread sends a byte per turn. The time-out is 3 s
            // without a byte of progress; three spectra come well within this bound.
            QEventLoop loop;
            QObject::connect(controller, &SpecAController::capture_receive, &loop, [&] {
                if (captures.count() >= 3)
                    loop.quit();
            });
            QTimer::singleShot(90000, &loop, &QEventLoop::quit);
            QElapsedTimer slow;
            slow.start();
            loop.exec();
            QVERIFY2(captures.count() >= 3, qPrintable(notices.join('\n')));
            qInfo() << "three spectra a byte at a time took" << slow.elapsed() << "ms";
            QVERIFY2(notices.filter("FAILED").isEmpty(), qPrintable(notices.join('\n')));
            QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.join('\n')));
            VERIFY_LOOP(watch);

            Trace* live = window->main_panel()->plot()->traces().at(0);
            const QVector<double> freq = live->freq_range();
            const QVector<double> power = live->data();
            QVERIFY(freq.size() > 2);
            QCOMPARE(freq.size(), power.size());
            const double bin = freq[1] - freq[0];
            const double peak = peak_between(freq, power, centre - 2 * bin, centre + 2 * bin);
            QVERIFY2(std::abs(peak - -50.0) < 4.0,
                     qPrintable(QString("the 915 MHz tone read %1 dBm").arg(peak)));
            window->close();
        }
        clear_quit_request();
    }

    // Junk and oversized discovery answers never make a row of the window's device list: it
    // stays empty, or shows only the well-formed analyzer beside them, which then connects.
    void misbehaving_discovery_data() {
        QTest::addColumn<QString>("misbehaviour");
        QTest::newRow("discovery answered with junk") << "discovery-junk";
        QTest::newRow("discovery answered oversized") << "discovery-oversized";
    }
    void misbehaving_discovery() {
        QFETCH(QString, misbehaviour);
        SimulatorOptions hostile_options;
        QVERIFY(misbehaviour_from_name(misbehaviour, &hostile_options.misbehaviour));
        hostile_options.serial = "SIMHOSTILE";
        NrxSimulator hostile(hostile_options);
        SimulatorOptions good_options;
        good_options.serial = "SIMGOOD01";
        NrxSimulator good(good_options);
        QString error;
        QVERIFY2(hostile.start(&error), qPrintable(error));
        QVERIFY2(good.start(&error), qPrintable(error));
        const QString hostile_target = QString("127.0.0.1:%1").arg(hostile.discovery_port());
        const QString both_targets =
            hostile_target + QString(",127.0.0.1:%1").arg(good.discovery_port());
        qputenv("NRX_DISCOVERY_TARGETS", hostile_target.toLatin1());
        {
            LoopWatch watch;
            // Without an address the window opens its device list first.
            MainWindow window(QString(), QString(), false, false, qApp, nullptr);
            window.set_dialogs(&dialogs);
            QVERIFY(QTest::qWaitFor([&] { return window.discovery_widget() != nullptr; }, 10000));
            DiscoveryWidget* discovery = window.discovery_widget();
            auto* list = discovery->findChild<QListWidget*>("device_list");
            QVERIFY(list);
            // A discovery waits 1 s for answers.
            QVERIFY(QTest::qWaitFor([&] { return !discovery->is_discovering(); }, 10000));
            QCOMPARE(list->count(), 0);
            VERIFY_LOOP(watch);

            qputenv("NRX_DISCOVERY_TARGETS", both_targets.toLatin1());
            QSignalSpy finished(discovery, &DiscoveryWidget::discovery_finished);
            discovery->refresh();
            QVERIFY(finished.wait(10000));
            QCOMPARE(list->count(), 1);
            QVERIFY2(list->item(0)->text().contains("SIMGOOD01") &&
                         list->item(0)->text().endsWith(good.address()),
                     qPrintable(list->item(0)->text()));

            QSignalSpy connected(&window, &MainWindow::connection_finished);
            list->setCurrentRow(0);
            discovery->connect_device();
            QVERIFY(connected.wait(20000));
            QVERIFY(connected.first().first().toBool());
            QCOMPARE(window.device_address(), good.address());
            QSignalSpy captures(window.controller(), &SpecAController::capture_receive);
            QVERIFY(QTest::qWaitFor([&] { return captures.count() >= 2; }, 20000));
            QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.join('\n')));
            window.close();
        }
        clear_quit_request();
    }
};
REGISTER_TEST(TestHostileWindow);

#include "test_hostile_window.moc"
