// The data channel's packet parser on arbitrary bytes: whole and split at a point the input
// chooses, the two must agree; every packet it accepts has the sizes its payload allows, and a
// context packet encodes back to the same fields.

#include "fuzz_check.h"

#include "device/vrt.h"

#include <cstring>

namespace {

std::vector<VrtPacket> parse(const QByteArray& bytes, qsizetype split, bool* ok, QString* error) {
    VrtParser parser;
    *ok = parser.feed(bytes.left(split)) && parser.feed(bytes.mid(split));
    *error = parser.error();
    // A parser that accepted everything holds less than one packet of what it was given.
    if (*ok)
        FUZZ_CHECK(parser.pending_bytes() < 4 * nrxproto::MAX_PACKET_WORDS);
    return parser.take();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QByteArray bytes = fuzz_bytes(data + 1, size - 1);
    const qsizetype split = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    bool ok_whole = false, ok_split = false;
    QString error_whole, error_split;
    const std::vector<VrtPacket> whole = parse(bytes, bytes.size(), &ok_whole, &error_whole);
    const std::vector<VrtPacket> parts = parse(bytes, split, &ok_split, &error_split);
    FUZZ_CHECK(ok_whole == ok_split);
    FUZZ_CHECK(ok_whole == error_whole.isEmpty());
    FUZZ_CHECK(whole.size() == parts.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        const VrtPacket& p = whole[i];
        FUZZ_CHECK(p.tag == parts[i].tag && p.samples == parts[i].samples &&
                   p.fields.size() == parts[i].fields.size());
        FUZZ_CHECK(p.count >= 0 && p.count <= 15);
        if (p.type == nrxproto::PacketType::Context) {
            FUZZ_CHECK(p.samples.isEmpty());
            FUZZ_CHECK(p.fields.size() <= size_t(nrxproto::MAX_CONTEXT_FIELDS));
            const QByteArray again = encode_context(p.tag, p.tsi, p.tsf, p.count, p.fields);
            VrtParser reparse;
            FUZZ_CHECK(reparse.feed(again));
            const std::vector<VrtPacket> back = reparse.take();
            FUZZ_CHECK(back.size() == 1 && back[0].fields.size() == p.fields.size());
            for (size_t k = 0; k < p.fields.size(); ++k)
                FUZZ_CHECK(back[0].fields[k].first == p.fields[k].first &&
                           std::memcmp(&back[0].fields[k].second, &p.fields[k].second,
                                       sizeof(double)) == 0);
        } else {
            FUZZ_CHECK(p.fields.empty());
            const bool wide = p.stream_id == static_cast<quint32>(nrxproto::StreamId::I24);
            // A 16-bit stream carries two values per word, a 24-bit one one.
            FUZZ_CHECK(wide ? p.samples.size() <= nrxproto::MAX_PAYLOAD_WORDS
                            : p.samples.size() % 2 == 0 &&
                                  p.samples.size() <= 2 * nrxproto::MAX_PAYLOAD_WORDS);
            if (!wide)
                for (qint32 v : p.samples)
                    FUZZ_CHECK(v >= -32768 && v <= 32767);
        }
    }
    return 0;
}
