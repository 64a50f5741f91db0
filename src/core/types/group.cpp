/*
 * Sorts loosely typed option values into kinds and turns them into numbers, groups and colours.
 * Number and colour reads both go through to_group, so a list works wherever a group does, and its
 * empty result for other input is what their size checks turn into nothing or black.
 */
#include "core/types/group.h"

#include "core/types/ordered_map.h"

bool Group::operator==(const Group& other) const {
    return items == other.items;
}

namespace values {

Kind kind_of(const QVariant& v) {
    if (!v.isValid())
        return Kind::Absent;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Kind::Whole;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Float;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return Kind::Text;
    case QMetaType::QVariantList:
        return Kind::List;
    default:
        break;
    }
    // Ids of types declared with Q_DECLARE_METATYPE are assigned at run time, so they cannot be
    // case labels above.
    if (v.typeId() == qMetaTypeId<Group>())
        return Kind::Group;
    if (v.typeId() == qMetaTypeId<OptionMap>())
        return Kind::Map;
    return Kind::Other;
}

std::optional<double> number_of(const QVariant& value) {
    if (!value.isValid())
        return std::nullopt;
    QVariant v = value;
    if (v.metaType() == QMetaType::fromType<Group>() ||
        v.metaType().id() == QMetaType::QVariantList) {
        const Group g = to_group(v);
        if (g.size() == 0)
            return std::nullopt;
        v = g.at(0);
    }
    if (v.metaType().id() == QMetaType::QString || v.metaType().id() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const double x = v.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return x;
}

Group to_group(const QVariant& v) {
    if (v.typeId() == qMetaTypeId<Group>())
        return v.value<Group>();
    if (v.typeId() == QMetaType::QVariantList)
        return Group(v.toList());
    return Group();
}

QColor to_color(const QVariant& v) {
    const Group g = to_group(v);
    if (g.size() < 3)
        return QColor(0, 0, 0);
    // Rounds before clamping, so 127.6 gives 128 and 300 gives 255; an entry that is no number
    // reads as 0.
    auto channel = [&](int i) { return qBound(0, qRound(g.number(i)), 255); };
    return QColor(channel(0), channel(1), channel(2), g.size() > 3 ? channel(3) : 255);
}

QVariant from_color(const QColor& c, bool with_alpha) {
    if (with_alpha)
        return group({whole(c.red()), whole(c.green()), whole(c.blue()), whole(c.alpha())});
    return group({whole(c.red()), whole(c.green()), whole(c.blue())});
}

void register_types() {
    qRegisterMetaType<Group>("Group");
    qRegisterMetaType<OptionMap>("OptionMap");
    qRegisterMetaType<IndexedOptions>("IndexedOptions");
}

} // namespace values
