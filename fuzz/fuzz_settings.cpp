// A settings file someone sent: the INI reader takes any text without crashing, and every value
// it yields that reads as a literal writes back to a text that reads as the same value.

#include "fuzz_check.h"

#include "core/types/group.h"
#include "core/util.h"
#include "io/settings_file.h"

#include <cmath>

namespace {

// Same value, NaN equal to NaN (the literal "nan" reads back as NaN).
bool same(const QVariant& a, const QVariant& b) {
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.typeId() == QMetaType::QVariantList && b.typeId() == QMetaType::QVariantList) {
        const QVariantList l = a.toList(), m = b.toList();
        if (l.size() != m.size())
            return false;
        for (int i = 0; i < l.size(); ++i)
            if (!same(l[i], m[i]))
                return false;
        return true;
    }
    return format_literal(a) == format_literal(b) && a.typeId() == b.typeId();
}

void round_trip(const QString& text) {
    bool ok = false;
    const QVariant v = parse_literal(text, &ok);
    if (!ok)
        return;
    const QString written = format_literal(v);
    bool again = false;
    const QVariant back = parse_literal(written, &again);
    FUZZ_CHECK(again);
    FUZZ_CHECK(same(v, back));
    FUZZ_CHECK(format_literal(back) == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        values::register_types();
        return true;
    }();
    (void)registered;
    const QByteArray text = fuzz_bytes(data, size);
    IniSections sections;
    QString error;
    if (SettingsFile::parse(text, &sections, &error)) {
        for (const auto& section : sections)
            for (const auto& entry : section.second)
                for (const QString& part : entry.second.split('\n'))
                    round_trip(part);
    } else {
        FUZZ_CHECK(!error.isEmpty());
    }
    // The value reader on its own, on the whole input as one value.
    if (size <= 4096)
        round_trip(QString::fromUtf8(text));
    return 0;
}
