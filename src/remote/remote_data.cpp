// Trace data and its axis: the data format (ASCII or 32-bit float blocks, byte order), what a
// trace shows and the frequencies of its points, the number of points and the sweep time. Large
// answers are formatted on a worker thread, so a long fetch never holds the window.

#include "remote/remote_commands.h"
#include "remote/remote_format.h"
#include "remote/remote_session.h"

#include "core/controller.h"

using scpi::Command;
using scpi::Error;

namespace remote {
namespace {

// Points below which formatting on the GUI thread costs less than handing it to a worker.
constexpr int WORKER_POINTS = 2000;
// Decimals of levels (dBm) and frequencies (Hz) in ASCII answers.
constexpr int LEVEL_DECIMALS = 3;
constexpr int FREQUENCY_DECIMALS = 1;
// In zero span the axis is time, in seconds: to the microsecond, as the marker read-out shows it.
constexpr int TIME_DECIMALS = 6;

// The choice is stored in the session, where send_values reads it for each data answer. The
// query's own answers, "ASC,8" and "REAL,32", are accepted back as settings, so a client can save
// and restore the format.
void data_format(RemoteSession& s, const Command& c) {
    if (c.query) {
        if (!c.params.isEmpty()) {
            s.add_error(Error::ParameterNotAllowed, header_of(c));
            return;
        }
        s.answer(s.format() == RemoteSession::Format::Ascii ? QStringLiteral("ASC,8")
                                                            : QStringLiteral("REAL,32"));
        return;
    }
    if (c.params.isEmpty() || c.params.size() > 2) {
        s.add_error(c.params.isEmpty() ? Error::MissingParameter : Error::ParameterNotAllowed,
                    header_of(c));
        return;
    }
    const QStringList word{c.params.at(0).toUpper()};
    const QString length = c.params.size() == 2 ? c.params.at(1).trimmed() : QString();
    // The length is optional, but when given it must suit the word: 8 or 0 with ASCII, 32 with
    // REAL. "REAL,64" therefore ends in the error branch and leaves the stored format as it was.
    if (scpi::match(QStringLiteral("ASCii"), word) &&
        (length.isEmpty() || length == "8" || length == "0")) {
        s.set_format(RemoteSession::Format::Ascii);
    } else if (scpi::match(QStringLiteral("REAL"), word) && (length.isEmpty() || length == "32")) {
        s.set_format(RemoteSession::Format::Real32);
    } else {
        s.add_error(Error::IllegalValue,
                    header_of(c) + " " + c.params.join(',') + QStringLiteral(" (ASC or REAL,32)"));
    }
}

// Byte order matters only for REAL answers; the ASCII path ignores it. SWAP makes send_values ask
// for little-endian floats, NORM for big-endian ones.
void byte_order(RemoteSession& s, const Command& c) {
    if (!one_param(s, c))
        return;
    if (c.query) {
        s.answer(s.swapped() ? QStringLiteral("SWAP") : QStringLiteral("NORM"));
        return;
    }
    const QStringList word{c.params.first().toUpper()};
    if (scpi::match(QStringLiteral("NORMal"), word))
        s.set_swapped(false);
    else if (scpi::match(QStringLiteral("SWAPped"), word))
        s.set_swapped(true);
    else
        s.add_error(Error::IllegalValue, header_of(c) + " " + c.params.first());
}

// The trace a data query names (TRACE1 when none); nothing once the error is filed.
std::optional<int> trace_param(RemoteSession& s, const Command& c) {
    const QString header = header_of(c);
    // Trace data can only be read, yet the table entry takes the setting form too, so that form is
    // turned away here before any parameter is looked at.
    if (!c.query) {
        s.add_error(Error::UndefinedHeader, header);
        return std::nullopt;
    }
    if (c.params.size() > 1) {
        s.add_error(Error::ParameterNotAllowed, header);
        return std::nullopt;
    }
    if (c.params.isEmpty())
        return 0;
    const std::optional<QList<int>> n =
        scpi::match(QStringLiteral("TRACe#"), {c.params.first().toUpper()});
    if (!n) {
        s.add_error(Error::IllegalValue, header + " " + c.params.first());
        return std::nullopt;
    }
    // Clients count traces from 1 and the session from 0: TRACE6 becomes index 5, while TRACE0 and
    // TRACE7 are refused, so the caller never gets an index outside the range.
    if (n->at(0) < 1 || n->at(0) > TRACE_NUMBERS) {
        s.add_error(Error::DataOutOfRange, header + " " + c.params.first());
        return std::nullopt;
    }
    return n->at(0) - 1;
}

void send_values(RemoteSession& s, const QVector<double>& values, int decimals) {
    // Format and byte order are read here, before the work is handed over. The lambda holds copies
    // and never touches the session, so a later FORMat command can't change an answer still being
    // written on a worker.
    const bool binary = s.format() == RemoteSession::Format::Real32;
    const bool little = s.swapped();
    auto work = [values, decimals, binary, little] {
        return binary ? real32_block(values, little) : ascii_values(values, decimals);
    };
    if (values.size() < WORKER_POINTS)
        s.answer_bytes(work());
    else
        s.answer_later(work);
}

void trace_data(RemoteSession& s, const Command& c, bool axis) {
    const std::optional<int> trace = trace_param(s, c);
    if (!trace)
        return;
    const RemoteSession::TracePoints points = s.trace(*trace);
    // Levels are sent even if the axis has a different length; only an axis query insists on one
    // frequency per level, so that a client can pair the two lists by index.
    if (points.power.isEmpty() || (axis && points.freq.size() != points.power.size())) {
        // When the command is going to run again, neither an answer nor an error may be given now,
        // or the client would get two replies to one query.
        if (!again_after_capture(s, c))
            s.add_error(Error::DataStale,
                        header_of(c) + QStringLiteral(": the trace shows nothing"));
        return;
    }
    s.waited_for_trace = false;
    // With one decimal a time of 0.000125 s would read 0.0, so zero span switches to six. The
    // decimals have no effect on REAL answers.
    const bool time_axis = s.controller().plot_options().value("zero_span").toBool();
    send_values(s, axis ? points.freq : points.power,
                axis ? (time_axis ? TIME_DECIMALS : FREQUENCY_DECIMALS) : LEVEL_DECIMALS);
}

void sweep_points(RemoteSession& s, const Command& c) {
    if (!bare(s, c, true))
        return;
    // The count comes from what trace 1 holds now, not from a configured number, so an empty trace
    // is reported as stale data rather than answered as 0.
    const int n = static_cast<int>(s.trace(0).power.size());
    if (n == 0) {
        if (!again_after_capture(s, c))
            s.add_error(Error::DataStale,
                        header_of(c) + QStringLiteral(": the trace shows nothing"));
        return;
    }
    s.waited_for_trace = false;
    s.answer(QString::number(n));
}

void sweep_time(RemoteSession& s, const Command& c) {
    if (!bare(s, c, true))
        return;
    bool ok = false;
    const double seconds = s.controller().plot_options().value("capture_time").toDouble(&ok);
    // A missing or non-numeric option clears ok. The test is written as !(seconds > 0) because
    // that also catches NaN, which seconds <= 0 would let through.
    if (!ok || !(seconds > 0)) {
        s.add_error(Error::DataStale, header_of(c) + QStringLiteral(": no capture timed yet"));
        return;
    }
    // Six significant digits: 0.0123456789 is sent as 0.0123457, and very short times switch to
    // exponent form, such as 1.5e-05.
    s.answer(QString::number(seconds, 'g', 6));
}

} // namespace

const QVector<CommandEntry>& data_commands() {
    using N = const QList<int>&;
    // The suffix limits are 0 because a trace is named by a parameter, not by a number in the
    // header; the handlers therefore leave the suffix list unnamed.
    static const QVector<CommandEntry> table{
        {QStringLiteral("FORMat[:TRACe][:DATA]"), 0,
         [](RemoteSession& s, const Command& c, N) { data_format(s, c); }},
        {QStringLiteral("FORMat:BORDer"), 0,
         [](RemoteSession& s, const Command& c, N) { byte_order(s, c); }},
        {QStringLiteral("TRACe[:DATA]"), 0,
         [](RemoteSession& s, const Command& c, N) { trace_data(s, c, false); }},
        {QStringLiteral("TRACe[:DATA]:X"), 0,
         [](RemoteSession& s, const Command& c, N) { trace_data(s, c, true); }},
        {QStringLiteral("[SENSe]:SWEep:POINts"), 0,
         [](RemoteSession& s, const Command& c, N) { sweep_points(s, c); }},
        {QStringLiteral("[SENSe]:SWEep:TIME"), 0,
         [](RemoteSession& s, const Command& c, N) { sweep_time(s, c); }},
    };
    return table;
}

} // namespace remote
