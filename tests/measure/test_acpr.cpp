// Adjacent-channel power: the offsets' text, and the panel against the simulated analyzer on a
// carrier with a known neighbour, its read-out and the bands on the plot.

#include "panel_bench.h"
#include "support/sim_device.h"
#include "support/test_registry.h"

#include "core/acpr_setup.h"
#include "displays/plot_widget.h"
#include "simulator.h"
#include "tools/acpr_controls.h"
#include "tools/measurement_controls.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace {

constexpr int WAIT_MS = 20000;

// The numbers of a read-out line, in order.
QVector<double> numbers_in(const QString& line) {
    QVector<double> out;
    static const QRegularExpression number(QStringLiteral("[-+]?\\d+\\.\\d+"));
    for (auto it = number.globalMatch(line); it.hasNext();)
        out << it.next().captured().toDouble();
    return out;
}

} // namespace

class TestAcpr : public QObject {
    Q_OBJECT

private slots:
    void offsets_text() {
        const auto two = acpr_setup::parse_offsets(QStringLiteral(" 5/3.84 , 10/3.84"));
        QVERIFY(two);
        QCOMPARE(two->size(), std::size_t(2));
        QCOMPARE(two->at(1).offset, 10e6);
        QCOMPARE(two->at(1).bandwidth, 3.84e6);
        QCOMPARE(acpr_setup::offsets_text(*two), QStringLiteral("5/3.84, 10/3.84"));
        QCOMPARE(acpr_setup::offsets_text(acpr_setup::offsets_for_spacing(25e3, 16e3)),
                 QStringLiteral("0.025/0.016, 0.05/0.016"));
        for (const char* bad : {"", "5", "5/", "0/3.84", "5/-1", "5/3.84, x/1", "nan/1", "5/3/2",
                                "1/1,2/1,3/1,4/1,5/1,6/1,7/1,8/1,9/1"})
            QVERIFY2(!acpr_setup::parse_offsets(QString::fromLatin1(bad)), bad);
    }

    void panel_refuses_offsets_it_cannot_read() {
        PanelBench b;
        MeasurementControls panel(&b.c);
        QVERIFY(b.attach());
        QTest::mouseClick(panel.findChild<QPushButton*>("acpr_button"), Qt::LeftButton);
        QCOMPARE(b.c.app_options().value("measurement_mode").toString(), QString("ACPR"));
        auto* offsets = panel.findChild<QLineEdit*>("acpr_offsets");
        offsets->setText(QStringLiteral("5 MHz please"));
        emit offsets->editingFinished();
        QCOMPARE(b.c.app_options().value("acpr_offsets").toString(), QString("5/3.84, 10/3.84"));
        QVERIFY(panel.acpr()->readout_text().startsWith(QStringLiteral("Offsets not understood")));
        // A new spacing lays out one and two spacings off, carrier-wide.
        type_value(panel.findChild<QDoubleSpinBox*>("acpr_spacing"), "12.5");
        QCOMPARE(b.c.app_options().value("acpr_offsets").toString(), QString("12.5/3.84, 25/3.84"));
        QCOMPARE(offsets->text(), QString("12.5/3.84, 25/3.84"));
    }

    void carrier_and_a_known_neighbour() {
        // A 3.84 MHz carrier of -40 dBm at 3 GHz, 5 MHz above it a 3.84 MHz signal of -70 dBm
        // (-30 dBc), nothing below it: without the attenuator the noise in 3.84 MHz is about
        // -96 dBm, 26 dB under the neighbour.
        SimulatorOptions options;
        options.scene.tones.clear();
        options.scene.bursts.clear();
        options.scene.spurs.clear();
        options.scene.modulated.clear();
        options.scene.ripple_db = 0.0;
        options.scene.iq_dc_offset_dbfs = -120.0;
        options.scene.wideband = {{3000e6, 3.84e6, -40.0}, {3005e6, 3.84e6, -70.0}};
        NrxSimulator sim(options);
        SpecAController c(nullptr, nullptr);
        QWidget plot_panel;
        Plot plot(&c, &plot_panel);
        MeasurementControls panel(&c);
        std::shared_ptr<NRX> dev = connect_to_simulator(sim, WAIT_MS);
        QVERIFY(dev);
        QSignalSpy preset(&c, &SpecAController::preset_in_progress);
        c.set_device(dev);
        QVERIFY(preset.wait(WAIT_MS));
        c.apply_device_settings({{"attenuator", QVariant::fromValue<qlonglong>(0)}});
        c.apply_settings(
            {{"center", 3000e6}, {"span", 40e6}, {"fstart", 2980e6}, {"fstop", 3020e6}});
        c.apply_device_settings({{"freq", 3000e6}});
        QTest::mouseClick(panel.findChild<QPushButton*>("acpr_button"), Qt::LeftButton);
        c.apply_app_options({{"acpr_offsets", QStringLiteral("5/3.84")}});
        int seen = 0;
        // Only captures of the new window count.
        connect(&c, &SpecAController::capture_receive, &c,
                [&](const SpecAStatePtr&, const QVector<double>& freq) {
                    if (!freq.isEmpty() && std::abs(freq.first() - 2980e6) < 2e6 &&
                        std::abs(freq.last() - 3020e6) < 2e6)
                        ++seen;
                });
        // The settled window: the first captures after a retune may still hold the old tuning,
        // so the read-out is taken once a full average of later ones has come.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return seen >= 2 * AcprControls::AVERAGE &&
                       panel.acpr()->readout_text().startsWith("Carrier = -");
            },
            WAIT_MS));
        const QStringList lines = panel.acpr()->readout_text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        const QVector<double> carrier = numbers_in(lines.at(0));
        const QVector<double> adjacent = numbers_in(lines.at(1));
        QCOMPARE(adjacent.size(), 3); // offset, lower, upper
        QCOMPARE(adjacent.at(0), 5.0);
        // The ratio's 1 dB is checked on a written-down spectrum in the core tests; on the
        // simulator the averaged figure still wanders by up to 3 dB from one run to the next.
        QVERIFY2(std::abs(adjacent.at(2) - -30.0) < 4.0, qPrintable(lines.at(1)));
        QVERIFY2(adjacent.at(1) < -45.0, qPrintable(lines.at(1)));
        QVERIFY2(carrier.size() == 1 && carrier.at(0) < -30.0 && carrier.at(0) > -50.0,
                 qPrintable(lines.at(0)));
        // The carrier and both offset channels are drawn where they were measured.
        const QVariantList bands = c.app_options().value("acpr_bands").toList();
        QCOMPARE(bands.size(), 3);
        QCOMPARE(bands.at(0).toList().at(0).toDouble(), 3000e6 - 1.92e6);
        QCOMPARE(bands.at(2).toList().at(1).toDouble(), 3005e6 + 1.92e6);
        int drawn = 0;
        for (int i = 0; i < plot.spectral_plot()->itemCount(); ++i) {
            auto* rect = qobject_cast<QCPItemRect*>(plot.spectral_plot()->item(i));
            if (rect && rect->visible() && std::abs(rect->topLeft->coords().x() - 3003.08e6) < 1e3)
                ++drawn;
        }
        QCOMPARE(drawn, 1);
        // Back to the analyzer: the bands go.
        QTest::mouseClick(panel.findChild<QPushButton*>("acpr_button"), Qt::LeftButton);
        for (int i = 0; i < plot.spectral_plot()->itemCount(); ++i) {
            auto* rect = qobject_cast<QCPItemRect*>(plot.spectral_plot()->item(i));
            if (rect && std::abs(rect->topLeft->coords().x() - 3003.08e6) < 1e3)
                QVERIFY(!rect->visible());
        }
        c.set_pause_capture_mode();
    }
};

REGISTER_TEST(TestAcpr);
#include "test_acpr.moc"
