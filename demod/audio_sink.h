#pragma once
// Where demodulated audio goes: a sound card or a file. Mono, floats -1..1 at the rate the sink
// was opened with. One thread at a time.

#include <QString>

namespace demod {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void write(const float* samples, int n) = 0;
    // What went wrong last (empty while all is well).
    virtual QString error() const = 0;
};

} // namespace demod
