/*
 * Holds the analyzer settings as one insertion-ordered map from field name to QVariant, in which
 * an invalid QVariant means the field is absent. The default constructor puts each name of FIELDS
 * into the map first; the other constructor and both factories build on that, so the fields come
 * first in a fixed order and extra keys follow. Typed readers convert from the map on each call,
 * so a set is seen by the next read. Nested maps are held by value, and a change to one must be
 * written back. Exporting with to_json_object can also rewrite device_identifier in the record.
 */
#include "core/state.h"

#include <stdexcept>

const QStringList& SpecAState::FIELDS() {
    // The order here fixes the order of entries(), because OptionMap keeps keys in the order of
    // first insertion. A name must be listed here to be accepted as an override and to be copied
    // from one record to another.
    static const QStringList fields = {"capturemode",
                                       "center",
                                       "rbw_auto",
                                       "rbw",
                                       "rbw_values",
                                       "vbw_ratio",
                                       "span",
                                       "decimation",
                                       "fshift",
                                       "device_settings",
                                       "device_class",
                                       "device_identifier",
                                       "playback",
                                       "recording",
                                       "geolocation",
                                       "fstart",
                                       "fstop",
                                       "centermin",
                                       "centermax",
                                       "spanmin",
                                       "spanmax",
                                       "fstartmin",
                                       "fstartmax",
                                       "fstopmin",
                                       "fstopmax",
                                       "expectedIQformat",
                                       "save_time_limited",
                                       "save_until"};
    return fields;
}

const QStringList& SpecAState::JSON_KEYS() {
    // The names in FIELDS except save_time_limited and save_until, so 28 fields give 26 keys. A
    // new field is exported only when it is added here too.
    static const QStringList keys = {"capturemode",  "center",
                                     "centermin",    "centermax",
                                     "span",         "spanmin",
                                     "spanmax",      "fstart",
                                     "fstartmin",    "fstartmax",
                                     "fstop",        "fstopmin",
                                     "fstopmax",     "rbw_auto",
                                     "rbw",          "rbw_values",
                                     "vbw_ratio",    "decimation",
                                     "fshift",       "device_settings",
                                     "device_class", "device_identifier",
                                     "playback",     "recording",
                                     "geolocation",  "expectedIQformat"};
    return keys;
}

bool SpecAState::is_field(const QString& key) {
    return FIELDS().contains(key);
}

SpecAState::SpecAState() {
    // Inserting each field as absent reserves its place: a later insert replaces the value where
    // it stands, so the order in which fields are set does not show.
    for (const QString& field : FIELDS())
        m_values.insert(field, QVariant());
}

SpecAState::SpecAState(const SpecAState* other, const OptionMap& overrides) : SpecAState() {
    for (const auto& entry : overrides)
        if (!is_field(entry.first))
            throw std::invalid_argument(
                QString("SpecAState has no field '%1'").arg(entry.first).toStdString());
    // Walking the fields rather than the entries of the source is what leaves the source's extra
    // entries behind.
    for (const QString& field : FIELDS()) {
        // value() yields an invalid QVariant both for a missing key and for one stored as absent,
        // so an override cannot clear a field. With center 100 in the source and an absent center
        // in the overrides, the new record still has 100.
        const QVariant given = overrides.value(field);
        if (given.isValid())
            m_values.insert(field, given);
        else if (other)
            m_values.insert(field, other->get(field));
    }
    // A fresh device-settings map so that in-place device changes of the new record never reach
    // the source's.
    const QVariant ds = m_values.value("device_settings");
    // A value of another type stays as it was taken; device_settings() then reads it as an empty
    // map.
    if (ds.isValid() && ds.typeId() == qMetaTypeId<OptionMap>())
        m_values.insert("device_settings", QVariant::fromValue(ds.value<OptionMap>()));
}

SpecAState SpecAState::from_map(const OptionMap& source_plus_overrides) {
    SpecAState s;
    for (const auto& entry : source_plus_overrides)
        if (is_field(entry.first) && entry.second.isValid())
            s.m_values.insert(entry.first, entry.second);
    // Going through the copying constructor gives the result its own device_settings map, as for a
    // record made from another one.
    return SpecAState(&s, OptionMap());
}

SpecAState SpecAState::from_json_object(const OptionMap& map) {
    SpecAState s;
    for (const auto& entry : map) {
        if (!is_field(entry.first))
            throw std::invalid_argument(
                QString("SpecAState has no field '%1'").arg(entry.first).toStdString());
        // Fields the map does not mention keep the absent value from the default constructor, and
        // the map's own key order is not taken over.
        s.m_values.insert(entry.first, entry.second);
    }
    return s;
}

OptionMap SpecAState::to_json_object() {
    const QVariant id = m_values.value("device_identifier");
    const bool empty =
        !id.isValid() || (id.typeId() == QMetaType::QByteArray ? id.toByteArray().isEmpty()
                                                               : id.toString().isEmpty());
    // Leaves before the record is touched, so a call without an identifier changes nothing.
    if (empty)
        return OptionMap();
    const QString text = id.typeId() == QMetaType::QByteArray
                             ? QString::fromUtf8(id.toByteArray()).trimmed()
                             : id.toString().trimmed();
    // Stored back so that later reads and the map built below see the same text: the bytes of " X1
    // " become the text "X1". This write is why the method is not const.
    m_values.insert("device_identifier", text);

    // Absent fields are exported too, with an invalid value, so a non-empty result has the same
    // keys whatever is set.
    OptionMap out;
    for (const QString& key : JSON_KEYS())
        out.insert(key, m_values.value(key));
    return out;
}

QVariant SpecAState::get(const QString& key) const {
    return m_values.value(key);
}

void SpecAState::set(const QString& key, const QVariant& value) {
    // Storing an invalid value makes a field absent but keeps its key and its place.
    m_values.insert(key, value);
}

bool SpecAState::has(const QString& key) const {
    // Tests the value and not the key, since each field has its key from construction on.
    return m_values.value(key).isValid();
}

bool SpecAState::sweeping() const {
    // The comparison is case-sensitive, and an absent mode reads as empty text, which counts as
    // not sweeping.
    return capturemode() == "Sweep";
}

QString SpecAState::rfe_mode() const {
    const QVariant mode = device_setting("rfe_mode");
    // Only a missing entry falls back to "SH"; an entry holding empty text is returned as empty.
    return mode.isValid() ? mode.toString() : QString("SH");
}

int SpecAState::get_decimation() const {
    const QVariant d = m_values.value("decimation");
    if (!d.isValid())
        return 1;
    // Goes through double so that 4, 4.0 and the text "4" all give 4; a fraction is cut off, 4.9
    // giving 4. A present value that is not a number gives 0, not the default 1.
    return static_cast<int>(d.toDouble());
}

QString SpecAState::trigger_type() const {
    const QVariant trigger = device_setting("trigger");
    // The trigger is a map inside the device-settings map; a value that is not a map is treated
    // like a missing one.
    if (!trigger.isValid() || trigger.typeId() != qMetaTypeId<OptionMap>())
        return "NONE";
    const QVariant type = trigger.value<OptionMap>().value("type");
    return type.isValid() ? type.toString() : QString("NONE");
}

double SpecAState::number(const char* key) const {
    return m_values.value(QString::fromLatin1(key)).toDouble();
}

QString SpecAState::capturemode() const {
    return m_values.value("capturemode").toString();
}
double SpecAState::center() const {
    return number("center");
}
double SpecAState::span() const {
    return number("span");
}
double SpecAState::fstart() const {
    return number("fstart");
}
double SpecAState::fstop() const {
    return number("fstop");
}
double SpecAState::rbw() const {
    return number("rbw");
}
bool SpecAState::rbw_auto() const {
    return m_values.value("rbw_auto").toBool();
}
QVariantList SpecAState::rbw_values() const {
    return m_values.value("rbw_values").toList();
}
int SpecAState::vbw_ratio() const {
    return static_cast<int>(number("vbw_ratio"));
}
double SpecAState::fshift() const {
    return number("fshift");
}
bool SpecAState::playback() const {
    return m_values.value("playback").toBool();
}
bool SpecAState::recording() const {
    return m_values.value("recording").toBool();
}

OptionMap SpecAState::device_settings() const {
    const QVariant ds = m_values.value("device_settings");
    // The result is a copy, so writing to it does not change the record; set_device_setting does
    // that.
    return ds.typeId() == qMetaTypeId<OptionMap>() ? ds.value<OptionMap>() : OptionMap();
}

QVariant SpecAState::device_setting(const QString& key) const {
    const QVariant ds = m_values.value("device_settings");
    if (!ds.isValid() || ds.typeId() != qMetaTypeId<OptionMap>())
        return QVariant();
    return ds.value<OptionMap>().value(key);
}

void SpecAState::set_device_setting(const QString& key, const QVariant& value) {
    // Reads a copy, changes it and stores it again, because value<OptionMap>() gives no access to
    // the map inside the QVariant. A device_settings value that is not a map is replaced by a new
    // map holding just this key.
    OptionMap ds = device_settings();
    ds.insert(key, value);
    m_values.insert("device_settings", QVariant::fromValue(ds));
}

OptionMap SpecAState::geolocation() const {
    const QVariant g = m_values.value("geolocation");
    return g.typeId() == qMetaTypeId<OptionMap>() ? g.value<OptionMap>() : OptionMap();
}

QString SpecAState::device_class() const {
    return m_values.value("device_class").toString();
}

QString SpecAState::device_identifier() const {
    const QVariant id = m_values.value("device_identifier");
    // Decodes bytes but does not trim, so the result can differ from the exported identifier until
    // to_json_object has rewritten the record.
    return id.typeId() == QMetaType::QByteArray ? QString::fromUtf8(id.toByteArray())
                                                : id.toString();
}

double SpecAState::centermin() const {
    return number("centermin");
}
double SpecAState::centermax() const {
    return number("centermax");
}
double SpecAState::spanmin() const {
    return number("spanmin");
}
double SpecAState::spanmax() const {
    return number("spanmax");
}
double SpecAState::fstartmin() const {
    return number("fstartmin");
}
double SpecAState::fstartmax() const {
    return number("fstartmax");
}
double SpecAState::fstopmin() const {
    return number("fstopmin");
}
double SpecAState::fstopmax() const {
    return number("fstopmax");
}
QString SpecAState::expectedIQformat() const {
    return m_values.value("expectedIQformat").toString();
}
bool SpecAState::save_time_limited() const {
    return m_values.value("save_time_limited").toBool();
}
QVariant SpecAState::save_until() const {
    // Returned as stored, without conversion, so that an absent value stays recognisable.
    return m_values.value("save_until");
}
