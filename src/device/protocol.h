#pragma once
// The NRX wire protocol shared by our client and the simulated analyzer: command texts, reply
// words, default ports, packet layout and context field codes. docs/protocol.md describes it for
// a reader who wants to write a peer. Constants and pure functions, any thread.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace nrxproto {

// Default ports of an analyzer (an address without a port uses the control port).
constexpr quint16 DEFAULT_CONTROL_PORT = 37001;
constexpr quint16 DEFAULT_DATA_PORT = 37002;
constexpr quint16 DEFAULT_DISCOVERY_PORT = 37001; // UDP
constexpr quint16 DEFAULT_HTTP_PORT = 80;

// Control channel: one command per line, "<tag> <command>", answered by "<tag> <word> [text]".
constexpr int MAX_LINE_LENGTH = 65536; // bytes, terminator included; longer lines break the link
inline const QByteArray REPLY_OK = "OK";
inline const QByteArray REPLY_ERR = "ERR";
inline const QByteArray REPLY_WAIT = "WAIT"; // an armed triggered capture is still waiting

namespace cmd {
inline const QString IDN = "*IDN?";
inline const QString RESET = "*RST";
inline const QString SESSION = "SYSTem:SESSion?";
inline const QString DATA_PORT = "SYSTem:DATA:PORT?";
inline const QString HTTP_PORT = "SYSTem:HTTP:PORT?";
inline const QString ABORT = "SYSTem:ABORt";
inline const QString FLUSH = "SYSTem:FLUSh";
inline const QString SWEEP_CLEAR = "SWEep:LIST:CLEar";
inline const QString ATTENUATOR = "INPut:ATTenuator";        // <dB>
inline const QString PSFM_GAIN = "INPut:GAIN";               // LOW|MEDIUM|HIGH
inline const QString HDR_GAIN = "INPut:GAIN:HDR";            // <dB>
inline const QString IQ_OUTPUT_PATH = "OUTPut:IQ:MODE";      // DIGITIZER|CONNECTOR
inline const QString PLL_REFERENCE = "SOURce:REFerence:PLL"; // INT|EXT|GNSS
inline const QString TRIGGER_TYPE = "TRIGger:TYPE";          // NONE|LEVEL|PULSE
inline const QString TRIGGER_LEVEL = "TRIGger:LEVel";        // <fstart>,<fstop>,<dBm>
inline const QString SYNC_MASTER = "SYSTem:SYNC:MASTer";     // On|Off
inline const QString FLATTENING = "CALibration:FLATtening?";
// CAPTure:BLOCk <rfe_mode>,<freq Hz>,<samples>,<decimation>: one block on the data channel.
inline const QString CAPTURE_BLOCK = "CAPTure:BLOCk";
// CAPTure:STReam <rfe_mode>,<freq Hz>,<decimation>,<samples per packet>: a gap-free I/Q stream on
// the data channel until CAPTure:STReam:STOP (or an abort, flush or reset, which end it with an
// ERR line under the stream's tag).
inline const QString CAPTURE_STREAM = "CAPTure:STReam";
inline const QString CAPTURE_STREAM_STOP = "CAPTure:STReam:STOP";
} // namespace cmd

// Data channel: after "SESSION <id>\n" from the client, big-endian 32-bit words.
constexpr int HEADER_WORDS = 6; // header, stream id, tag, tsi, tsf (2 words)
constexpr int MAX_PAYLOAD_WORDS = 16384;
constexpr int MAX_PACKET_WORDS = HEADER_WORDS + MAX_PAYLOAD_WORDS;
constexpr int MAX_CONTEXT_FIELDS = 64;
constexpr int CONTEXT_FIELD_WORDS = 3; // field code + 64-bit IEEE double
constexpr int MAX_BLOCK_SAMPLES = 1 << 22;
// Samples per data packet of a stream: one packet's payload holds at most this many I/Q words.
constexpr int MIN_STREAM_PACKET = 16;
constexpr int MAX_STREAM_PACKET = MAX_PAYLOAD_WORDS;
// A stream's sample clock: the analyzer's ADC rate divided by the decimation; one sample lasts
// STREAM_TICK_PS * decimation picoseconds, so time stamps of a stream add up exactly.
constexpr qint64 ADC_RATE_HZ = 200000000;
constexpr qint64 STREAM_TICK_PS = 1000000000000LL / ADC_RATE_HZ;

enum class PacketType : quint32 { IfData = 0x1, Context = 0x4 };

enum class StreamId : quint32 {
    Context = 0x90000000,
    I14 = 0x90000001,
    I14Q14 = 0x90000002,
    I24 = 0x90000003,
};

enum class ContextField : quint32 {
    RefLevel = 1,           // dBm that a 0 dBFS sine at the ADC corresponds to
    RfFreq = 2,             // tuning frequency, Hz
    SampleRate = 3,         // Hz
    Bandwidth = 4,          // Hz
    Samples = 5,            // samples in the block that follows
    Decimation = 6,         //
    Overrange = 7,          // 1 when the ADC clipped during the block
    UsableStart = 8,        // first usable fraction of the spectrum (0..1)
    UsableStop = 9,         // last usable fraction of the spectrum (0..1)
    RfeMode = 10,           // 0 SH, 1 HDR, 2 DD
    Latitude = 20,          // degrees
    Longitude = 21,         // degrees
    Altitude = 22,          // m
    SpeedOverGround = 23,   // m/s
    Heading = 24,           // degrees
    Track = 25,             // degrees
    MagneticVariation = 26, // degrees
};

// The GPS fields, in the order the program keeps them (state, controller, recordings): the name
// used everywhere above the wire, the context field that carries it and whether recordings store
// it (their geolocation line holds the recorded ones in this order).
struct GpsField {
    const char* name;
    ContextField code;
    bool recorded;
};
inline constexpr GpsField GPS_FIELD_TABLE[] = {
    {"latitude", ContextField::Latitude, true},
    {"longitude", ContextField::Longitude, true},
    {"altitude", ContextField::Altitude, true},
    {"speedoverground", ContextField::SpeedOverGround, true},
    {"heading", ContextField::Heading, false},
    {"track", ContextField::Track, true},
    {"magneticvariation", ContextField::MagneticVariation, false},
};
// The table's entry for a context field code; null when the code is not a GPS field.
inline const GpsField* gps_field(quint32 code) {
    for (const GpsField& field : GPS_FIELD_TABLE)
        if (static_cast<quint32>(field.code) == code)
            return &field;
    return nullptr;
}
// The name of a GPS context field (empty text when the field is not one).
inline QString gps_name(ContextField code) {
    const GpsField* field = gps_field(static_cast<quint32>(code));
    return field ? QString::fromLatin1(field->name) : QString();
}

// Word 0 of a packet: type (bits 28..31), packet count (16..19), size in words (0..15).
inline quint32 make_header(PacketType type, int count, int size_words) {
    return (static_cast<quint32>(type) << 28) | ((static_cast<quint32>(count) & 0xF) << 16) |
           (static_cast<quint32>(size_words) & 0xFFFF);
}

// One reply line of the control channel, "<tag> <word> [text]" (line end removed).
struct ReplyLine {
    quint32 tag = 0;
    QByteArray word; // OK, ERR, WAIT or whatever the peer sent
    QString text;    // the rest, UTF-8 decoded; empty when none
};
// Splits a reply line; false when it does not start with a tag and a space.
bool parse_reply_line(const QByteArray& line, ReplyLine* out);

// A port number as the analyzer reports one (1 to 65535); false for anything else.
bool parse_port(const QString& text, quint16* port);

// Format identifier text of a stream id; empty when unknown.
QString stream_name(quint32 stream_id);
// Stream id of a format identifier text; 0 when unknown.
quint32 stream_code(const QString& name);
// Front-end mode name <-> context code.
QString rfe_mode_name(int code);
int rfe_mode_code(const QString& name);

// Discovery over UDP: "NRXDISCOVER <nonce>" -> "NRXHERE <nonce> key=value;..." (see docs).
inline const QByteArray DISCOVERY_QUERY = "NRXDISCOVER";
inline const QByteArray DISCOVERY_REPLY = "NRXHERE";
constexpr int MAX_DISCOVERY_DATAGRAM = 1024;

// The HTTP restart request's path.
inline const QString RESTART_PATH = "/cgi-bin/restartNrx.cgi";

} // namespace nrxproto
