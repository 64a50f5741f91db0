// The control channel's reply lines and the texts the analyzer answers with: the identity, its
// ports and the flattening vectors. Whatever parses satisfies what the device library relies on.

#include "fuzz_check.h"

#include "device/nrx.h"
#include "device/properties.h"
#include "device/protocol.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz_bytes(data, size);
    for (const QByteArray& line : bytes.split('\n')) {
        nrxproto::ReplyLine reply;
        if (nrxproto::parse_reply_line(line, &reply)) {
            // The word follows the tag and holds no space; the text is the rest of the line.
            QByteArray trimmed = line;
            if (trimmed.endsWith('\r'))
                trimmed.chop(1);
            const QByteArray tail = trimmed.mid(trimmed.indexOf(' ') + 1);
            FUZZ_CHECK(!reply.word.contains(' ') && tail.startsWith(reply.word));
            FUZZ_CHECK(trimmed.left(trimmed.indexOf(' ')).toUInt() == reply.tag);
            if (QString::fromUtf8(trimmed).toUtf8() == trimmed) // valid UTF-8 only
                FUZZ_CHECK(tail.endsWith(reply.text.toUtf8()));
        }
        const QString text = QString::fromUtf8(line);
        quint16 port = 0;
        if (nrxproto::parse_port(text, &port))
            FUZZ_CHECK(port >= 1);
        QVector<QPair<double, double>> table;
        if (parse_flattening(text, &table)) {
            FUZZ_CHECK(table.size() >= 2);
            for (int i = 0; i < table.size(); ++i) {
                FUZZ_CHECK(std::isfinite(table[i].first) && std::isfinite(table[i].second));
                if (i > 0)
                    FUZZ_CHECK(table[i].first > table[i - 1].first);
            }
        } else {
            FUZZ_CHECK(table.isEmpty());
        }
        // The identity's model picks a property set; GNSS is offered only with GPS.
        const DeviceProperties p = properties_for_model(text.section(',', 1, 1));
        FUZZ_CHECK(p.PLL_REFERENCES.contains("GNSS") == p.GPS_AVAILABLE);
    }
    return 0;
}
