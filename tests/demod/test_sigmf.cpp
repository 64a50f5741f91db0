// SigMF recordings read back: what a damaged or foreign recording gets (a reason, never a
// crash), and the writer's files as a reader sees them.

#include "sigmf.h"

#include "support/test_registry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Checks the SigMF reader and writer against real files in a temporary directory that is removed
// when the test function ends. One table-driven test puts hand-made metadata on disk and expects
// the reader to refuse it with a telling message. The other sends a recording through the writer,
// looks at the raw JSON and then reads the samples back, so the writer must be closed before
// either look.
class TestSigmf : public QObject {
    Q_OBJECT

    static void write(const QString& path, const QByteArray& bytes) {
        // The file is closed when f goes out of scope, so the bytes are on disk before the caller
        // opens a reader.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    // Qt Test runs refused() once for each row here, pairing the two by the _data suffix; "says"
    // is a piece of text the error must contain.
    void refused_data() {
        QTest::addColumn<QByteArray>("meta");
        QTest::addColumn<bool>("data_file");
        QTest::addColumn<QString>("says");
        const QByteArray good_global =
            R"("global":{"core:datatype":"cf32_le","core:sample_rate":500000,"core:version":"1.0.0"})";
        QTest::newRow("not JSON") << QByteArray("{\"global\":") << true << "not JSON";
        QTest::newRow("integer samples")
            << QByteArray(R"({"global":{"core:datatype":"ci16_le","core:sample_rate":500000}})")
            << true << "ci16_le";
        QTest::newRow("no rate") << QByteArray(R"({"global":{"core:datatype":"cf32_le"}})") << true
                                 << "core:sample_rate";
        QTest::newRow("absurd rate")
            << QByteArray(R"({"global":{"core:datatype":"cf32_le","core:sample_rate":1e300}})")
            << true << "core:sample_rate";
        QTest::newRow("rate as text")
            << QByteArray(R"({"global":{"core:datatype":"cf32_le","core:sample_rate":"5e5"}})")
            << true << "core:sample_rate";
        // The metadata is well formed here, so the absent data file is what the reader has to
        // report.
        QTest::newRow("no data file") << "{" + good_global + "}" << false << "missing";
    }
    void refused() {
        QFETCH(QByteArray, meta);
        QFETCH(bool, data_file);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString base = dir.filePath("x");
        write(base + ".sigmf-meta", meta);
        // 80 bytes are ten whole cf32 samples of 8 bytes.
        if (data_file)
            write(base + ".sigmf-data", QByteArray(80, '\0'));
        demod::SigmfReader reader;
        QString error;
        QVERIFY(!reader.open(base + ".sigmf-data", &error));
        QVERIFY2(error.contains(says), qPrintable(error));
    }

    // What the writer writes, a reader reads: the samples bit for bit, the tuning, and the
    // squelch's openings as annotations, an opening still open at the end included.
    void written_reads_back() {
        QTemporaryDir dir;
        const QString base = dir.filePath("rec");
        demod::SigmfWriter w;
        demod::SigmfInfo info;
        info.sample_rate = 250000;
        // The stream's frequency and the carrier differ by 125 kHz, so mixing up the two fields
        // would fail the comparisons below.
        info.frequency = 145.625e6;
        info.datetime = "2027-01-04T00:00:00.000Z";
        info.carrier = 145.5e6;
        info.mode = "NFM";
        info.reflevel = -10;
        QVERIFY(w.open(base + ".sigmf-meta", info));
        std::vector<demod::cfloat> iq(1000);
        for (std::size_t i = 0; i < iq.size(); ++i)
            iq[i] = {float(i) * 1e-3f, -float(i) * 0.5e-3f};
        w.write(iq.data(), 300);
        w.squelch(true, 145.49e6, 145.51e6);
        w.write(iq.data() + 300, 200);
        w.squelch(false, 0, 0);
        w.write(iq.data() + 500, 100);
        // Opened after 300 + 200 + 100 = 600 samples and left open; close() has to end it at
        // sample 1000, which gives the count of 400.
        w.squelch(true, 145.49e6, 145.51e6);
        w.write(iq.data() + 600, 400);
        QVERIFY(w.close());

        QFile meta(base + ".sigmf-meta");
        QVERIFY(meta.open(QIODevice::ReadOnly));
        const QJsonArray ann = QJsonDocument::fromJson(meta.readAll())["annotations"].toArray();
        QCOMPARE(ann.size(), 2);
        QCOMPARE(ann[0]["core:sample_start"].toInt(), 300);
        QCOMPARE(ann[0]["core:sample_count"].toInt(), 200);
        QCOMPARE(ann[1]["core:sample_start"].toInt(), 600);
        QCOMPARE(ann[1]["core:sample_count"].toInt(), 400);

        demod::SigmfReader r;
        QVERIFY(r.open(base));
        QCOMPARE(r.info().samples, qint64(1000));
        QCOMPARE(r.info().frequency, 145.625e6);
        QCOMPARE(r.info().carrier, 145.5e6);
        QCOMPARE(r.info().mode, QString("NFM"));
        QCOMPARE(r.info().reflevel, -10.0);
        std::vector<demod::cfloat> got, all;
        // 1000 is not a multiple of 333, so the loop also covers a short read at the end.
        while (r.read(333, got) > 0)
            all.insert(all.end(), got.begin(), got.end());
        QVERIFY(all == iq);
    }
};

REGISTER_TEST(TestSigmf);
#include "test_sigmf.moc"
