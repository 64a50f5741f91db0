/*
 * Checks the writing and replaying of CSV recordings through files in one temporary folder. The
 * files come either from CSVWriter or from text put together with V2_HEADER and record(), which
 * allows damage that the writer would not produce. Playback follows a fixed path:
 * detect_version_and_timing scans the file for version, pace and GPS use, then a CSVReader opened
 * with that version hands out one record per read and starts over at the end. Tests that provoke
 * console notices install a sink and remove it before they check anything, because the sink is
 * shared by the whole process.
 */
#include "io_tests.h"

#include "core/console.h"
#include "io/data_export.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const QByteArray V2_HEADER = "!,version,2\n!,options,\n!,comment,No Comment\n"
                             "!,device_id,Solvane,Q7100X,100,1.0\n"
                             "data,mode,fstart,fstop,size,timestamp\n";

// Builds one well-formed record, a head line followed by one value per line: record(300, 400, {3})
// gives ",SH,300.00,400.00,1," with the stamp, then "3.00". The size always agrees with the
// values, so records with a wrong size are written out by hand in the tests.
QByteArray record(double fstart, double fstop, const QList<double>& values,
                  const QString& stamp = QStringLiteral("2021-03-04 13:05:09.000600")) {
    QByteArray out = QStringLiteral(",SH,%1,%2,%3,%4\n")
                         .arg(fstart, 0, 'f', 2)
                         .arg(fstop, 0, 'f', 2)
                         .arg(values.size())
                         .arg(stamp)
                         .toUtf8();
    for (double v : values)
        out += QByteArray::number(v, 'f', 2) + '\n';
    return out;
}

// Gives a stamp the stated number of milliseconds after 13:05:09, padded to microseconds: 300 ends
// in "13:05:09.300000". Calculating in UTC keeps changes of local clock time out of the distances.
QString stamp_at(int ms) {
    const QDateTime base(QDate(2021, 3, 4), QTime(13, 5, 9), QTimeZone::utc());
    const QDateTime at = base.addMSecs(ms);
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("000");
}

// Reads until the first failure (or `reads` records) and returns its message.
QString first_error(const QString& path, int reads = 6) {
    const RecordingTiming timing = CSVReader::detect_version_and_timing(path);
    if (!timing.error.isEmpty())
        return timing.error;
    // The reader needs the detected version, so detection has to come first. The constructor reads
    // the header and may already fail on it.
    CSVReader reader(path, timing.version);
    if (!reader.error_string().isEmpty())
        return reader.error_string();
    // A good recording replays without end, so the number of reads must be limited. An empty
    // result means that no stage complained.
    for (int i = 0; i < reads; ++i) {
        const RecordingRecord r = reader.read();
        if (!r.ok())
            return r.error;
    }
    return QString();
}

} // namespace

class TestDataExport : public QObject {
    Q_OBJECT

private slots:
    // Every test writes below this folder. A failure here makes Qt Test skip the rest.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void writer_layout_without_gps() {
        const QString path = m_dir.filePath("plain.csv");
        {
            // The spaces and the line end around the device id must be gone in the file; otherwise
            // the header would gain a line. The last argument turns GPS off.
            CSVWriter writer(path, QStringLiteral("  Solvane,Q7100X,100,1.0 \n"), false);
            QVERIFY(writer.is_open());
            // With GPS off this call must leave no trace: the layout below has no geolocation
            // line.
            writer.write_geo({{"latitude", 1.0}});
            // Values are rounded to two decimals, not cut: -10.004 becomes -10.00 and -99.999
            // becomes -100.00.
            writer.write_data(QStringLiteral("SH"), 2400000000.0, 2500000000.0,
                              {-10.004, -20.5, -99.999});
            writer.close();
            // A second close must not write another EOF mark.
            writer.close();
        }
        const QString text = QString::fromUtf8(read_bytes(path));
        // The fraction of the stamp is optional because it is left out when the microseconds are
        // zero. EOF comes last, with no line end after it.
        const QRegularExpression layout(QStringLiteral(
            R"(^!,version,2\n!,options,\n!,comment,No Comment\n!,device_id,Solvane,Q7100X,100,1\.0\n)"
            R"(data,mode,fstart,fstop,size,timestamp\n)"
            R"(,SH,2400000000\.00,2500000000\.00,3,\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\n)"
            R"(-10\.00\n-20\.50\n-100\.00\nEOF$)"));
        QVERIFY2(layout.match(text).hasMatch(), qPrintable(text));
    }

    void time_stamp_fraction() {
        // The expected text is local time and so is this QDateTime, which makes the test
        // independent of the machine's time zone. The tested function takes microseconds: 600
        // beyond the full second print as ".000600".
        const qint64 secs = QDateTime(QDate(2021, 3, 4), QTime(13, 5, 9)).toSecsSinceEpoch();
        QCOMPARE(CSVWriter::time_stamp_text(secs * 1000000 + 600),
                 QStringLiteral("2021-03-04 13:05:09.000600"));
        QCOMPARE(CSVWriter::time_stamp_text(secs * 1000000), QStringLiteral("2021-03-04 13:05:09"));
    }

    void gps_recording_round_trip() {
        const QString path = m_dir.filePath("gps.csv");
        {
            // Line breaks in a comment must become spaces, or its last part would be read as a
            // version line of its own. Commas may stay, since the reader takes the whole rest of
            // the line as the comment.
            CSVWriter writer(path, QStringLiteral("Solvane,Q7300X,7,2.0"), true,
                             QStringLiteral("first line\nsecond,line\r\n!,version,9"));
            // An altitude without a value is written as "unknown" and must come back as an invalid
            // QVariant, not as zero.
            writer.write_geo({{"latitude", 45.5},
                              {"longitude", -75.25},
                              {"altitude", QVariant()},
                              {"speedoverground", 0.5},
                              {"track", 12.0}});
            writer.write_data(QStringLiteral("HDR"), 100.0, 200.0, {1.0, 2.0});
        }
        const QByteArray bytes = read_bytes(path);
        QVERIFY(bytes.contains("!,options,GPS\n"));
        QVERIFY(bytes.contains("!,comment,first line second,line !,version,9\n"));
        // The position stands directly before the record it belongs to, with six decimals for each
        // number.
        QVERIFY(
            bytes.contains("!,geolocation,45.500000,-75.250000,unknown,0.500000,12.000000\n,HDR,"));
        // The writer was never closed explicitly, so this mark comes from its destructor at the
        // end of the block.
        QVERIFY(bytes.endsWith("\nEOF"));

        const RecordingTiming timing = CSVReader::detect_version_and_timing(path);
        QCOMPARE(timing.version, 2);
        QVERIFY(timing.gps);
        CSVReader reader(path, timing.version);
        QCOMPARE(reader.error_string(), QString());
        QCOMPARE(reader.comment(), QStringLiteral("first line second,line !,version,9"));
        QCOMPARE(reader.options(), QStringList{QStringLiteral("GPS")});
        const RecordingRecord r = reader.read();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.values, (QVector<double>{1.0, 2.0}));
        const OptionMap geo = r.properties.value("geolocation").value<OptionMap>();
        // The unknown altitude keeps its entry, so the count is still five.
        QCOMPARE(geo.size(), 5);
        QCOMPARE(geo.value("latitude").toDouble(), 45.5);
        QVERIFY(!geo.value("altitude").isValid());
        QCOMPARE(r.properties.value("mode").toString(), QStringLiteral("HDR"));
        QCOMPARE(r.properties.value("numpoints").toLongLong(), 2);
    }

    void writer_cannot_create() {
        CSVWriter writer(m_dir.filePath("missing/folder/x.csv"), QStringLiteral("id"));
        QVERIFY(!writer.is_open());
        QVERIFY(!writer.error_string().isEmpty());
        // After a failed open, writing and closing must still be possible without a crash; callers
        // need not check first.
        writer.write_data(QStringLiteral("SH"), 1, 2, {1.0});
        writer.close();
    }

    // Every record is on disk as soon as it is written, before the recording is closed.
    void writer_flushes_every_record() {
        const QString path = m_dir.filePath("flush.csv");
        CSVWriter writer(path, QStringLiteral("id"));
        writer.write_data(QStringLiteral("SH"), 100.0, 200.0, {1.0, 2.0, 3.0});
        // The writer is still open here, so the reader sees a file without its EOF mark. Buffered
        // data would show up as an error or as missing values.
        CSVReader reader(path, 2);
        const RecordingRecord r = reader.read();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.values.size(), 3);
    }

    void version2_replays_endlessly() {
        const QString path = m_dir.filePath("endless.csv");
        QVERIFY(write_bytes(path, V2_HEADER + record(100, 200, {1, 2}) + record(300, 400, {3}) +
                                      record(500, 600, {4, 5, 6}) + "EOF"));
        CSVReader reader(path, 2);
        // The device id comes back with its line end.
        QCOMPARE(QString::fromUtf8(reader.device_id()), QStringLiteral("Solvane,Q7100X,100,1.0\n"));
        QList<double> starts;
        // Seven reads of three records go through the file twice and begin a third round, which
        // shows that the EOF mark is passed more than once without an error.
        for (int i = 0; i < 7; ++i) {
            const RecordingRecord r = reader.read();
            QVERIFY2(r.ok(), qPrintable(r.error));
            starts << r.properties.value("fstart").toDouble();
            QCOMPARE(r.values.size(), r.properties.value("numpoints").toInt());
        }
        QCOMPARE(starts, (QList<double>{100, 300, 500, 100, 300, 500, 100}));
    }

    // Without "EOF" the end of the file wraps around the same way; a record cut short by a kill
    // is skipped and the complete ones still play.
    void killed_recording_plays_its_complete_records() {
        const QString path = m_dir.filePath("killed.csv");
        QVERIFY(write_bytes(path, V2_HEADER + record(100, 200, {1, 2}) + record(300, 400, {3}) +
                                      ",SH,500.00,600.00,4,2021-03-04 13:05:09\n7.00\n8.0"));
        CSVReader reader(path, 2);
        QList<double> starts;
        for (int i = 0; i < 4; ++i) {
            // The third read meets the unfinished record, which promises four values but has two,
            // warns about it and goes on with the first record. The expected warning has to be
            // announced before that read; Qt Test fails the test if it does not come.
            if (i == 2)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cut short"));
            const RecordingRecord r = reader.read();
            QVERIFY2(r.ok(), qPrintable(r.error));
            starts << r.properties.value("fstart").toDouble();
        }
        QCOMPARE(starts, (QList<double>{100, 300, 100, 300}));
    }

    void version1_layout() {
        const QString path = m_dir.filePath("v1.csv");
        // Version 1 has no property lines: comment, device id and column names take the first
        // three lines. Its size field is one higher than the number of values, so a size of 4 goes
        // with three values and a size of 2 with one.
        QVERIFY(write_bytes(path, "An old comment\nSolvane,Q7100X,5,0.9\n"
                                  "data,mode,fstart,fstop,size,timestamp\n"
                                  ",SH,1000.00,2000.00,4,2020-01-01 10:00:00.000000\n"
                                  "-1.00\n-2.00\n-3.00\n"
                                  ",DD,3000.00,4000.00,2,2020-01-01 10:00:00.250000\n"
                                  "-4.00\nEOF"));
        const RecordingTiming timing = CSVReader::detect_version_and_timing(path);
        QCOMPARE(timing.version, 1);
        // The two stamps lie a quarter of a second apart, which gives the period of 250 ms.
        QCOMPARE(timing.period_ms, 250);
        QVERIFY(!timing.gps);
        CSVReader reader(path, 1);
        QCOMPARE(reader.comment(), QStringLiteral("An old comment"));
        RecordingRecord r = reader.read();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.values, (QVector<double>{-1, -2, -3}));
        QVERIFY(!r.properties.contains("geolocation"));
        r = reader.read();
        QCOMPARE(r.values, (QVector<double>{-4}));
        QCOMPARE(r.properties.value("mode").toString(), QStringLiteral("DD"));
        // Two records are in the file, so the third read is back at the first one.
        r = reader.read();
        QCOMPARE(r.properties.value("fstart").toDouble(), 1000.0);
    }

    void detect_timing_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("period");
        QTest::addColumn<bool>("gps");

        QByteArray half_second = V2_HEADER;
        QByteArray two_seconds = V2_HEADER;
        // Eight records are more than the six that detection looks at, with even spacing
        // throughout.
        for (int i = 0; i < 8; ++i) {
            half_second += record(100, 200, {1}, stamp_at(i * 500));
            two_seconds += record(100, 200, {1}, stamp_at(i * 2000));
        }
        QTest::newRow("500 ms apart") << half_second + "EOF" << 500 << false;
        QTest::newRow("2 s apart") << two_seconds + "EOF" << 2000 << false;
        // One stamp gives no distance, so the default period of 100 ms applies.
        QTest::newRow("single record") << V2_HEADER + record(1, 2, {1}) + "EOF" << 100 << false;
        // Options are separated by a bar, and GPS counts in any position. The header also works
        // without its comment and device lines.
        QTest::newRow("gps among options")
            << QByteArray("!,version,2\n!,options,X|GPS\n") + record(1, 2, {1}) << 100 << true;
        // Stamps with and without a fraction can be mixed, and ".5" means half a second: from 09
        // to 10.5 is 1500 ms.
        QTest::newRow("whole-second stamps")
            << V2_HEADER + record(1, 2, {1}, "2021-03-04 13:05:09") +
                   record(1, 2, {1}, "2021-03-04 13:05:10.5")
            << 1500 << false;
        // The first six stamps run from 0 to 1500 ms, five gaps of 300. If the seventh at 99000
        // were counted, the average would jump to 16500.
        QTest::newRow("only the first six count")
            << V2_HEADER + record(1, 2, {1}, stamp_at(0)) + record(1, 2, {1}, stamp_at(300)) +
                   record(1, 2, {1}, stamp_at(600)) + record(1, 2, {1}, stamp_at(900)) +
                   record(1, 2, {1}, stamp_at(1200)) + record(1, 2, {1}, stamp_at(1500)) +
                   record(1, 2, {1}, stamp_at(99000))
            << 300 << false;
        QTest::newRow("equal stamps play at the default pace")
            << V2_HEADER + record(1, 2, {1}, stamp_at(0)) + record(1, 2, {1}, stamp_at(0)) +
                   record(1, 2, {1}, stamp_at(0))
            << 100 << false;
        // This row and the next pin the limit: a distance of 9 ms is replaced by the default of
        // 100, while 10 ms is kept.
        QTest::newRow("9 ms apart play at the default pace")
            << V2_HEADER + record(1, 2, {1}, stamp_at(0)) + record(1, 2, {1}, stamp_at(9)) << 100
            << false;
        QTest::newRow("10 ms apart keep their pace")
            << V2_HEADER + record(1, 2, {1}, stamp_at(0)) + record(1, 2, {1}, stamp_at(10)) << 10
            << false;
        // The distance is -5000 ms here. A negative period cannot drive playback, so the default
        // is used.
        QTest::newRow("clock set back")
            << V2_HEADER + record(1, 2, {1}, stamp_at(5000)) + record(1, 2, {1}, stamp_at(0)) << 100
            << false;
    }
    void detect_timing() {
        QFETCH(QByteArray, contents);
        QFETCH(int, period);
        QFETCH(bool, gps);
        // All rows use the same file, which write_bytes truncates each time.
        const QString path = m_dir.filePath("timing.csv");
        QVERIFY(write_bytes(path, contents));
        const RecordingTiming timing = CSVReader::detect_version_and_timing(path);
        QCOMPARE(timing.error, QString());
        QCOMPARE(timing.version, 2);
        QCOMPARE(timing.period_ms, period);
        QCOMPARE(timing.gps, gps);
    }

    void detect_reports_unreadable_lines() {
        QStringList lines;
        // The sink refers to a local list, so it has to be removed before this function returns.
        console::set_sink([&](const QString& line) { lines << line; });
        const QString path = m_dir.filePath("notices.csv");
        QVERIFY(write_bytes(path,
                            "!,version,2\n!bad\n,SH,1\n" + record(1, 2, {1}, "yesterday") + "EOF"));
        const RecordingTiming timing = CSVReader::detect_version_and_timing(path);
        console::set_sink({});
        QCOMPARE(timing.period_ms, 100);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).startsWith(
            "SAMPLE 2 FAILED to convert: Exception splitting line !bad for context, error is"));
        QVERIFY(lines.at(1).startsWith(
            "SAMPLE 3 FAILED to convert: Exception splitting line ,SH,1 for context, error is"));
        QVERIFY(
            lines.at(2).startsWith("SAMPLE 4 FAILED to convert: timestamp is yesterday, ERROR"));
    }

    void bad_files_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message");

        const QByteArray good = record(100, 200, {1, 2});
        QTest::newRow("no record, EOF") << V2_HEADER + "EOF"
                                        << "The recording holds no complete spectrum record";
        QTest::newRow("no record, no EOF")
            << V2_HEADER << "The recording holds no complete spectrum record";
        QTest::newRow("empty file")
            << QByteArray() << "The recording holds no complete spectrum record";
        // The word "truncated" in the row name matters: bad_files looks for it to know that this
        // row prints a warning.
        QTest::newRow("only record truncated")
            << V2_HEADER + ",SH,1.00,2.00,5,2021-03-04 13:05:09\n1.0\n"
            << "The recording holds no complete spectrum record";
        QTest::newRow("unknown property in header")
            << QByteArray("!,version,2\n!,colour,red\n") + good << "Unrecognized property: colour";
        // A version 2 file may have property lines between values, so the complaint is about the
        // unknown name and not about a bad number.
        QTest::newRow("unknown property between values")
            << V2_HEADER + ",SH,1.00,2.00,2,t\n1.0\n!,speed,3\n2.0\nEOF"
            << "Unrecognized property: speed";
        // A further record follows, so the short one was not cut off by the end of the file. It is
        // an error here, whereas a cut-off last record is skipped.
        QTest::newRow("fewer values than its size")
            << V2_HEADER + ",SH,1.00,2.00,5,t\n1.0\n2.0\n" + good + "EOF"
            << "Record at line 6 holds 2 of its 5 values";
        QTest::newRow("value not a number") << V2_HEADER + ",SH,1.00,2.00,2,t\n1.0\nloud\nEOF"
                                            << "Line 8 is not a number: loud";
        QTest::newRow("start not a number") << V2_HEADER + ",SH,low,2.00,1,t\n1.0\nEOF"
                                            << "Malformed record line 6";
        QTest::newRow("size not a number") << V2_HEADER + ",SH,1.00,2.00,two,t\n1.0\nEOF"
                                           << "Malformed record line 6";
        QTest::newRow("too few fields") << V2_HEADER + ",SH,1.00\n1.0\nEOF"
                                        << "Malformed record line 6";
        QTest::newRow("size zero") << V2_HEADER + ",SH,1.00,2.00,0,t\nEOF"
                                   << "Record at line 6 holds no values";
        QTest::newRow("negative size") << V2_HEADER + ",SH,1.00,2.00,-4,t\nEOF"
                                       << "Record at line 6 holds no values";
        QTest::newRow("stop below start") << V2_HEADER + ",SH,5.00,2.00,1,t\n1.0\nEOF"
                                          << "Record at line 6 has no valid frequency range";
        QTest::newRow("geolocation of three")
            << QByteArray("!,version,2\n!,options,GPS\n!,geolocation,1,2,3\n") + good
            << "Malformed geolocation at line 3";
        QTest::newRow("property without value")
            << V2_HEADER + "!,comment\n" + good << "Malformed property line 6";
        QTest::newRow("version not a number") << QByteArray("!,version,two\n") + good
                                              << "The recording's version line is not readable";
        QTest::newRow("version 3")
            << QByteArray("!,version,3\n") + good << "Recording version 3 is not supported";
        // The header already names version 2; a different version later in the file is refused.
        QTest::newRow("second version line")
            << V2_HEADER + "!,version,4\n" + good << "Unsupported recording version at line 6";
        // Version 1 knows no properties, so the same kind of line is taken as a value and fails as
        // a number.
        QTest::newRow("version 1 with a property line")
            << QByteArray("c\nd\nh\n,SH,1.00,2.00,3,t\n!,x,1\n1.0\nEOF")
            << "Line 5 is not a number: !,x,1";
        // The version 1 size is one above the number of values. Taking one off the lowest int
        // would overflow, so such a size has to be refused first.
        QTest::newRow("version 1 size at the bottom of int")
            << QByteArray("c\nd\nh\n,SH,1.00,2.00,-2147483648,t\n1.0\nEOF")
            << "Record at line 4 holds no values";

        // A fixed seed gives the same bytes on every run, so a failure can be repeated. The
        // unsigned arithmetic wraps by definition, and the top byte is used because the low bits
        // of such a generator repeat quickly.
        QByteArray junk;
        quint32 seed = 12345;
        for (int i = 0; i < 4096; ++i) {
            seed = seed * 1103515245u + 12345u;
            junk += static_cast<char>(seed >> 24);
        }
        // No particular message is expected for junk; bad_files then just demands that there is
        // one.
        QTest::newRow("binary junk") << junk << QString();
        QTest::newRow("binary junk after header") << V2_HEADER + junk << QString();
    }
    void bad_files() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        const QString path = m_dir.filePath("bad.csv");
        QVERIFY(write_bytes(path, contents));
        // An announced warning that does not come fails the test, so it is announced for the one
        // row that causes it.
        if (QByteArray(QTest::currentDataTag()).contains("truncated"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cut short"));
        // Notices about unreadable lines would flood the log for the junk rows, so they are
        // dropped while the file is read.
        console::set_sink([](const QString&) {});
        const QString error = first_error(path);
        console::set_sink({});
        QVERIFY2(!error.isEmpty(), "a bad recording must report a message");
        // The comparison covers the beginning of the message, which leaves room for details after
        // it.
        if (!message.isEmpty())
            QVERIFY2(error.startsWith(message), qPrintable(error));
    }

    // Recorded values that are not finite (a blank display) round-trip as such.
    void infinite_values_round_trip() {
        const QString path = m_dir.filePath("inf.csv");
        {
            // The block ends the writer's life, and with it the recording, before the reader opens
            // the file.
            CSVWriter writer(path, QStringLiteral("id"));
            writer.write_data(QStringLiteral("SH"), 1, 2,
                              {-std::numeric_limits<double>::infinity(), -50.0});
        }
        CSVReader reader(path, 2);
        const RecordingRecord r = reader.read();
        QVERIFY2(r.ok(), qPrintable(r.error));
        // The sign is checked too, since positive infinity would be a different reading.
        QVERIFY(std::isinf(r.values.at(0)) && r.values.at(0) < 0);
    }

    void stop_capture_ends_reading() {
        const QString path = m_dir.filePath("stop.csv");
        QVERIFY(write_bytes(path, V2_HEADER + record(1, 2, {1}) + "EOF"));
        CSVReader reader(path, 2);
        QVERIFY(reader.read().ok());
        // Without this call the next read would wrap around and succeed, as the file holds a
        // complete record.
        reader.stop_capture();
        QVERIFY(!reader.read().ok());
    }

private:
    // Lives as long as the test object and deletes its files with it. Most tests use a file name
    // of their own, so they do not depend on each other's recordings.
    QTemporaryDir m_dir;
};

int run_data_export_tests(int argc, char** argv) {
    TestDataExport t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_data_export.moc"
