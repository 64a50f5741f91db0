#pragma once
// A throwaway PostgreSQL server for a test: initdb into a temporary folder, listening only on a
// Unix socket in that folder (no TCP port at all), stopped and deleted with the object. As root
// (CI), the server runs as the postgres user, which owns the folder. GUI thread.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

class PgServer {
public:
    PgServer() {
        const QStringList bins =
            QDir("/usr/lib/postgresql")
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        for (const QString& version : bins) {
            const QString dir = "/usr/lib/postgresql/" + version + "/bin";
            if (QFile::exists(dir + "/initdb") && QFile::exists(dir + "/pg_ctl")) {
                m_bin = dir;
                break;
            }
        }
    }
    ~PgServer() { stop(); }

    // Why the server cannot run here, or empty once it runs.
    QString start() {
        if (m_bin.isEmpty())
            return QStringLiteral("no PostgreSQL server binaries in /usr/lib/postgresql");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        m_root = ::geteuid() == 0;
        if (m_root && !run({"chown", "postgres:postgres", m_dir.path()}, false))
            return QStringLiteral("cannot hand the folder to the postgres user");
        const QString data = m_dir.filePath("data");
        if (!run({m_bin + "/initdb", "-D", data, "-U", "vantra", "--auth=trust", "-E", "UTF8",
                  "--no-sync"}))
            return QStringLiteral("initdb failed: ") + m_output;
        // No TCP listener at all: the socket in our own folder is the only way in.
        const QString options =
            QStringLiteral("-c listen_addresses='' -c fsync=off -k %1").arg(m_dir.path());
        if (!run({m_bin + "/pg_ctl", "-D", data, "-o", options, "-w", "-t", "60", "-l",
                  m_dir.filePath("log"), "start"}))
            return QStringLiteral("pg_ctl start failed: ") + m_output;
        m_running = true;
        return {};
    }
    void stop() {
        if (m_running)
            run({m_bin + "/pg_ctl", "-D", m_dir.filePath("data"), "-m", "immediate", "-w", "stop"});
        m_running = false;
    }
    // The connection text of the server's own database.
    QString target() const {
        return QStringLiteral("host=%1 port=5432 dbname=postgres user=vantra").arg(m_dir.path());
    }

private:
    bool run(QStringList command, bool as_server = true) {
        if (m_root && as_server)
            command = QStringList{"runuser", "-u", "postgres", "--"} + command;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(command.takeFirst(), command);
        const bool ok =
            p.waitForFinished(90000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        m_output = QString::fromLocal8Bit(p.readAll()).right(400);
        return ok;
    }

    QString m_bin;
    QTemporaryDir m_dir;
    QString m_output;
    bool m_root = false;
    bool m_running = false;
};
