// Discovery replies as any host on the network could send them: an accepted reply names an
// analyzer with clean, bounded fields and a usable address.

#include "fuzz_check.h"

#include "device/discovery.h"

#include <QHostAddress>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The nonce our query carried; inputs that should match start "NRXHERE 5eed ".
    static const QByteArray nonce = "5eed";
    const QByteArray datagram = fuzz_bytes(data, size);
    for (const QHostAddress& sender :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        const OptionMap found = parse_discovery_reply(datagram, nonce, sender);
        if (found.isEmpty())
            continue;
        for (const char* key : {"MODEL", "SERIAL", "FIRMWARE", "HOST"}) {
            const QString v = found.value(key).toString();
            FUZZ_CHECK(!v.isEmpty());
            for (QChar c : v)
                FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
        }
        for (const char* key : {"MODEL", "SERIAL", "FIRMWARE"})
            FUZZ_CHECK(found.value(key).toString().size() <= 64);
        FUZZ_CHECK(datagram.trimmed().startsWith("NRXHERE " + nonce + ' '));
        // The host names the sender, with a port only when it is not the default one.
        const QString host = found.value("HOST").toString();
        FUZZ_CHECK(host.startsWith(sender.protocol() == QAbstractSocket::IPv4Protocol
                                       ? QString("127.0.0.1")
                                       : QString("::1")) ||
                   host.startsWith("[::1]:"));
    }
    return 0;
}
