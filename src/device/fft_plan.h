#pragma once
// FFT plans and windows made once per size and shared by all threads, plus aligned work buffers
// that callers keep between blocks. A size is first served by an FFTW_ESTIMATE plan made on the
// spot; a worker thread then makes an FFTW_MEASURE plan for it, which replaces the estimate once
// ready and is kept as wisdom in the user's cache folder, so later runs plan it at once. Measuring
// never happens on the calling thread (the GUI thread included). Any thread.

#include <fftw3.h>

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

// An FFTW single-precision buffer; owns its memory.
template <class T> class FftwBuffer {
public:
    FftwBuffer() = default;
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
    ~FftwBuffer() { fftwf_free(m_data); }
    // Grows to at least n elements (contents are not kept).
    T* ensure(std::size_t n) {
        if (n > m_size) {
            fftwf_free(m_data);
            m_data = static_cast<T*>(fftwf_malloc(n * sizeof(T)));
            m_size = n;
        }
        return m_data;
    }

private:
    T* m_data = nullptr;
    std::size_t m_size = 0;
};

namespace fftcache {

// The flat-top window of one length (periodic) and the sum of its values.
struct Window {
    std::vector<float> values;
    double sum = 0.0;
};
// The window of n samples. Block lengths follow the RBW, so any length may come; the last few
// are kept (the result stays valid while held).
std::shared_ptr<const Window> window(int n);
// The window's values, computed afresh.
std::vector<float> flat_top_values(int n);
// Equivalent noise bandwidth of the window, in bins.
double window_enbw();

// The best plan of size n available now: the measured one when it is ready, else the estimate
// (made now if this is the size's first use; that also queues the measurement). Plans are executed
// with the new-array functions on fftwf_malloc'd buffers, out of place; never destroyed before
// exit.
fftwf_plan real_plan(int n);    // real to complex, n/2 + 1 outputs
fftwf_plan complex_plan(int n); // complex forward
// The measured plan of size n, waiting for the worker to make it. For benchmarks and tests; never
// call it on the GUI thread.
fftwf_plan measured_real_plan(int n);
fftwf_plan measured_complex_plan(int n);

// Whether sizes get measured plans at all (on by default; NRX_FFTW_MEASURE=0 turns it off). While
// off, the estimates serve for good; measured_*_plan still measure what they are asked for.
void set_measuring(bool on);
// Where the wisdom is kept (empty: nowhere). Set before the first plan to move it; tests point it
// into a temporary folder.
void set_wisdom_file(const QString& path);

} // namespace fftcache
