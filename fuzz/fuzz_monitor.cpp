// The monitoring's settings as a settings file carries them: limit masks and an occupancy plan
// (JSON texts). A text that loads is judged against a spectrum and measured; the verdicts hold
// finite margins and shares between 0 and 1, and what loads writes back to the same masks.

#include "fuzz_check.h"

#include "monitor/limit_mask.h"
#include "monitor/occupancy.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(fuzz_bytes(data, size));
    QVector<double> freq, power;
    for (int i = 0; i < 257; ++i) {
        freq << 1e6 * i;
        power << -100.0 + (i % 17 == 0 ? 60.0 : 0.0);
    }
    QVector<LimitMask> masks;
    QString error;
    if (limit_masks_from_text(text, &masks, &error)) {
        for (const LimitMask& mask : masks) {
            const LimitVerdict v = mask.judge(freq, power);
            FUZZ_CHECK(v.failing.size() == freq.size());
            FUZZ_CHECK(!v.judged || !std::isnan(v.worst_margin));
            FUZZ_CHECK(v.pass || v.judged);
        }
        QVector<LimitMask> again;
        FUZZ_CHECK(limit_masks_from_text(limit_masks_to_text(masks), &again, &error));
        FUZZ_CHECK(again.size() == masks.size());
    } else {
        FUZZ_CHECK(!error.isEmpty());
    }
    OccupancySettings settings;
    if (occupancy_from_text(text, &settings, &error)) {
        OccupancyMeter meter;
        meter.set_settings(settings);
        for (int k = 0; k < 3; ++k)
            meter.add(1'800'000'000'000LL + k * 40'000, freq, power);
        for (const OccupancyMeter::Interval& i : meter.current_minute())
            FUZZ_CHECK(i.share() >= 0.0 && i.share() <= 1.0);
    }
    return 0;
}
