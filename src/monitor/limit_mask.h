#pragma once
// Limit lines and their verdict on one spectrum. A line is a list of (frequency Hz, level dBm)
// points joined by straight segments, or a copy of a stored reference trace shifted by a margin
// (dB); an upper line fails where the spectrum rises above it, a lower line where it falls below.
// Points of the spectrum outside a line's frequency range are not judged by that line. Margins
// are in dB, positive when the point passes. Pure values and functions; any thread.

#include <QJsonObject>
#include <QString>
#include <QVector>

struct LimitPoint {
    double freq = 0.0;  // Hz
    double level = 0.0; // dBm
};

struct LimitLine {
    enum class Type { Upper, Lower };
    Type type = Type::Upper;
    bool enabled = true;
    // Relative: the limit is the mask's reference trace plus margin (upper) or minus margin
    // (lower); points are not used. Absolute: the limit follows points.
    bool relative = false;
    double margin = 0.0; // dB
    QVector<LimitPoint> points;

    // The limit (dBm) at freq, or NaN where the line does not reach.
    double limit_at(double freq, const QVector<double>& ref_freq,
                    const QVector<double>& ref_level) const;
};

// The verdict of one line or a whole mask on one spectrum.
struct LimitVerdict {
    bool judged = false; // at least one point lay under a line
    bool pass = true;    // no judged point failed
    double worst_margin = 0.0;
    int worst_index = -1;  // index into the spectrum of the worst point
    int worst_line = -1;   // which line (index into LimitMask::lines) gave the worst margin
    QVector<bool> failing; // per spectrum point: failed some line
};

// The lines of one trace with the reference trace the relative ones follow.
struct LimitMask {
    QString name;
    int trace = 0; // 0..5, shown as 1..6
    bool enabled = true;
    QVector<LimitLine> lines;
    QVector<double> ref_freq;  // Hz
    QVector<double> ref_level; // dBm

    LimitVerdict judge(const QVector<double>& freq, const QVector<double>& power) const;
    // The mask's verdict from its lines' verdicts (judge_line of each, in order).
    static LimitVerdict combine(const QVector<LimitVerdict>& lines, int points);
    // Judges one line only (the remote port's per-line queries).
    LimitVerdict judge_line(int line, const QVector<double>& freq,
                            const QVector<double>& power) const;

    QJsonObject to_json() const;
    // A mask from its JSON form; false (and error says why) for a malformed one.
    static bool from_json(const QJsonObject& object, LimitMask* mask, QString* error);
    // An absolute line that follows a trace, offset by margin dB (upper: above it, lower: below),
    // thinned to at most max_points points that keep the trace's shape (each point is the
    // extreme of its stretch, so the line never cuts into the trace).
    static LimitLine line_from_trace(const QVector<double>& freq, const QVector<double>& level,
                                     LimitLine::Type type, double margin, int max_points = 200);
};

// The mask list held in the app option "limit_masks": compact JSON text.
QString limit_masks_to_text(const QVector<LimitMask>& masks);
bool limit_masks_from_text(const QString& text, QVector<LimitMask>* masks, QString* error);
