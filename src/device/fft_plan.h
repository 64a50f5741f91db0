#pragma once
// FFT plans made once per size (FFTW_ESTIMATE, so planning never stalls a capture) and shared by
// all threads, plus per-thread aligned work buffers reused between blocks. Any thread.

#include <fftw3.h>

#include <complex>
#include <cstddef>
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
// Real-to-complex forward plan of size n (n/2 + 1 outputs); shared, never destroyed before exit.
fftwf_plan real_plan(int n);
// Complex forward plan of size n.
fftwf_plan complex_plan(int n);
// Flat-top window of size n (periodic), shared.
const std::vector<float>& flat_top(int n);
// Equivalent noise bandwidth of the window, in bins.
double window_enbw();
} // namespace fftcache
