// The device dialog: rows from real discovery answers (simulated analyzers on loopback), their
// order and format, selection, and every way of connecting and cancelling.

#include "support/test_registry.h"
#include "tools/discovery_widget.h"

#include "simulator.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// One invocation of the dialog's callback. A frame close is expected as a null address with
// connect false.
struct Call {
    QString address;
    bool connect;
};

} // namespace

// Runs the dialog against simulators that initTestCase starts once and all slots share. Each slot
// opens its own dialog and collects the callback's invocations in its own list. The simulators are
// started out of sorted order, so list rows 0, 1 and 2 correspond to sims[1], sims[2] and sims[0];
// the address checks below rely on that mapping.
class TestDiscovery : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<NrxSimulator>> sims;
    // Value of NRX_DISCOVERY_TARGETS before the tests, put back by cleanupTestCase.
    QByteArray saved_targets;

    void add_sim(const QString& model, const QString& serial) {
        SimulatorOptions options;
        options.model = model;
        options.serial = serial;
        auto sim = std::make_unique<NrxSimulator>(options);
        QString error;
        // A failed start returns from this helper before push_back and marks initTestCase as
        // failed, in which case Qt Test skips the test slots.
        QVERIFY2(sim->start(&error), qPrintable(error));
        sims.push_back(std::move(sim));
    }

    // Builds a comma-separated host:port list from the discovery ports. These are not the ports
    // shown in the rows, which are the control ports.
    void point_discovery_at_sims() {
        QStringList targets;
        for (const auto& sim : sims) {
            targets << QStringLiteral("127.0.0.1:%1").arg(sim->discovery_port());
        }
        qputenv("NRX_DISCOVERY_TARGETS", targets.join(',').toUtf8());
    }

    // A shown dialog whose first discovery has finished; calls land in `calls`.
    DiscoveryWidget* open_dialog(QList<Call>& calls) {
        // The callback keeps a reference to calls, so the list must outlive its use. Callers hold
        // the dialog in a QPointer, because closing is expected to destroy it.
        auto* dialog = new DiscoveryWidget(
            [&calls](const QString& address, bool connect) {
                calls.append({address, connect});
            },
            "Open Device");
        // The spy must be connected before the signal is sent, hence before show(); wait() then
        // runs the event loop for up to 5 seconds.
        QSignalSpy finished(dialog, &DiscoveryWidget::discovery_finished);
        dialog->show();
        if (!finished.wait(5000)) {
            // QVERIFY expands to a plain return, which does not fit a function with a result, so a
            // timeout only warns and the callers' own checks have to catch it.
            qWarning("discovery did not finish");
        }
        return dialog;
    }

private slots:
    void initTestCase() {
        saved_targets = qgetenv("NRX_DISCOVERY_TARGETS");
        add_sim("Q7300X", "SIM00200");
        add_sim("Q7100X", "SIM00300");
        add_sim("Q7300X", "SIM00100");
        point_discovery_at_sims();
    }

    void cleanupTestCase() {
        qputenv("NRX_DISCOVERY_TARGETS", saved_targets);
        sims.clear();
    }

    void row_format() {
        const OptionMap record{{"MODEL", "Q7300X"},
                               {"SERIAL", "SIM1"},
                               {"FIRMWARE", "1.4.2"},
                               {"HOST", "127.0.0.1:4000"}};
        // Model and serial are padded to 15 characters plus a space: "Q7300X" is followed by 10
        // spaces, "SIM1" by 12.
        QCOMPARE(DiscoveryWidget::format_row(record),
                 QString("Q7300X          SIM1            1.4.2            127.0.0.1:4000"));
        const OptionMap wide{
            {"MODEL", "A-MODEL-NAME-LONGER"}, {"SERIAL", "S"}, {"FIRMWARE", "F"}, {"HOST", "h"}};
        // A 19-character model is not cut; it keeps one space and pushes the rest right. The host
        // is right-aligned: firmware, gap and host take 31 characters in both strings (5 + 12 + 14
        // and 1 + 29 + 1).
        QCOMPARE(DiscoveryWidget::format_row(wide),
                 QString("A-MODEL-NAME-LONGER S               F                             h"));
    }

    void rows_sorted_by_model_then_serial() {
        QList<Call> calls;
        QPointer<DiscoveryWidget> dialog = open_dialog(calls);
        QCOMPARE(dialog->windowTitle(), QString("Open Device"));
        auto* list = dialog->findChild<QListWidget*>("device_list");
        QCOMPARE(list->count(), 3);
        // The model decides first, so SIM00300 leads despite having the highest serial; the serial
        // only orders the two Q7300X rows.
        QVERIFY(list->item(0)->text().startsWith("Q7100X          SIM00300"));
        QVERIFY(list->item(1)->text().startsWith("Q7300X          SIM00100"));
        QVERIFY(list->item(2)->text().startsWith("Q7300X          SIM00200"));
        QVERIFY(list->item(2)->text().endsWith(
            QStringLiteral("127.0.0.1:%1").arg(sims[0]->control_port())));
        dialog->close();
        QCOMPARE(calls.size(), 1); // a frame close is a cancel
        QVERIFY(calls[0].address.isNull());
        QCOMPARE(calls[0].connect, false);
    }

    void selection_fills_address_and_edits_win() {
        QList<Call> calls;
        QPointer<DiscoveryWidget> dialog = open_dialog(calls);
        auto* list = dialog->findChild<QListWidget*>("device_list");
        auto* edit = dialog->findChild<QLineEdit*>("address_edit");
        list->setCurrentRow(1);
        QCOMPARE(edit->text(), sims[2]->address());
        // Selecting the row filled the field, so it is emptied before typing; otherwise the keys
        // would add to the old address.
        edit->clear();
        QTest::keyClicks(edit, "127.0.0.1:9");
        QTest::mouseClick(dialog->findChild<QPushButton*>("connect_button"), Qt::LeftButton);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].address, QString("127.0.0.1:9"));
        QCOMPARE(calls[0].connect, true);
        QTRY_VERIFY(!dialog); // closed and gone, and no second call from the close
        QCOMPARE(calls.size(), 1);
    }

    void double_click_connects_to_row() {
        QList<Call> calls;
        QPointer<DiscoveryWidget> dialog = open_dialog(calls);
        auto* list = dialog->findChild<QListWidget*>("device_list");
        // visualItemRect() is in viewport coordinates, so the mouse events go to the viewport
        // rather than to the list.
        const QRect rect = list->visualItemRect(list->item(0));
        // The single click only selects: after both gestures exactly one call is expected.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].address, sims[1]->address());
        QVERIFY(calls[0].connect);
    }

    void empty_address_neither_calls_nor_closes() {
        QList<Call> calls;
        QPointer<DiscoveryWidget> dialog = open_dialog(calls);
        QTest::mouseClick(dialog->findChild<QPushButton*>("connect_button"), Qt::LeftButton);
        QTest::keyClick(dialog->findChild<QLineEdit*>("address_edit"), Qt::Key_Return);
        QVERIFY(calls.isEmpty());
        // The QPointer is tested first, since a dialog that had wrongly closed could already be
        // gone.
        QVERIFY(dialog && dialog->isVisible());
        QTest::mouseClick(dialog->findChild<QPushButton*>("cancel_button"), Qt::LeftButton);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].connect, false);
        QTRY_VERIFY(!dialog);
        // Counted again after the dialog is destroyed, to catch a second cancel sent by the
        // closing itself.
        QCOMPARE(calls.size(), 1);
    }

    void no_analyzer_then_typed_address_with_enter() {
        qputenv("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
        QList<Call> calls;
        QPointer<DiscoveryWidget> dialog = open_dialog(calls);
        // Restored as soon as the discovery is over, so a failing check below cannot leave later
        // slots without simulators.
        point_discovery_at_sims();
        QCOMPARE(dialog->findChild<QListWidget*>("device_list")->count(), 0);
        auto* edit = dialog->findChild<QLineEdit*>("address_edit");
        QTest::keyClicks(edit, "10.1.2.3");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].address, QString("10.1.2.3"));
        QVERIFY(calls[0].connect);
    }

    // The window keeps answering while a discovery waits for replies.
    void refresh_does_not_block() {
        QList<Call> calls;
        QPointer<DiscoveryWidget> dialog = open_dialog(calls);
        // Created after open_dialog has returned, so it sees the refresh and not the first
        // discovery.
        QSignalSpy finished(dialog.data(), &DiscoveryWidget::discovery_finished);
        QTest::mouseClick(dialog->findChild<QPushButton*>("refresh_button"), Qt::LeftButton);
        // Checked right after the click: had the handler waited for the replies, the discovery
        // would already be over. The old rows must be gone by now too.
        QVERIFY(dialog->is_discovering());
        QCOMPARE(dialog->findChild<QListWidget*>("device_list")->count(), 0);
        QVERIFY(finished.wait(5000));
        QCOMPARE(dialog->findChild<QListWidget*>("device_list")->count(), 3);
        dialog->close();
    }
};

REGISTER_TEST(TestDiscovery);

#include "test_discovery.moc"
