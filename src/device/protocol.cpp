/*
 * Turns protocol texts and codes into typed values and back, without keeping any state. The two
 * parsers report bad input by returning false and write their output only on success. The name and
 * code lookups have a reserved result for unknown input instead: an empty text, 0 or -1.
 */
#include "device/protocol.h"

#include "device/data_formats.h"

namespace nrxproto {

bool parse_reply_line(const QByteArray& raw, ReplyLine* out) {
    QByteArray line = raw;
    if (line.endsWith('\r'))
        line.chop(1);
    const qsizetype sp = line.indexOf(' ');
    // Rejects a line without a space as well as one that starts with a space and so has an empty
    // tag.
    if (sp <= 0)
        return false;
    bool ok = false;
    // Digits only: toUInt would also take a sign or spaces around the number.
    for (qsizetype i = 0; i < sp; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    const quint32 tag = line.left(sp).toUInt(&ok);
    // Digits alone can still overflow: 4294967296 does not fit 32 bits and fails here.
    if (!ok)
        return false;
    const QByteArray rest = line.mid(sp + 1);
    const qsizetype sp2 = rest.indexOf(' ');
    out->tag = tag;
    // "7 ERR not locked" gives the word ERR and the text "not locked"; "7 OK" leaves the text
    // empty.
    out->word = sp2 < 0 ? rest : rest.left(sp2);
    out->text = sp2 < 0 ? QString() : QString::fromUtf8(rest.mid(sp2 + 1));
    return true;
}

bool parse_port(const QString& text, quint16* port) {
    bool ok = false;
    const uint p = text.trimmed().toUInt(&ok);
    // The range is checked on the wider type, because 65537 cast straight to 16 bits would pass as
    // port 1.
    if (!ok || p == 0 || p > 65535)
        return false;
    *port = static_cast<quint16>(p);
    return true;
}

QString stream_name(quint32 stream_id) {
    switch (static_cast<StreamId>(stream_id)) {
    case StreamId::I14:
        return VRT_IFDATA_I14;
    case StreamId::I14Q14:
        return VRT_IFDATA_I14Q14;
    case StreamId::I24:
        return VRT_IFDATA_I24;
    case StreamId::Context:
        break;
    }
    return QString();
}

quint32 stream_code(const QString& name) {
    if (name == VRT_IFDATA_I14)
        return static_cast<quint32>(StreamId::I14);
    if (name == VRT_IFDATA_I14Q14)
        return static_cast<quint32>(StreamId::I14Q14);
    if (name == VRT_IFDATA_I24)
        return static_cast<quint32>(StreamId::I24);
    return 0;
}

QString rfe_mode_name(int code) {
    switch (code) {
    case 0:
        return "SH";
    case 1:
        return "HDR";
    case 2:
        return "DD";
    default:
        return QString();
    }
}

int rfe_mode_code(const QString& name) {
    if (name == "SH")
        return 0;
    if (name == "HDR")
        return 1;
    if (name == "DD")
        return 2;
    // Not 0, which is the valid code of SH.
    return -1;
}

} // namespace nrxproto
