// Recording and settings-file figures: one 500 000-point record written (flushed) and read
// back, and a settings file rendered and loaded through the controller.

#include "core/controller.h"
#include "core/types/group.h"
#include "io/data_export.h"
#include "io/recording_session.h"
#include "io/settings_file.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QVector<double> spectrum(int n) {
    QVector<double> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = -90.0 + 40.0 * ((i * 7919) % 1000) / 1000.0;
    return out;
}

// The record and the writer are built before the loop, so only write_data is timed. The directory
// is declared first and so outlives the writer, whose file is inside it.
void BM_write_record(benchmark::State& state) {
    QTemporaryDir dir;
    const QVector<double> data = spectrum(static_cast<int>(state.range(0)));
    CSVWriter writer(dir.filePath("bench.csv"), "Solvane,Q7100X,1,1.0");
    for (auto _ : state)
        writer.write_data("SH", 2.4e9, 2.5e9, data);
}
// Each Arg arrives as state.range(0), the number of points in the record, so every size gets its
// own result line.
BENCHMARK(BM_write_record)->Arg(500000)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_read_record(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.csv");
    {
        // This inner scope destroys the writer before the reader opens the same path.
        CSVWriter writer(path, "Solvane,Q7100X,1,1.0");
        writer.write_data("SH", 2.4e9, 2.5e9, spectrum(static_cast<int>(state.range(0))));
    }
    CSVReader reader(path, 2);
    // DoNotOptimize keeps the compiler from discarding a result that nothing else uses.
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.read());
}
BENCHMARK(BM_read_record)->Arg(500000)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_settings_save_load(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.config");
    SpecAController controller(nullptr, nullptr);
    RecordingSession::install(&controller);
    for (auto _ : state) {
        // Saving comes first so that the load has a file to read; the reported time covers the
        // pair.
        controller.save_settings(path);
        controller.load_settings(path);
    }
}
BENCHMARK(BM_settings_save_load)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Done once here, before RunSpecifiedBenchmarks constructs the first controller.
    values::register_types();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
