// The demodulator window as an operator tunes it: the entry, the step, keys, wheel and clicks,
// retuning the analyzer (also after it refused a frequency), the mode chosen by band and kept
// per band, the front end, I/Q recording and playback, and the Close button.

#include "demod_scene.h"
#include "dmd_gui.h"
#include "receiver.h"
#include "sigmf.h"
#include "spectrum_view.h"
#include "tuning.h"

#include "device/stream_device.h"
#include "simulator.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr double TONE = 433.03e6;

// Narrow-band FM and an upper sideband; the other carriers are tuned to with nothing on them.
Scene scene() {
    Scene s;
    s.modulated = {nfm_signal(), usb_signal()};
    s.tones = {{TONE, -20.0}};
    return s;
}

// Whether the window's spectrum shows a signal within 3 kHz of hz, 20 dB over its median.
bool shows_signal_at(const demod::SpectrumView* view, double hz) {
    QVector<double> p = view->spectrum();
    if (p.size() < 2)
        return false;
    const double bin = (view->fstop() - view->fstart()) / (p.size() - 1);
    double level = -1e9;
    for (int i = 0; i < p.size(); ++i)
        if (std::abs(view->fstart() + i * bin - hz) <= 3000.0)
            level = std::max(level, p[i]);
    std::nth_element(p.begin(), p.begin() + p.size() / 2, p.end());
    return level > p[p.size() / 2] + 20.0;
}

} // namespace

class TestReceiverWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<NrxSimulator> sim;
    std::unique_ptr<QTemporaryDir> dir;

    demod::UI* open(double carrier) {
        return new demod::UI(qApp, sim->address(), carrier, 30.0, "high", 0.0, "INT",
                             dir->filePath("recordings"), dir->filePath("settings"));
    }
    static bool receiving(demod::UI* ui) {
        return QTest::qWaitFor([&] { return ui->receiver()->receiving(); }, WAIT_MS);
    }
    static void enter(demod::UI* ui, const QString& text) {
        auto* entry = ui->findChild<QLineEdit*>("demod_frequency");
        entry->selectAll();
        QTest::keyClicks(entry, text);
        QTest::keyClick(entry, Qt::Key_Return);
    }
    static QString mode_of(demod::UI* ui) {
        return ui->findChild<QComboBox*>("demod_mode")->currentText();
    }

private slots:
    void init() {
        SimulatorOptions o;
        o.scene = scene();
        sim = std::make_unique<NrxSimulator>(o);
        QVERIFY(sim->start());
        dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        sim.reset();
        dir.reset();
    }

    // Typed to the hertz, stepped by keys and wheel on the step's grid, clicked onto the grid;
    // the channel's offset within the stream is exact each time.
    void tuning_is_exact() {
        QPointer<demod::UI> ui = open(NFM_CARRIER);
        QVERIFY(receiving(ui));
        auto* entry = ui->findChild<QLineEdit*>("demod_frequency");
        auto* view = ui->findChild<demod::SpectrumView*>("demod_spectrum");
        demod::Receiver* rx = ui->receiver();
        QCOMPARE(entry->text(), QString("145.500000 MHz"));
        QCOMPARE(ui->step(), 12500.0);
        const auto exact = [&](double hz) {
            return rx->carrier() == hz && rx->chain().offset() == hz - rx->stream_frequency() &&
                   entry->text() == demod::frequency_text(hz);
        };

        enter(ui, "145.512341");
        QVERIFY(exact(145512341.0));
        enter(ui, "145512 k");
        QVERIFY(exact(145512000.0));
        QTest::keyClick(entry, Qt::Key_Up); // onto the grid, one step up
        QVERIFY(exact(145525000.0));
        QTest::keyClick(entry, Qt::Key_PageDown); // beyond the band: the analyzer follows
        QTRY_VERIFY_WITH_TIMEOUT(rx->receiving() && exact(145400000.0), WAIT_MS);
        QWheelEvent wheel(QPointF(view->width() / 2, 20), view->mapToGlobal(QPointF(100, 20)), {},
                          {0, 2 * QWheelEvent::DefaultDeltasPerStep}, Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
        QVERIFY(exact(145425000.0));
        enter(ui, "145.5M");
        QVERIFY(exact(NFM_CARRIER));

        // A click lands on the nearest step, not on the pixel's frequency.
        const double aim = NFM_CARRIER + 53000.0;
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->x_of(aim), view->height() / 2));
        QVERIFY(exact(demod::snap_to_step(view->frequency_at(view->x_of(aim)), 12500.0)));
        QCOMPARE(std::fmod(rx->carrier(), 12500.0), 0.0);

        // Sidebands step by 100 Hz; on a coarser step a click near the carrier lands on it
        // exactly, so the voice keeps its pitch.
        enter(ui, "144.3023M");
        ui->findChild<QComboBox*>("demod_mode")->setCurrentText("USB");
        QCOMPARE(ui->step(), 100.0);
        ui->findChild<QComboBox*>("demod_step")->setCurrentText("Step 1 kHz");
        QTRY_VERIFY_WITH_TIMEOUT(rx->receiving() && view->fstart() < SSB_CARRIER &&
                                     view->fstop() > SSB_CARRIER,
                                 WAIT_MS);
        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(view->x_of(SSB_CARRIER + 20.0), view->height() / 2));
        QVERIFY(exact(SSB_CARRIER));

        enter(ui, "145,5 MHz");
        QVERIFY(ui->findChild<QLabel*>("demod_status")->text().contains("not a frequency"));
        QCOMPARE(rx->carrier(), SSB_CARRIER);
        ui->close();
    }

    // Beyond the captured band the analyzer is retuned. A frequency it does not tune leaves a
    // running stream where it is; opened there, the plot keeps an axis around it with the
    // reason, and the entry retunes from there.
    void retunes_the_analyzer() {
        QPointer<demod::UI> ui = open(NFM_CARRIER);
        QVERIFY(receiving(ui));
        auto* view = ui->findChild<demod::SpectrumView*>("demod_spectrum");
        auto* status = ui->findChild<QLabel*>("demod_status");
        demod::Receiver* rx = ui->receiver();

        enter(ui, "433.03M");
        QTRY_VERIFY_WITH_TIMEOUT(rx->receiving() && rx->stream_frequency() == TONE + 125000.0,
                                 WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(shows_signal_at(view, TONE), WAIT_MS);
        QCOMPARE(mode_of(ui), QString("NFM"));
        enter(ui, "40G");
        QVERIFY(status->text().contains("outside what the analyzer tunes"));
        QVERIFY(rx->receiving());
        QCOMPARE(rx->carrier(), TONE);
        QCOMPARE(ui->findChild<QLineEdit*>("demod_frequency")->text(), QString("433.030000 MHz"));
        ui->close();

        QPointer<demod::UI> far = open(40e9);
        view = far->findChild<demod::SpectrumView*>("demod_spectrum");
        status = far->findChild<QLabel*>("demod_status");
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("enter another frequency"), WAIT_MS);
        QVERIFY(view->spectrum().isEmpty());
        QVERIFY(view->fstart() > 39.9e9 && view->fstop() < 40.1e9);
        QVERIFY(!far->receiver()->receiving());
        enter(far, "145.5");
        QTRY_VERIFY_WITH_TIMEOUT(far->receiver()->receiving(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(shows_signal_at(view, NFM_CARRIER), WAIT_MS);
        QCOMPARE(far->receiver()->carrier(), NFM_CARRIER);
        far->close();
    }

    // The band decides the mode until the operator chooses one there; the choice holds for
    // that band, also in the next window.
    void mode_follows_the_band() {
        QPointer<demod::UI> ui = open(WFM_CARRIER);
        QCOMPARE(mode_of(ui), QString("WFM"));
        QVERIFY(receiving(ui));
        QVERIFY(ui->tune_to(AM_CARRIER));
        QCOMPARE(mode_of(ui), QString("AM"));
        QVERIFY(ui->tune_to(NFM_CARRIER));
        QCOMPARE(mode_of(ui), QString("NFM"));
        ui->findChild<QComboBox*>("demod_mode")->setCurrentText("USB");
        QVERIFY(ui->tune_to(WFM_CARRIER + 100000.0));
        QCOMPARE(mode_of(ui), QString("WFM"));
        QVERIFY(ui->tune_to(SSB_CARRIER));
        QCOMPARE(mode_of(ui), QString("USB"));
        QCOMPARE(ui->receiver()->chain().mode(), demod::Mode::USB);
        ui->close();
        QTRY_VERIFY_WITH_TIMEOUT(ui.isNull(), WAIT_MS);

        QPointer<demod::UI> again = open(433e6);
        QCOMPARE(mode_of(again), QString("USB"));
        QVERIFY(receiving(again));
        QVERIFY(again->tune_to(AM_CARRIER));
        QCOMPARE(mode_of(again), QString("AM"));
        again->close();
    }

    // An attenuation the analyzer does not have is refused with its choices offered; picking
    // one starts the stream.
    void refused_attenuation_is_offered_again() {
        QPointer<demod::UI> ui =
            new demod::UI(qApp, sim->address(), NFM_CARRIER, 15.0, "high", 0.0, "INT",
                          dir->filePath("recordings"), dir->filePath("settings"));
        auto* status = ui->findChild<QLabel*>("demod_status");
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("attenuation of 0, 10, 20, 30 dB only"),
                                 WAIT_MS);
        auto* att = ui->findChild<QComboBox*>("demod_attenuation");
        QCOMPARE(att->count(), 4);
        att->setCurrentText("10 dB");
        QVERIFY(receiving(ui));
        QCOMPARE(sim->settings().attenuator, 10);
        ui->close();
    }

    // Attenuation and gain reach the analyzer; the level read-out stays in dBm at the antenna.
    void front_end() {
        QPointer<demod::UI> ui = open(NFM_CARRIER);
        QVERIFY(receiving(ui));
        auto* att = ui->findChild<QComboBox*>("demod_attenuation");
        auto* gain = ui->findChild<QComboBox*>("demod_gain");
        QCOMPARE(att->count(), 4);
        QCOMPARE(att->currentText(), QString("30 dB"));
        QCOMPARE(gain->currentText(), QString("high"));
        QTRY_VERIFY_WITH_TIMEOUT(ui->receiver()->chain().channel_level() > -60, WAIT_MS);
        const double level = ui->receiver()->chain().channel_level();
        att->setCurrentText("0 dB");
        gain->setCurrentText("medium");
        QTRY_COMPARE_WITH_TIMEOUT(sim->settings().attenuator, 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(sim->settings().psfm_gain, QString("MEDIUM"), WAIT_MS);
        QVERIFY(receiving(ui));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(ui->receiver()->chain().channel_level() - level) < 2.0,
                                 WAIT_MS);
        ui->close();
    }

    // A recording holds one stretch of one stream: retuning the analyzer ends it, complete.
    void recording_ends_at_a_retune() {
        QPointer<demod::UI> ui = open(NFM_CARRIER);
        QVERIFY(receiving(ui));
        const QString base = dir->filePath("cut");
        QVERIFY(ui->record_iq_to(base));
        QTRY_VERIFY_WITH_TIMEOUT(ui->receiver()->iq_samples_recorded() >= 100000, WAIT_MS);
        QVERIFY(ui->tune_to(TONE));
        QTRY_VERIFY_WITH_TIMEOUT(ui->receiver()->receiving(), WAIT_MS);
        QVERIFY(!ui->receiver()->recording_iq());
        QTRY_COMPARE_WITH_TIMEOUT(ui->findChild<QPushButton*>("demod_iq_button")->text(),
                                  QString("Record I/Q (SigMF)..."), WAIT_MS);
        demod::SigmfInfo info;
        QVERIFY(demod::read_sigmf(base, info));
        QCOMPARE(info.frequency, NFM_CARRIER + 125000.0);
        QVERIFY(info.samples >= 100000);
        ui->close();
    }

    // What the window records plays back in it in place of the analyzer, at the recorded
    // channel; the Close button closes it once and frees the analyzer.
    void record_play_close() {
        QPointer<demod::UI> ui = open(NFM_CARRIER);
        QVERIFY(receiving(ui));
        const QString base = dir->filePath("rec");
        QVERIFY(ui->record_iq_to(base + ".sigmf-meta"));
        QTRY_VERIFY_WITH_TIMEOUT(ui->receiver()->iq_samples_recorded() >= 500000, WAIT_MS);
        ui->stop_recording_iq();
        QVERIFY(QFileInfo(base + ".sigmf-data").size() >= 500000 * 8);

        QVERIFY(ui->tune_to(NFM_CARRIER + 50000.0));
        QVERIFY(ui->play_recording(base + ".sigmf-meta"));
        QTRY_VERIFY_WITH_TIMEOUT(!sim->streaming(), WAIT_MS);
        QVERIFY(ui->receiver()->playing());
        QCOMPARE(ui->receiver()->carrier(), NFM_CARRIER);
        QCOMPARE(ui->findChild<QLineEdit*>("demod_frequency")->text(), QString("145.500000 MHz"));
        QSignalSpy audio(ui->receiver(), &demod::Receiver::audio);
        QVERIFY(audio.wait(WAIT_MS));
        QVERIFY(!ui->findChild<QComboBox*>("demod_attenuation")->isEnabled());
        ui->stop_playing();
        QVERIFY(receiving(ui));
        QVERIFY(sim->streaming());

        QSignalSpy closing(ui->getsignals(), &demod::DemodSignals::closing);
        QTest::mouseClick(ui->findChild<QPushButton*>("demod_close_button"), Qt::LeftButton);
        QCOMPARE(closing.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(ui.isNull(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!sim->streaming(), WAIT_MS);
        QCOMPARE(closing.count(), 1);
    }
};

REGISTER_TEST(TestReceiverWindow);
#include "test_receiver_window.moc"
