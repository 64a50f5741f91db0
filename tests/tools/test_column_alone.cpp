// The tool column on a controller without an analyzer: what the window options, the general
// options and the analyzer state make of it, and the mode label of the capture-modes menu.

#include "support/test_registry.h"

#include "core/controller.h"
#include "tools/gui_controls.h"
#include "tools/tool_panels.h"
#include "tools/trace_controls.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class TestColumnAlone : public QObject {
    Q_OBJECT

    static QStringList visible_panels(const GUIControls& column) {
        QStringList shown;
        for (const ToolPanel& entry : tool_panels())
            if (column.panel(entry.key)->isVisible())
                shown << entry.key;
        return shown;
    }

private slots:
    void window_options_decide_the_panels() {
        SpecAController c(nullptr, nullptr);
        GUIControls column(&c);
        column.show();
        QCOMPARE(visible_panels(column), QStringList{"trace_control"});
        // A settings file may show the device panel, which has no button.
        c.apply_window_options({{"device_control", true}, {"trace_control", false}});
        QCOMPARE(visible_panels(column), QStringList{"device_control"});
        // Keys of other columns leave these panels alone.
        c.apply_window_options({{"frequency_control", false}});
        QCOMPARE(visible_panels(column), QStringList{"device_control"});
    }

    void toggle_controls_hides_the_column() {
        SpecAController c(nullptr, nullptr);
        GUIControls column(&c);
        column.show();
        c.apply_options({{"toggle_controls", false}});
        QVERIFY(!column.isVisible());
        c.apply_options({{"toggle_controls", true}});
        QVERIFY(column.isVisible());
    }

    void mode_label_follows_the_state() {
        SpecAController plain(nullptr, nullptr);
        GUIControls without(&plain);
        QVERIFY(!without.mode_label());

        SpecAController c(nullptr, nullptr, false, true);
        GUIControls column(&c);
        QLabel* label = column.mode_label();
        QVERIFY(label);
        QCOMPARE(label->text(), QString("-- mode --"));
        c.apply_settings({{"capturemode", QString("Capture")}, {"decimation", qlonglong(4)}});
        QCOMPARE(label->text(), QString(10, '\n') + "Capture Mode Block\n"
                                                    "Trigger: NONE\n"
                                                    "Dynamic Range: Normal\n"
                                                    "Downsampling Ratio: 4\n"
                                                    "Source: n/a\n");
        c.apply_settings({{"capturemode", QString("Sweep")}});
        QVERIFY(label->text().contains("Capture Mode Sweep\n"));
    }

    void clear_all_and_the_iq_connector() {
        SpecAController c(nullptr, nullptr);
        TraceControls panel(&c);
        panel.show();
        TraceWidget* page = panel.pages().at(0);
        QVERIFY(page->isVisible());

        // Every entry of the store in its order: the shared one first, then traces 0 to 5.
        QList<int> cleared;
        connect(&c, &SpecAController::trace_change,
                [&](int trace, const IndexedOptions&, const QStringList& changed) {
                    if (changed == QStringList{"clear"})
                        cleared << trace;
                });
        QTest::mouseClick(page->findChild<QPushButton*>("trace_clear_all"), Qt::LeftButton);
        QCOMPARE(cleared, (QList<int>{-1, 0, 1, 2, 3, 4, 5}));

        // With the I/Q signal on the analyzer's connector there is no trace to set up.
        auto with_path = [&](const QString& path) {
            auto state = std::make_shared<SpecAState>(c.state().get(), OptionMap{});
            state->set_device_setting("iq_output_path", path);
            return state;
        };
        for (TraceWidget* p : panel.pages()) {
            p->state_changed(with_path("CONNECTOR"), {"device_settings.iq_output_path"});
            QVERIFY(!p->isEnabled());
            p->state_changed(with_path("DIGITIZER"), {"device_settings.iq_output_path"});
            QVERIFY(p->isEnabled());
        }
    }
};

REGISTER_TEST(TestColumnAlone);

#include "test_column_alone.moc"
