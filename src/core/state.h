#pragma once
// SpecAState: the record of what the analyzer is set to (capture mode, frequency window and its
// limits in Hz, RBW, decimation, device settings, data source, GPS position). Fields are kept by
// name so that access by key, extra entries and the 26-key map form all come from one table.
// Owned by the controller and read by listeners on the GUI thread; not thread-safe.

#include "core/types/group.h"
#include "core/types/ordered_map.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class SpecAState {
public:
    // Field names in construction order.
    static const QStringList& FIELDS();
    // The keys of to_json_object, in order.
    static const QStringList& JSON_KEYS();
    static bool is_field(const QString& key);

    // Every field absent.
    SpecAState();
    // Each field takes the override when one is given (an absent override counts as not given)
    // and the source's value otherwise; without a source, the override or absent. Extra entries of
    // the source are not carried over. device_settings is always copied into a new map; OptionMap
    // is a value type, so the trigger map inside it is a copy as well rather than shared.
    // Throws std::invalid_argument when an override names no field.
    SpecAState(const SpecAState* other, const OptionMap& overrides);
    // A record from a map such as the factory defaults; keys that name no field are ignored.
    static SpecAState from_map(const OptionMap& source_plus_overrides);
    // A record whose fields are exactly the map's entries; throws std::invalid_argument on a key
    // that names no field.
    static SpecAState from_json_object(const OptionMap& map);

    // The 26-key state map, or an empty map when device_identifier is empty or absent. Normalises
    // device_identifier in the record itself first (UTF-8 bytes become text, white space trimmed).
    OptionMap to_json_object();

    // The value of a field or extra entry; absent for unknown keys.
    QVariant get(const QString& key) const;
    // Sets a field; a key that names no field becomes an extra entry.
    void set(const QString& key, const QVariant& value);
    // True when the key holds a present value.
    bool has(const QString& key) const;
    // Every field (in construction order) followed by the extra entries.
    const OptionMap& entries() const { return m_values; }

    bool sweeping() const;
    // Front-end mode; "SH" when device_settings or its entry is missing.
    QString rfe_mode() const;
    // decimation as a whole number, 1 when absent.
    int get_decimation() const;
    // The trigger's type; "NONE" when any part is missing.
    QString trigger_type() const;

    // Typed reads; an absent field reads as 0, empty or false.
    QString capturemode() const;
    double center() const;
    double span() const;
    double fstart() const;
    double fstop() const;
    double rbw() const;
    bool rbw_auto() const;
    QVariantList rbw_values() const;
    int vbw_ratio() const;
    double fshift() const;
    bool playback() const;
    bool recording() const;
    OptionMap device_settings() const;
    QVariant device_setting(const QString& key) const;
    // Creates the device-settings map when it is absent.
    void set_device_setting(const QString& key, const QVariant& value);
    OptionMap geolocation() const;
    QString device_class() const;
    QString device_identifier() const;
    double centermin() const;
    double centermax() const;
    double spanmin() const;
    double spanmax() const;
    double fstartmin() const;
    double fstartmax() const;
    double fstopmin() const;
    double fstopmax() const;
    QString expectedIQformat() const;
    bool save_time_limited() const;
    QVariant save_until() const;

    bool operator==(const SpecAState& other) const { return m_values == other.m_values; }
    bool operator!=(const SpecAState& other) const { return !(*this == other); }

private:
    double number(const char* key) const;

    OptionMap m_values;
};

// Listeners keep the shared record, so later partial changes reach them.
using SpecAStatePtr = std::shared_ptr<SpecAState>;
Q_DECLARE_METATYPE(SpecAStatePtr)
