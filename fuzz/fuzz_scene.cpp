// A scene file for the simulated analyzer: a scene that loads holds finite values within their
// bounds, and blocks synthesised from it hold ADC counts within full scale in every mode.

#include "fuzz_check.h"

#include "scene.h"
#include "simulator.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    Scene scene;
    QString error;
    if (!parse_scene(fuzz_bytes(data, size), scene, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    // Many signals make each block slow without finding anything new.
    if (scene.tones.size() + scene.bursts.size() + scene.wideband.size() + scene.spurs.size() > 16)
        return 0;
    for (const SceneTone& t : scene.tones)
        FUZZ_CHECK(std::isfinite(t.freq) && std::isfinite(t.level));
    for (const SceneBurst& b : scene.bursts)
        FUZZ_CHECK(b.period >= 0 && b.duty >= 0 && b.duty <= 1 &&
                   std::isfinite(b.until_next_on(1e9)));
    SimulatorOptions options;
    options.scene = scene;
    NrxSimulator sim(options);
    struct Mode {
        const char* name;
        int decimation;
        double freq;
        bool wide;
    };
    for (const Mode& m : {Mode{"SH", 1, 2.4e9, false}, Mode{"SH", 4, 915e6, false},
                          Mode{"HDR", 1, 1e9, true}, Mode{"DD", 1, 25e6, false}}) {
        const NrxSimulator::Block b = sim.synthesize(m.name, m.freq, 256, m.decimation, 12.5);
        // 14-bit converter words, except that a decimated block's words may use all 16 bits (the
        // decimator's gain) and HDR's are 24 bits wide.
        const qint32 top = m.wide ? 8388607 : m.decimation > 1 ? 32767 : 8191;
        FUZZ_CHECK(b.samples.size() == (m.decimation > 1 ? 512 : 256));
        for (qint32 v : b.samples)
            FUZZ_CHECK(v >= -top - 1 && v <= top);
        FUZZ_CHECK(std::isfinite(b.reflevel));
    }
    return 0;
}
