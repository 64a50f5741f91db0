/*
 * Turns the controller's configuration into INI text and back. render() flattens the nested state
 * into one section of plain entries and adds the option stores; save() puts that text on disk.
 * load() runs the other way: parse() collects raw texts by section, known entries are converted to
 * the types the controller holds at present, the nested state is rebuilt and the frequency window
 * is checked. The controller is changed by one call at the very end, so a refused file leaves it
 * as it was. The present configuration thus serves as the schema: names it lacks are dropped.
 */
#include "io/settings_file.h"

#include "core/controller.h"
#include "core/state.h"
#include "core/util.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRect>
#include <QRectF>
#include <QSaveFile>

#include <ini.h>

#include <cmath>
#include <exception>
#include <optional>

Q_LOGGING_CATEGORY(lcSettingsFile, "settings_file")

namespace {

// The writer and the loader share these names. A section load() does not find under its name
// counts as empty, so renaming one makes files saved earlier lose that part; with the device
// options renamed they would be refused, as center and span come from there.
const QString DEVICE_OPTIONS = QStringLiteral("device_options");
const QString PLOT_OPTIONS = QStringLiteral("plot_options");
const QString APP_OPTIONS = QStringLiteral("app_options");
const QString OPTIONS = QStringLiteral("options");
const QString TAB_OPTIONS = QStringLiteral("tab_options");
const QString WINDOW_OPTIONS = QStringLiteral("window_options");
const QString MARKER_OPTIONS = QStringLiteral("marker_options");
const QString TRACE_OPTIONS = QStringLiteral("trace_options");

// Lines we refuse to read at all; far beyond anything the writer produces.
constexpr int MAX_LINE_BYTES = 1 << 20;
// No window may start below the analyzer's lowest frequency; the state refuses such a record.
constexpr double MIN_START_HZ = 9000.0;

using Entries = OrderedMap<QString, QString>;

OptionMap as_map(const QVariant& v) {
    if (v.isValid() && v.typeId() == qMetaTypeId<OptionMap>())
        return v.value<OptionMap>();
    return OptionMap();
}

bool is_map(const QVariant& v) {
    return v.isValid() && v.typeId() == qMetaTypeId<OptionMap>();
}

// Names are lowered here and again in collect_entry(), while the lookup in the store on loading is
// exact. An option therefore has to be lower case in its store to be restored.
void add_entry(QByteArray& out, const QString& key, const QVariant& value) {
    out += key.toLower().toUtf8();
    out += " = ";
    out += SettingsFile::value_text(value).toUtf8();
    out += '\n';
}

void add_section(QByteArray& out, const QString& name, const OptionMap& entries) {
    out += '[' + name.toUtf8() + "]\n";
    for (const auto& entry : entries)
        add_entry(out, entry.first, entry.second);
    out += '\n';
}

// Index and option name are joined into one key: the option width of item 2 becomes 2-width, and
// that of item -1 becomes -1-width. split_indexed_key() takes them apart again.
void add_indexed_section(QByteArray& out, const QString& name, const IndexedOptions& store) {
    out += '[' + name.toUtf8() + "]\n";
    for (const auto& item : store)
        for (const auto& entry : item.second)
            add_entry(out, QStringLiteral("%1-%2").arg(item.first).arg(entry.first), entry.second);
    out += '\n';
}

struct ParseContext {
    IniSections* sections = nullptr;
    QString error;
};

// Called by the parser for each entry. Returning 0 marks the line as bad, which makes
// ini_parse_string() report it and parse() refuse the file; the first such message is kept.
int collect_entry(void* user, const char* section, const char* name, const char* value) {
    auto* context = static_cast<ParseContext*>(user);
    const QString section_name = QString::fromUtf8(section);
    const QString key = QString::fromUtf8(name).toLower();
    const QString text = QString::fromUtf8(value ? value : "");
    if (section_name.isEmpty()) {
        if (context->error.isEmpty())
            context->error = QStringLiteral("the entry \"%1\" stands before any section").arg(key);
        return 0;
    }
    Entries& entries = (*context->sections)[section_name];
    // A repeated name is a continuation line (or a repeated key); keep every part, as the
    // value then cannot silently take just one of them.
    if (entries.contains(key))
        entries.insert(key, entries.value(key) + QLatin1Char('\n') + text);
    else
        entries.insert(key, text);
    return 1;
}

// A file is refused as a whole when any value it restores does not convert, so a typing error
// in one entry never leaves the configuration half loaded.
class Converter {
public:
    QVariant operator()(const QString& section, const QString& key, const QString& text,
                        const QVariant& template_value) {
        bool ok = true;
        const QVariant v = decode_config_type(text, template_value, &ok);
        // An invalid result stands for None and passes only if the text says None; otherwise it is
        // a failed conversion. Errors are collected rather than returned, so load() can list them
        // together and must look at them before using the values.
        if (!ok || (!v.isValid() && text.trimmed() != QLatin1String("None")))
            errors << QStringLiteral("[%1] %2 = %3").arg(section, key, text.left(60));
        return v;
    }
    QStringList errors;
};

// "<number>-<option>" or "-1-<option>"; false when the number is not one.
bool split_indexed_key(const QString& key, int* index, QString* option) {
    // With a leading dash the index is taken as -1 and the option starts after the last dash:
    // -1-width gives width. Names used under -1 must therefore hold no dash. Otherwise the first
    // dash divides, so 3-a-b gives 3 and a-b.
    if (key.startsWith(QLatin1Char('-'))) {
        *index = -1;
        *option = key.mid(key.lastIndexOf(QLatin1Char('-')) + 1);
        return true;
    }
    const int dash = key.indexOf(QLatin1Char('-'));
    if (dash <= 0)
        return false;
    bool ok = false;
    *index = key.left(dash).toInt(&ok);
    *option = key.mid(dash + 1);
    return ok;
}

// The entries of a section the current store knows, converted to the types it holds; names it
// does not know and those in `skipped` are left out.
OptionMap convert_section(const IniSections& sections, const QString& section,
                          const OptionMap& current, Converter& convert,
                          const QStringList& skipped = {}) {
    OptionMap out;
    for (const auto& entry : sections.value(section))
        if (current.contains(entry.first) && !skipped.contains(entry.first))
            out.insert(entry.first,
                       convert(section, entry.first, entry.second, current.value(entry.first)));
    return out;
}

// An item appears in out only when at least one of its options is known, and an index the store
// lacks is skipped, so a file cannot add markers or traces.
void convert_indexed(const Entries& entries, const IndexedOptions& current, const QString& section,
                     Converter& convert, IndexedOptions* out) {
    for (const auto& entry : entries) {
        int index = 0;
        QString option;
        if (!split_indexed_key(entry.first, &index, &option) || !current.contains(index))
            continue;
        const OptionMap& options = current.value(index);
        if (!options.contains(option))
            continue;
        (*out)[index].insert(option,
                             convert(section, entry.first, entry.second, options.value(option)));
    }
}

} // namespace

const QStringList& SettingsFile::SECTIONS() {
    static const QStringList sections = {DEVICE_OPTIONS, PLOT_OPTIONS, APP_OPTIONS,
                                         OPTIONS,        TAB_OPTIONS,  WINDOW_OPTIONS,
                                         MARKER_OPTIONS, TRACE_OPTIONS};
    return sections;
}

QString SettingsFile::value_text(const QVariant& value) {
    QString text;
    // A window rectangle is kept as its (x, y, width, height) text; it reads back as text.
    if (value.typeId() == QMetaType::QRect) {
        const QRect r = value.toRect();
        text = format_literal(values::group({values::whole(r.x()), values::whole(r.y()),
                                             values::whole(r.width()), values::whole(r.height())}));
    } else if (value.typeId() == QMetaType::QRectF) {
        const QRectF r = value.toRectF();
        text = format_literal(values::group({r.x(), r.y(), r.width(), r.height()}));
    } else {
        text = format_config_value(value);
    }
    // A line break would end the entry early and turn the rest into a line of its own.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

QByteArray SettingsFile::render(SpecAController& controller) {
    OptionMap device_options;
    const OptionMap state_map = controller.state()->to_json_object();
    // The nesting is removed here and restored by load(), which finds the place of a key by
    // looking it up in the present trigger, device settings and state. Names on these levels must
    // differ, as they share one section.
    for (const auto& entry : state_map) {
        const QString& key = entry.first;
        // load() computes both from center and span, so storing them would only make room for a
        // contradiction.
        if (key == QLatin1String("fstart") || key == QLatin1String("fstop"))
            continue;
        if (key == QLatin1String("device_settings") && is_map(entry.second)) {
            for (const auto& setting : as_map(entry.second)) {
                if (setting.first == QLatin1String("trigger") && is_map(setting.second)) {
                    for (const auto& trigger : as_map(setting.second))
                        device_options.insert(trigger.first, trigger.second);
                } else {
                    device_options.insert(setting.first, setting.second);
                }
            }
        } else if (key == QLatin1String("geolocation") && is_map(entry.second)) {
            for (const auto& gps : as_map(entry.second))
                device_options.insert(gps.first, gps.second);
        } else {
            device_options.insert(key, entry.second);
        }
    }

    QByteArray out;
    add_section(out, DEVICE_OPTIONS, device_options);
    add_section(out, PLOT_OPTIONS, controller.plot_options());
    add_section(out, APP_OPTIONS, controller.app_options());
    // A copy, so removing the operator-only options leaves the controller's own set alone. load()
    // filters them again, in case a file names them.
    OptionMap general = controller.get_options();
    for (const QString& key : SpecAController::OPERATOR_ONLY_OPTIONS())
        general.remove(key);
    add_section(out, OPTIONS, general);
    add_section(out, TAB_OPTIONS, controller.tab_options());
    add_section(out, WINDOW_OPTIONS, controller.window_options());
    add_indexed_section(out, MARKER_OPTIONS, controller.marker_options());
    add_indexed_section(out, TRACE_OPTIONS, controller.trace_options());
    return out;
}

bool SettingsFile::save(SpecAController& controller, const QString& path, QString* error) {
    const QByteArray text = render(controller);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that takes the place of the old one on commit(). When
    // the opening, the full write or the commit fails, the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        qCWarning(lcSettingsFile) << "cannot write" << path << file.errorString();
        return false;
    }
    return true;
}

bool SettingsFile::parse(const QByteArray& text, IniSections* sections, QString* error) {
    // Inline comments would cut values that hold " ;" (paths, texts), and a fixed line buffer
    // would split long lists and gradients; our files need neither limit.
    ini_allow_inline_comments = false;
    ini_allow_multiline = true;
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_max_line = MAX_LINE_BYTES;
    ini_stop_on_first_error = false;

    ParseContext context;
    context.sections = sections;
    const QByteArray terminated = text + '\0';
    // The parser takes a C string and would stop at an embedded zero byte, silently dropping the
    // rest of the file. The test is on text because terminated has such a byte at its end by
    // design.
    if (text.contains('\0')) {
        if (error)
            *error = QStringLiteral("the file holds binary data");
        return false;
    }
    // 0 means success, a positive result is the line of the first error and a negative one a
    // failure such as lack of memory. After an error sections may be partly filled, so the caller
    // has to discard it.
    const int result = ini_parse_string(terminated.constData(), collect_entry, &context);
    if (result != 0) {
        if (error)
            *error = result > 0 ? QStringLiteral("line %1 is not a section or an entry").arg(result)
                                : QStringLiteral("the file could not be read");
        if (error && !context.error.isEmpty())
            *error = context.error;
        return false;
    }
    return true;
}

bool SettingsFile::load(SpecAController& controller, const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        qCWarning(lcSettingsFile).noquote() << "not loaded:" << path << why;
        return false;
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray text = file.readAll();
    IniSections sections;
    QString parse_error;
    if (!parse(text, &sections, &parse_error))
        return fail(parse_error);

    // Everything is converted first; the controller is touched only once all of it is sound.
    Converter convert;

    // The video bandwidth and its averaging factor follow from the RBW, never from the file.
    const OptionMap plot =
        convert_section(sections, PLOT_OPTIONS, controller.plot_options(), convert,
                        {QStringLiteral("vbw"), QStringLiteral("vbw_ratio_filtered")});
    const OptionMap app = convert_section(sections, APP_OPTIONS, controller.app_options(), convert);

    // Serves twice: as the pattern for the types of the state values, and as the source of the
    // device settings and range limits the file lacks.
    const OptionMap current_state = controller.state()->to_json_object();
    const OptionMap current_settings =
        as_map(current_state.value(QStringLiteral("device_settings")));
    const OptionMap current_trigger = as_map(current_settings.value(QStringLiteral("trigger")));
    OptionMap state_json;
    OptionMap device_settings;
    OptionMap trigger;
    bool has_settings = false;
    bool has_trigger = false;
    // The device settings (and the trigger inside them) take the place of their first entry, so
    // the restored map keeps the order of the file.
    auto place_settings = [&] {
        if (!has_settings)
            state_json.insert(QStringLiteral("device_settings"), QVariant());
        has_settings = true;
    };
    // Undoes the flattening of render(). The first level that knows a key takes it: trigger, then
    // device settings, then the state itself. A key none of them knows is dropped without an
    // error.
    for (const auto& entry : sections.value(DEVICE_OPTIONS)) {
        const QString& key = entry.first;
        if (current_trigger.contains(key)) {
            place_settings();
            if (!has_trigger)
                device_settings.insert(QStringLiteral("trigger"), QVariant());
            has_trigger = true;
            trigger.insert(key,
                           convert(DEVICE_OPTIONS, key, entry.second, current_trigger.value(key)));
        } else if (current_settings.contains(key) && key != QLatin1String("trigger")) {
            place_settings();
            device_settings.insert(
                key, convert(DEVICE_OPTIONS, key, entry.second, current_settings.value(key)));
        } else if (current_state.contains(key) && key != QLatin1String("device_settings") &&
                   key != QLatin1String("geolocation")) {
            state_json.insert(key,
                              convert(DEVICE_OPTIONS, key, entry.second, current_state.value(key)));
        }
    }
    // Device settings the file lacks keep their present values: without them the analyzer would
    // be left with no output path or trigger, and every capture would be dropped.
    for (const auto& entry : current_trigger)
        if (!trigger.contains(entry.first))
            trigger.insert(entry.first, entry.second);
    // Stored after the present values were added, as the variant holds a copy of the map and later
    // changes to trigger would not reach it.
    if (current_settings.contains(QStringLiteral("trigger")) || has_trigger)
        device_settings.insert(QStringLiteral("trigger"), QVariant::fromValue(trigger));
    for (const auto& entry : current_settings)
        if (!device_settings.contains(entry.first))
            device_settings.insert(entry.first, entry.second);
    if (!device_settings.isEmpty())
        state_json.insert(QStringLiteral("device_settings"), QVariant::fromValue(device_settings));

    const OptionMap general = convert_section(sections, OPTIONS, controller.get_options(), convert);
    const OptionMap window =
        convert_section(sections, WINDOW_OPTIONS, controller.window_options(), convert);

    IndexedOptions markers;
    convert_indexed(sections.value(MARKER_OPTIONS), controller.marker_options(), MARKER_OPTIONS,
                    convert, &markers);
    IndexedOptions traces;
    convert_indexed(sections.value(TRACE_OPTIONS), controller.trace_options(), TRACE_OPTIONS,
                    convert, &traces);

    // The one check for all sections: convert was shared, so a mistake in a marker stops the load
    // just as one in the device options does.
    if (!convert.errors.isEmpty())
        return fail(QStringLiteral("these values do not convert: %1")
                        .arg(convert.errors.join(QLatin1String("; "))));
    bool center_ok = false;
    bool span_ok = false;
    // Center and span have to be in the file; the present values are not used instead. Infinity
    // and NaN are refused too, because comparisons with NaN are false and it would slip through
    // the range checks below.
    const double center = state_json.value(QStringLiteral("center")).toDouble(&center_ok);
    const double span = state_json.value(QStringLiteral("span")).toDouble(&span_ok);
    const bool has_window = state_json.value(QStringLiteral("center")).isValid() &&
                            state_json.value(QStringLiteral("span")).isValid() && center_ok &&
                            span_ok && std::isfinite(center) && std::isfinite(span);
    if (!has_window)
        return fail(
            QStringLiteral("the section [%1] has no usable center and span").arg(DEVICE_OPTIONS));
    // A center of 100 MHz with a span of 20 MHz gives 90 to 110 MHz. A center of 1 MHz with a span
    // of 2 MHz would start at 0 Hz and is refused.
    const double fstart = center - span / 2;
    const double fstop = center + span / 2;
    if (span <= 0)
        return fail(QStringLiteral("the span %1 Hz is not positive").arg(span));
    if (fstart < MIN_START_HZ)
        return fail(QStringLiteral("the window starts at %1 Hz, below 9 kHz").arg(fstart));
    // The limits the loaded state will hold: the file's own, else the present ones.
    auto limit = [&](const QString& key) {
        // A limit given as None in the file counts as not given, so the present one applies.
        // Without a usable number the result is empty and that side of the window is not checked.
        bool ok = false;
        QVariant v = state_json.value(key);
        if (!v.isValid())
            v = current_state.value(key);
        const double x = v.toDouble(&ok);
        return v.isValid() && ok && std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
    };
    const std::optional<double> lowest = limit(QStringLiteral("fstartmin"));
    const std::optional<double> highest = limit(QStringLiteral("fstopmax"));
    if ((lowest && fstart < *lowest) || (highest && fstop > *highest))
        return fail(QStringLiteral("the window %1 Hz to %2 Hz lies outside the analyzer's range")
                        .arg(fstart, 0, 'f', 0)
                        .arg(fstop, 0, 'f', 0));
    // Both replace any values the file carried, so start and stop agree with the center and span
    // just checked.
    state_json.insert(QStringLiteral("fstart"), fstart);
    state_json.insert(QStringLiteral("fstop"), fstop);

    // A trial run: the state built here is thrown away, and just the exception counts. It has to
    // come before restore_configuration(), as a refusal must leave the controller untouched.
    try {
        (void)SpecAState::from_json_object(state_json);
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }

    SpecAController::Configuration config;
    config.state = state_json;
    config.general = controller.without_operator_options(general);
    config.window = window;
    config.plot = plot;
    config.app = app;
    config.markers = markers;
    config.traces = traces;
    // Hands everything over in one call. A new check belongs above this line, since a failure
    // found later could no longer leave the configuration unchanged.
    controller.restore_configuration(config);
    return true;
}
