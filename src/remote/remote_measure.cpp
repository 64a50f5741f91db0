// Measurements like an analyzer's: CONFigure picks the window's measurement (channel power or
// occupied bandwidth, as the measurement panel does), INITiate captures, FETCh answers what the
// window measured on the last capture, READ captures and answers, MEASure does all three.

#include "remote/remote_commands.h"
#include "remote/remote_session.h"

#include "core/acpr_setup.h"
#include "core/controller.h"
#include "core/detector_choice.h"
#include "core/marker_functions.h"
#include "core/types/group.h"
#include "device/nrx.h"

#include <cmath>

using scpi::Command;
using scpi::Error;

namespace remote {
namespace {

// Drives the window's own measurement options and reads back the figures the window leaves in
// them. The verb decides the path: CONF writes options, FETC answers, and READ and MEAS arrange a
// capture and hand the session the matching FETC text to run afterwards. Adjacent power differs in
// that its figures are computed here, from the points of trace 1, at each fetch. The session keeps
// the client's channel width and occupied percentage, which reach the window on configuring or at
// once if that measurement is shown; carrier width and offsets live in the app options. A fetch
// tests the mode first, so READ depends on an earlier configuration.
const QString MODE_KEY = QStringLiteral("measurement_mode");
const QString ANALYZER = QStringLiteral("Analyzer");
// These texts are both written to the mode option and compared with it, so they have to equal the
// window's own names exactly.
const QString CHANNEL_POWER = QStringLiteral("Channel Power");
const QString OCCUPIED_BANDWIDTH = QStringLiteral("Occupied Bandwidth");
const QString ACPR = QStringLiteral("ACPR");
const QString CARRIER_KEY = QStringLiteral("acpr_carrier_bw");
const QString OFFSETS_KEY = QStringLiteral("acpr_offsets");

enum class Measurement { ChannelPower, OccupiedBandwidth, AdjacentPower };

struct Named {
    const char* pattern;
    Measurement what;
};
// Each row is combined with each of the four verbs when the table is built, so a new measurement
// gets all its commands from one row, but also needs its cases in configure, fetch and
// measurement.
const Named MEASUREMENTS[] = {
    {"CHPower", Measurement::ChannelPower},
    {"OBWidth", Measurement::OccupiedBandwidth},
    {"ACPower", Measurement::AdjacentPower},
};

// Read from the options at each call and not remembered, so a measurement picked by the operator
// in the window counts as well.
QString mode(RemoteSession& s) {
    return s.controller().app_options().value(MODE_KEY).toString();
}

// The channel-power band around the centre: the client's integration bandwidth, or half the
// span as the panel takes it.
std::pair<double, double> channel_band(RemoteSession& s) {
    const SpecAStatePtr state = s.controller().state();
    // A width of zero means the client has set none. With the centre at 100 MHz and a span of 20
    // MHz, the band then runs from 95 to 105 MHz.
    const double width = s.channel_bandwidth > 0 ? s.channel_bandwidth : state->span() / 2.0;
    return {state->center() - width / 2.0, state->center() + width / 2.0};
}

// The width of the band the window integrates over (Hz), 0 when it holds none.
double window_channel_width(RemoteSession& s) {
    const Group region =
        values::to_group(s.controller().plot_options().value("channel_power_region"));
    // The two edges may come in either order, hence the absolute value. Anything but a pair counts
    // as no band.
    return region.size() == 2 ? std::abs(region.at(1).toDouble() - region.at(0).toDouble()) : 0.0;
}

// The band is written as absolute edges taken from the centre at this moment, so a centre that
// moves later is not followed from here.
void apply_channel_band(RemoteSession& s) {
    const auto [low, high] = channel_band(s);
    s.controller().apply_plot_options(
        {{"channel_power_region", values::group({values::real(low), values::real(high)})}});
}

// The mode is written first and its details after it. The two measurements that are not channel
// power also switch the plot's channel power off, so that it does not stay on from an earlier one.
void configure(RemoteSession& s, Measurement what) {
    SpecAController& controller = s.controller();
    switch (what) {
    case Measurement::ChannelPower:
        controller.apply_app_options({{MODE_KEY, CHANNEL_POWER}});
        controller.apply_plot_options({{"channel_power", true}});
        apply_channel_band(s);
        return;
    case Measurement::OccupiedBandwidth:
        controller.apply_app_options({{MODE_KEY, OCCUPIED_BANDWIDTH}});
        controller.apply_plot_options({{"channel_power", false}});
        // The client's percentage is sent again each time, as the window may hold another one set
        // at its panel.
        controller.apply_app_options({{"occupied_perc", s.obw_percent}});
        return;
    case Measurement::AdjacentPower:
        // No values of the session are sent here: the carrier and the offsets are already app
        // options, which fetch_acpr reads directly.
        controller.apply_app_options({{MODE_KEY, ACPR}});
        controller.apply_plot_options({{"channel_power", false}});
        return;
    }
}

// The adjacent-channel powers of what trace 1 shows, with the panel's set-up and the same
// measure: the carrier in dBm, then each offset's lower and upper channel in dBc.
void fetch_acpr(RemoteSession& s, const QString& header) {
    SpecAController& controller = s.controller();
    const auto offsets =
        acpr_setup::parse_offsets(controller.app_options().value(OFFSETS_KEY).toString());
    const RemoteSession::TracePoints points = s.trace(0);
    // The shorter of the two lists sets the count, so neither is read past its end.
    const int n = static_cast<int>(std::min(points.freq.size(), points.power.size()));
    // Offsets that cannot be parsed end here as well, as do fewer than two points.
    if (!offsets || n < 2) {
        s.add_error(Error::DataStale, header + QStringLiteral(": no capture measured"));
        return;
    }
    // Built from bare pointers into `points`, so that local has to stay alive until the measure
    // has returned.
    const spectrum_measures::Spectrum spectrum{points.freq.constData(), points.power.constData(),
                                               n};
    // The bandwidth of one point is derived from the sweep's detector, the spacing of the points
    // and the RBW. The detector is looked up from the current options, so the figures assume that
    // these still describe the trace.
    const spectrum_measures::AcprResult r = spectrum_measures::acpr(
        spectrum, controller.state()->center(),
        controller.app_options().value(CARRIER_KEY).toDouble(), *offsets,
        marker_functions::point_bandwidth(resolution::detector_name(detector_choice::for_sweep(
                                              controller.plot_options(), controller.app_options())),
                                          spectrum.freq, n, controller.state()->rbw()));
    // Without a carrier there is nothing for the dBc values to refer to, so no partial answer is
    // given.
    if (!r.carrier_dbm) {
        s.add_error(Error::DataStale, header + QStringLiteral(": the carrier band holds no point"));
        return;
    }
    QStringList values{QString::number(*r.carrier_dbm, 'f', 2)};
    // A channel without a value is sent as NAN to keep its place. Two offsets always make five
    // fields: carrier, lower 1, upper 1, lower 2, upper 2.
    for (const spectrum_measures::AcprChannel& channel : r.channels) {
        for (const std::optional<double>& dbc : {channel.lower_dbc, channel.upper_dbc})
            values << (dbc ? QString::number(*dbc, 'f', 2) : QStringLiteral("NAN"));
    }
    s.answer(values.join(QLatin1Char(',')));
}

void fetch(RemoteSession& s, Measurement what, const QString& header) {
    SpecAController& controller = s.controller();
    const QString wanted = what == Measurement::ChannelPower        ? CHANNEL_POWER
                           : what == Measurement::OccupiedBandwidth ? OCCUPIED_BANDWIDTH
                                                                    : ACPR;
    // The window holds figures for the measurement it shows, so asking for another one is refused
    // and not switched silently.
    if (mode(s) != wanted) {
        s.add_error(Error::SettingsConflict, header + QStringLiteral(": not configured"));
        return;
    }
    if (what == Measurement::AdjacentPower) {
        fetch_acpr(s, header);
        return;
    }
    // Tested before the stored figures, so that none is answered while the trace shows nothing.
    if (s.trace(0).power.isEmpty()) {
        s.add_error(Error::DataStale, header + QStringLiteral(": no capture measured"));
        return;
    }
    if (what == Measurement::ChannelPower) {
        bool ok = false;
        const double power =
            controller.trace_options().value(0).value("channel_power").toDouble(&ok);
        const double width = window_channel_width(s);
        // The width has to be above zero for the logarithm below, and the test is written so that
        // NaN fails it too.
        if (!ok || !std::isfinite(power) || !(width > 0)) {
            s.add_error(Error::DataStale, header + QStringLiteral(": no channel power measured"));
            return;
        }
        // The second field is the density, the power spread evenly over the band. -20 dBm in 1 MHz
        // gives 10 * log10(1e6) = 60, so the reply is "-20.00,-80.00".
        s.answer(
            QStringLiteral("%1,%2").arg(QString::number(power, 'f', 2),
                                        QString::number(power - 10.0 * std::log10(width), 'f', 2)));
        return;
    }
    bool ok = false;
    const double bandwidth = controller.app_options().value("occupied_bw").toDouble(&ok);
    if (!ok || !(bandwidth > 0)) {
        s.add_error(Error::DataStale, header + QStringLiteral(": no occupied bandwidth measured"));
        return;
    }
    s.answer(scpi::format_number(std::round(bandwidth)));
}

// Captures once more (a single capture while paused, the next one while capturing
// continuously) and then runs `then`.
void capture_then(RemoteSession& s, const QString& header, const QString& then) {
    SpecAController& controller = s.controller();
    // While capturing continuously nothing has to be started, and the device tests are skipped;
    // the next capture serves.
    if (controller.capture_status() != QLatin1String("continuous")) {
        // Playback from a file needs no hardware, so both device tests give way to it. The pointer
        // taken below is used only when not playing.
        if (!controller.playing_from_file && !need_device(s, header))
            return;
        const NRX* dut = controller.dut();
        if (!controller.playing_from_file && !dut->is_connected()) {
            s.add_error(Error::HardwareMissing, header + QStringLiteral(": no analyzer attached"));
            return;
        }
        // The session is told before the start, so whatever the start sets off finds the request
        // already noted.
        s.capture_requested();
        controller.start_capture(true);
    }
    // Reached only when a capture is running or was started. The failures above return first, so
    // they leave no fetch waiting behind them.
    s.after_capture(then);
}

void measurement(RemoteSession& s, const Command& c, const QString& verb, Measurement what) {
    const QString header = header_of(c);
    // CONF exists only as a setting and the other verbs only as queries.
    const bool query_verb = verb != QLatin1String("CONF");
    // The wrong form is reported ahead of surplus parameters: "CONF:CHP?" is an undefined header
    // whatever follows it.
    if (c.query != query_verb || !c.params.isEmpty()) {
        s.add_error(c.query != query_verb ? Error::UndefinedHeader : Error::ParameterNotAllowed,
                    header);
        return;
    }
    // Built from short forms the table accepts, such as "FETC:CHP?", because this text is run
    // later as a command of its own. A renamed pattern has to be followed here.
    const QString fetch_text = QStringLiteral("FETC:%1?")
                                   .arg(what == Measurement::ChannelPower        ? "CHP"
                                        : what == Measurement::OccupiedBandwidth ? "OBW"
                                                                                 : "ACP");
    if (verb == QLatin1String("CONF")) {
        configure(s, what);
    } else if (verb == QLatin1String("FETC")) {
        fetch(s, what, header);
    } else if (verb == QLatin1String("READ")) {
        capture_then(s, header, fetch_text);
    } else {
        // MEAS configures before it captures, so that the capture is measured with the new set-up
        // and the later fetch finds the mode it expects.
        configure(s, what);
        capture_then(s, header, fetch_text);
    }
}

void configured(RemoteSession& s, const Command& c) {
    if (!bare(s, c, true))
        return;
    const QString m = mode(s);
    // A mode other than the three measurements answers SAN, an empty one included.
    s.answer(m == CHANNEL_POWER        ? QStringLiteral("CHP")
             : m == OCCUPIED_BANDWIDTH ? QStringLiteral("OBW")
             : m == ACPR               ? QStringLiteral("ACP")
                                       : QStringLiteral("SAN"));
}

// A number this client keeps for its measurements: `low` to `high`, applied to the window at
// once when its measurement is the one shown.
void kept_number(RemoteSession& s, const Command& c, double* value, double low, double high,
                 double fallback, scpi::Unit unit, const char* unit_name,
                 const std::function<void()>& apply) {
    if (c.query) {
        if (!answered_limit(s, c, low, high))
            s.answer(scpi::format_number(*value > 0 ? *value : fallback));
        return;
    }
    if (!one_param(s, c))
        return;
    double wanted = 0.0;
    if (const auto limit = limit_word(c.params.first())) {
        // DEF, the one remaining word, gives the fallback.
        wanted = *limit == Limit::Minimum ? low : *limit == Limit::Maximum ? high : fallback;
    } else {
        const std::optional<double> v = number_param(s, c, unit);
        if (!v)
            return;
        wanted = *v;
    }
    // Words are tested as well as numbers, so a DEF outside the limits is refused: a fallback of
    // 3.84 MHz does not fit a 1 MHz view.
    if (wanted < low || wanted > high) {
        s.add_error(Error::DataOutOfRange,
                    out_of_range(header_of(c), wanted, low, high, QLatin1String(unit_name)));
        return;
    }
    *value = wanted;
    // The value is stored first because the callback reads it back from the session. An empty
    // callback is allowed and skipped.
    if (apply)
        apply();
}

// The carrier belongs to the app options and not to the session, so kept_number works on a local
// copy, which is written back afterwards.
void carrier_bandwidth(RemoteSession& s, const Command& c) {
    SpecAController& controller = s.controller();
    double carrier = controller.app_options().value(CARRIER_KEY).toDouble();
    const double before = carrier;
    // The upper limit never falls below the lower one, even for a view narrower than 1 Hz.
    kept_number(s, c, &carrier, 1.0, std::max(1.0, controller.state()->span()), 3.84e6,
                scpi::Unit::Frequency, "Hz", {});
    // A query, a refused value and an unchanged one all leave the copy equal to the old value, so
    // none of them writes the option.
    if (carrier != before)
        controller.apply_app_options({{CARRIER_KEY, carrier}});
}

// The offsets (Hz) of the adjacent channels, each as wide as the carrier.
void offset_list(RemoteSession& s, const Command& c) {
    SpecAController& controller = s.controller();
    const double carrier = controller.app_options().value(CARRIER_KEY).toDouble();
    if (c.query) {
        if (!c.params.isEmpty()) {
            s.add_error(Error::ParameterNotAllowed, header_of(c));
            return;
        }
        const auto offsets =
            acpr_setup::parse_offsets(controller.app_options().value(OFFSETS_KEY).toString());
        QStringList shown;
        // A stored text that cannot be parsed is answered as an empty list, not as an error.
        for (const spectrum_measures::AcprOffset& o :
             offsets.value_or(std::vector<spectrum_measures::AcprOffset>{}))
            shown << scpi::format_number(o.offset);
        s.answer(shown.join(QLatin1Char(',')));
        return;
    }
    // An empty list is an error, so this command cannot remove all offsets.
    if (c.params.isEmpty() || c.params.size() > acpr_setup::MAX_OFFSETS) {
        s.add_error(c.params.isEmpty() ? Error::MissingParameter : Error::ParameterNotAllowed,
                    header_of(c) +
                        QStringLiteral(" (1 to %1 offsets)").arg(acpr_setup::MAX_OFFSETS));
        return;
    }
    // The whole list is gathered before anything is applied, so one bad entry leaves the old
    // offsets as they were.
    std::vector<spectrum_measures::AcprOffset> offsets;
    for (const QString& text : c.params) {
        Error error = Error::None;
        const std::optional<double> offset = scpi::number(text, scpi::Unit::Frequency, &error);
        if (!offset) {
            s.add_error(error, header_of(c) + " " + text);
            return;
        }
        if (!(*offset > 0)) {
            s.add_error(Error::DataOutOfRange,
                        header_of(c) + " " + text + QStringLiteral(" (an offset above 0 Hz)"));
            return;
        }
        // The width is the carrier's at this moment and is stored with the offset.
        offsets.push_back({*offset, carrier});
    }
    // Replaces the previous list as a whole; offsets are not added to it.
    controller.apply_app_options({{OFFSETS_KEY, acpr_setup::offsets_text(offsets)}});
}

} // namespace

const QVector<CommandEntry>& measure_commands() {
    using N = const QList<int>&;
    static const QVector<CommandEntry> table = [] {
        QVector<CommandEntry> t;
        // Four verbs and three measurements make twelve entries, all served by one handler.
        for (const char* verb : {"CONFigure", "FETCh", "READ", "MEASure"}) {
            for (const Named& m : MEASUREMENTS) {
                // The first four letters give the short verb that measurement compares with:
                // "CONFigure" becomes "CONF" and "READ" stays as it is.
                const QString short_verb = QString::fromLatin1(verb).left(4).toUpper();
                const Measurement what = m.what;
                t << CommandEntry{
                    QStringLiteral("%1:%2").arg(QLatin1String(verb), QLatin1String(m.pattern)), 0,
                    [short_verb, what](RemoteSession& s, const Command& c, N) {
                        measurement(s, c, short_verb, what);
                    }};
            }
        }
        t << CommandEntry{QStringLiteral("CONFigure"), 0,
                          [](RemoteSession& s, const Command& c, N) { configured(s, c); }};
        t << CommandEntry{QStringLiteral("ABORt"), 0, [](RemoteSession& s, const Command& c, N) {
                              // bare has to accept the command first, so an ABORt with a surplus
                              // parameter abandons nothing.
                              if (bare(s, c, false))
                                  s.capture_abandoned();
                          }};
        t << CommandEntry{QStringLiteral("[SENSe]:CHPower:BANDwidth|BWIDth[:INTegration]"), 0,
                          [](RemoteSession& s, const Command& c, N) {
                              // While channel power is measured the band is the window's: a
                              // move of the view or a drag on the plot replaces the one set
                              // here, and the answer is the band the figure comes from.
                              // (MIN and MAX still ask for the limits.)
                              if (c.query && c.params.isEmpty() && mode(s) == CHANNEL_POWER &&
                                  window_channel_width(s) > 0) {
                                  s.answer(scpi::format_number(window_channel_width(s)));
                                  return;
                              }
                              const SpecAStatePtr state = s.controller().state();
                              // The limits follow the view at the time of the command. The
                              // callback holds the session by reference, which is sound because
                              // kept_number calls it before returning and does not keep it.
                              kept_number(s, c, &s.channel_bandwidth, 1.0,
                                          std::max(1.0, state->span()), state->span() / 2.0,
                                          scpi::Unit::Frequency, "Hz", [&s] {
                                              // With another measurement shown, the width is only
                                              // stored; configure applies it when channel power is
                                              // next chosen.
                                              if (mode(s) == CHANNEL_POWER)
                                                  apply_channel_band(s);
                                          });
                          }};
        t << CommandEntry{
            QStringLiteral("[SENSe]:OBWidth:PERCent"), 0,
            [](RemoteSession& s, const Command& c, N) {
                // Follows the same pattern with fixed limits: the percentage is kept for the
                // client and sent to the window at once only while occupied bandwidth is shown.
                kept_number(s, c, &s.obw_percent, 1.0, 99.99, 99.0, scpi::Unit::None, "%", [&s] {
                    if (mode(s) == OCCUPIED_BANDWIDTH)
                        s.controller().apply_app_options({{"occupied_perc", s.obw_percent}});
                });
            }};
        t << CommandEntry{QStringLiteral("[SENSe]:ACPower:CARRier:BANDwidth|BWIDth"), 0,
                          [](RemoteSession& s, const Command& c, N) { carrier_bandwidth(s, c); }};
        t << CommandEntry{QStringLiteral("[SENSe]:ACPower:OFFSet:LIST"), 0,
                          [](RemoteSession& s, const Command& c, N) { offset_list(s, c); }};
        return t;
    }();
    return table;
}

} // namespace remote
