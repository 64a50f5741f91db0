// The real window against an analyzer that starts misbehaving while it captures: the window
// reports the fault clearly, its event loop keeps running throughout, memory stays bounded, and
// where the link survives, capturing resumes once the analyzer behaves again.

#include "support/test_registry.h"
#include "window/recording_dialogs.h"

#include "core/console.h"
#include "core/controller.h"
#include "simulator.h"
#include "window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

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

} // namespace

class TestHostileWindow : public QObject {
    Q_OBJECT

    RecordingDialogs dialogs;
    QStringList notices;

    // A window that closed has told the application to quit, which every later event loop would
    // obey at once; running the application's loop once clears that.
    static void clear_quit_request() {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

private slots:
    void init() {
        dialogs = RecordingDialogs();
        notices.clear();
        console::set_sink([this](const QString& line) { notices << line; });
    }
    void cleanup() { console::set_sink({}); }

    void misbehaving_analyzer_data() {
        QTest::addColumn<QString>("misbehaviour");
        QTest::addColumn<bool>("link_survives");
        QTest::newRow("stalls mid-reply") << "stall-mid-reply" << true;
        QTest::newRow("endless line") << "endless-line" << false;
        QTest::newRow("size field below the header") << "size-too-small" << false;
        QTest::newRow("size field huge") << "size-huge" << false;
        QTest::newRow("flood") << "flood" << true;
        QTest::newRow("closes mid-packet") << "close-mid-packet" << false;
        QTest::newRow("stale packets after a retune") << "stale-after-retune" << true;
        QTest::newRow("skips packet counts") << "skip-counts" << true;
        QTest::newRow("WAIT to every sweep step") << "wait-forever" << true;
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
            MainWindow window(sim.address(), QString(), false, false, qApp, nullptr);
            window.set_dialogs(&dialogs);
            QSignalSpy finished(&window, &MainWindow::connection_finished);
            QVERIFY(finished.wait(20000));
            QVERIFY(finished.first().first().toBool());
            SpecAController* controller = window.controller();
            // A lost link is to be reported to the operator here, not retried in the background.
            controller->apply_options({{"auto_reconnect", false}});
            QSignalSpy captures(controller, &SpecAController::capture_receive);
            QVERIFY(captures.wait(20000));

            const qint64 resident_before = own_resident_kb();
            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            ticker.start(20);
            QElapsedTimer misbehaving;
            misbehaving.start();
            notices.clear();
            sim.set_misbehaviour(m);
            // The library's time-out is 3 s; the report comes well within this wait.
            auto reported = [&] {
                return link_survives ? !notices.filter("FAILED").isEmpty()
                                     : !dialogs.warnings.filter("Lost the connection").isEmpty();
            };
            QVERIFY2(QTest::qWaitFor(reported, 30000),
                     qPrintable(notices.join('\n') + dialogs.warnings.join('\n')));
            // The window's loop kept running while the analyzer misbehaved (a report that took
            // a while came with timer ticks on the way) and runs on after the report.
            const int ticks_at_report = ticks;
            if (misbehaving.elapsed() > 500)
                QVERIFY2(ticks_at_report >= 1,
                         qPrintable(QString("no timer tick in %1 ms").arg(misbehaving.elapsed())));
            QVERIFY(QTest::qWaitFor([&] { return ticks >= ticks_at_report + 10; }, 10000));
            QVERIFY2(own_resident_kb() - resident_before < 300 * 1024,
                     qPrintable(QString("grew by %1 kB").arg(own_resident_kb() - resident_before)));
            if (link_survives) {
                QVERIFY(dialogs.warnings.isEmpty());
                sim.set_misbehaviour(Misbehaviour::None);
                captures.clear();
                QVERIFY2(QTest::qWaitFor([&] { return captures.count() >= 2; }, 30000),
                         "capturing did not resume");
            }
            window.close();
        }
        clear_quit_request();
    }
};
REGISTER_TEST(TestHostileWindow);

#include "test_hostile_window.moc"
