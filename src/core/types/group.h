#pragma once
// A fixed group of values (a pair, triple, colour or gradient stop). Kept apart from a list
// because settings files write groups as "(a, b)" and lists as "[a, b]" and read them back
// differently. Any thread.

#include <QColor>
#include <QVariant>
#include <QVariantList>

#include <initializer_list>
#include <optional>

struct Group {
    QVariantList items;

    Group() = default;
    Group(std::initializer_list<QVariant> values) : items(values) {}
    explicit Group(const QVariantList& values) : items(values) {}

    int size() const { return items.size(); }
    const QVariant& at(int i) const { return items.at(i); }
    double number(int i) const { return items.value(i).toDouble(); }

    bool operator==(const Group& other) const;
    bool operator!=(const Group& other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(Group)

namespace values {

// Value conventions: absent is an invalid QVariant; bool, whole number (qlonglong), float
// (double), text (QString), list (QVariantList) and group (Group) are told apart by type.
enum class Kind { Absent, Bool, Whole, Float, Text, List, Group, Map, Other };

Kind kind_of(const QVariant& v);
inline bool is_absent(const QVariant& v) {
    return !v.isValid();
}

inline QVariant whole(qlonglong n) {
    return QVariant::fromValue<qlonglong>(n);
}
inline QVariant real(double x) {
    return QVariant::fromValue<double>(x);
}
inline QVariant text(const QString& s) {
    return QVariant::fromValue<QString>(s);
}
inline QVariant group(std::initializer_list<QVariant> items) {
    return QVariant::fromValue(Group(items));
}
inline QVariant list(const QVariantList& items) {
    return QVariant::fromValue(items);
}

// A group, or a list, read as a group (settings files may give either).
Group to_group(const QVariant& v);
// A number option as a float: the first element of a list or group; nothing when absent, text,
// a boolean or not a number. Infinities pass (a power may be -inf).
std::optional<double> number_of(const QVariant& v);
// An (r, g, b[, a]) group as a colour; opaque black when it is not one.
QColor to_color(const QVariant& v);
QVariant from_color(const QColor& c, bool with_alpha);

// Registers the group and map types with Qt's meta-type system (call once before use; idempotent).
void register_types();

} // namespace values
