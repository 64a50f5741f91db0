// The tool column on a controller without an analyzer: what the window options, the general
// options and the analyzer state make of it, and the mode label of the capture-modes menu.

#include "test_registry.h"

#include "core/controller.h"
#include "tools/gui_controls.h"
#include "tools/tool_panels.h"

#include <QLabel>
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
};

REGISTER_TOOLS_TEST(TestColumnAlone);

#include "test_column_alone.moc"
