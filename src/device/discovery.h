#pragma once
// Finding analyzers (UDP query/response) and asking one to restart (HTTP POST). Asynchronous on
// the calling thread's event loop; callbacks run on that thread.

#include "core/types/ordered_map.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QHostAddress;
class QObject;

// Where discovery queries go: NRX_DISCOVERY_TARGETS (comma-separated host:port) or, without it,
// the limited broadcast address on the default discovery port.
QStringList discovery_targets();

// The fields of a reply to the query with this nonce from sender (MODEL, SERIAL, FIRMWARE, HOST),
// or an empty map when the datagram is not one. Pure, any thread.
OptionMap parse_discovery_reply(const QByteArray& datagram, const QByteArray& nonce,
                                const QHostAddress& sender);

// Sends a query to every target and, after wait_ms, calls back with one map per analyzer that
// answered (MODEL, SERIAL, FIRMWARE, HOST; HOST carries ":port" when the control port is not the
// default). Malformed, foreign and duplicate replies are ignored. context (optional) cancels the
// callback when destroyed.
void discover_nrx(std::function<void(const QList<OptionMap>& devices)> callback, int wait_ms = 1000,
                  const QStringList& targets = discovery_targets(), QObject* context = nullptr);

// POSTs the restart request to the analyzer's web server at "host" or "host:port" (port 80 when
// none). The callback gets success, or false and a reason, within 2 s.
void restart_nrx(const QString& address,
                 std::function<void(bool ok, const QString& error)> callback,
                 QObject* context = nullptr);
