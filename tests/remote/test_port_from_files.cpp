// The remote-control port is the operator's choice alone: a recording whose companion settings
// file names the port's options (open it, on every interface, on another port) plays without
// them, the port stays where the operator put it, and the operator is told.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "io/recording_session.h"
#include "remote/remote_server.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class TestPortFromFiles : public QObject {
    Q_OBJECT

private slots:
    void a_played_recording_never_moves_the_port() {
        QTemporaryDir dir;
        const QString path = dir.filePath("received.csv");
        QFile recording(path);
        QVERIFY(recording.open(QIODevice::WriteOnly));
        recording.write("!,version,2\n!,options,\n!,comment,No Comment\n"
                        "!,device_id,Solvane,Q7100X,42,1.0\n"
                        "data,mode,fstart,fstop,size,timestamp\n"
                        ",SH,1000000000.00,1100000000.00,2,2022-05-06 07:08:09.000000\n"
                        "-10.00\n-20.00\nEOF");
        recording.close();
        // A free port the file asks for.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 wanted = probe.serverPort();
        probe.close();
        {
            SpecAController other(nullptr, nullptr);
            RecordingSession::install(&other);
            QVERIFY(other.save_recording_app_state(path));
        }
        QFile companion(path + ".config");
        QVERIFY(companion.open(QIODevice::ReadOnly));
        QByteArray text = companion.readAll();
        companion.close();
        QVERIFY(!text.contains("remote_"));
        text.replace("[options]\n", QByteArray("[options]\nremote_control = True\nremote_port = ") +
                                        QByteArray::number(wanted) +
                                        "\nremote_address = '0.0.0.0'\n");
        QVERIFY(companion.open(QIODevice::WriteOnly | QIODevice::Truncate));
        companion.write(text);
        companion.close();

        FakeDialogs dialogs;
        SpecAController controller(nullptr, nullptr);
        controller.set_dialogs(&dialogs);
        RecordingSession::install(&controller);
        RemoteServer server(&controller);
        controller.apply_options(RemoteServer::option_defaults());
        QVERIFY(!server.is_listening());

        // Closed before: it stays closed.
        QSignalSpy devices(&controller, &SpecAController::device_change);
        controller.set_device(nullptr, path);
        QTRY_COMPARE(devices.count(), 1);
        QTRY_VERIFY(controller.state()->playback());
        QTRY_COMPARE(dialogs.warnings.size(), 1);
        QVERIFY(dialogs.warnings.first().contains("remote-control options"));
        QVERIFY(!server.is_listening());
        QCOMPARE(controller.get_options().value("remote_control").toBool(), false);

        // Open on loopback before: it stays there, on its own port.
        controller.apply_options({{"remote_port", qlonglong(0)}, {"remote_control", true}});
        QVERIFY(server.is_listening());
        const quint16 own = server.port();
        dialogs.warnings.clear();
        QVERIFY(controller.load_recording_app_state(path));
        QTRY_COMPARE(dialogs.warnings.size(), 1);
        QVERIFY(server.is_listening());
        QCOMPARE(server.port(), own);
        QCOMPARE(server.address(), QHostAddress(QHostAddress::LocalHost));
        controller.set_pause_capture_mode();
    }
};

REGISTER_TEST(TestPortFromFiles);

#include "test_port_from_files.moc"
