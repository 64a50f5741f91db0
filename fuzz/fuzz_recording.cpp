// A recording someone sent: read as version 1 and as version 2, and as its first line says. A
// record that reads has the point count its header says and a valid frequency range; reading
// ends with a record or an error, never a hang.

#include "fuzz_check.h"

#include "core/console.h"
#include "io/data_export.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

void read_some(const QString& path, int version) {
    CSVReader reader(path, version);
    if (!reader.error_string().isEmpty())
        return;
    // Playback wraps around; a handful of reads go round a small file more than once.
    for (int i = 0; i < 8; ++i) {
        const RecordingRecord r = reader.read();
        if (!r.ok())
            return;
        const qlonglong numpoints = r.properties.value("numpoints").toLongLong();
        FUZZ_CHECK(r.values.size() == (version == 1 ? numpoints - 1 : numpoints));
        FUZZ_CHECK(r.values.size() >= 1);
        const double fstart = r.properties.value("fstart").toDouble();
        const double fstop = r.properties.value("fstop").toDouble();
        FUZZ_CHECK(std::isfinite(fstart) && std::isfinite(fstop) && fstop > fstart);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const bool quiet = [] {
        console::set_sink([](const QString&) {});
        qputenv("QT_LOGGING_RULES", "*=false");
        return true;
    }();
    (void)quiet;
    const QString path = dir.filePath("recording.csv");
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const RecordingTiming timing = CSVReader::detect_version_and_timing(path);
    FUZZ_CHECK(timing.period_ms > 0);
    if (timing.error.isEmpty())
        FUZZ_CHECK(timing.version == 1 || timing.version == 2);
    read_some(path, 1);
    read_some(path, 2);
    return 0;
}
