#include "device/fft_plan.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The five-term flat-top window: its flat main lobe keeps a tone's level within 0.02 dB wherever
// it falls between bins, which the level accuracy of sweeps relies on.
constexpr double A0 = 0.21557895, A1 = 0.41663158, A2 = 0.277263158, A3 = 0.083578947,
                 A4 = 0.006947368;

struct PlanDeleter {
    void operator()(fftwf_plan_s* p) const { fftwf_destroy_plan(p); }
};
using PlanPtr = std::unique_ptr<fftwf_plan_s, PlanDeleter>;

std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

fftwf_plan make(std::map<int, PlanPtr>& cache, int n, bool real) {
    std::lock_guard<std::mutex> lock(planner_mutex());
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second.get();
    // Planned on scratch buffers of the alignment fftwf_malloc gives; the execute calls use
    // buffers from fftwf_malloc too, which FFTW's new-array interface requires.
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * (n + 2)));
    fftwf_complex* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n + 2)));
    fftwf_plan p = real ? fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE)
                        : fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in), out,
                                            FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    cache.emplace(n, PlanPtr(p));
    return p;
}

} // namespace

namespace fftcache {

fftwf_plan real_plan(int n) {
    static std::map<int, PlanPtr> cache;
    return make(cache, n, true);
}

fftwf_plan complex_plan(int n) {
    static std::map<int, PlanPtr> cache;
    return make(cache, n, false);
}

const std::vector<float>& flat_top(int n) {
    static std::mutex m;
    static std::map<int, std::unique_ptr<std::vector<float>>> cache;
    std::lock_guard<std::mutex> lock(m);
    auto& slot = cache[n];
    if (!slot) {
        slot = std::make_unique<std::vector<float>>(n);
        for (int i = 0; i < n; ++i) {
            const double x = 2.0 * M_PI * i / n;
            (*slot)[i] = static_cast<float>(A0 - A1 * std::cos(x) + A2 * std::cos(2 * x) -
                                            A3 * std::cos(3 * x) + A4 * std::cos(4 * x));
        }
    }
    return *slot;
}

double window_enbw() {
    // n * sum(w^2) / sum(w)^2 for the coefficients above, in the limit of large n.
    const double s2 = A0 * A0 + (A1 * A1 + A2 * A2 + A3 * A3 + A4 * A4) / 2.0;
    return s2 / (A0 * A0);
}

} // namespace fftcache
