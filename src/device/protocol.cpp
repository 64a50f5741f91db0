#include "device/protocol.h"

#include "device/data_formats.h"

namespace nrxproto {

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
    return -1;
}

} // namespace nrxproto
