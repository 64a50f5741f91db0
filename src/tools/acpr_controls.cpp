/*
 * Runs an adjacent channel power panel: a button toggles the mode, fields set the carrier
 * bandwidth, spacing and offsets, and each usable capture updates an averaged readout. Edits are
 * not kept here but sent to the controller as options; app_changed takes the new options into
 * m_app_options, the copy that the handlers read. capture_received computes the channel powers
 * from that copy, averages them over m_history, and writes the channel edges back as an option.
 * Captures are ignored while the mode is off.
 */
#include "tools/acpr_controls.h"

#include "core/acpr_setup.h"
#include "core/controller.h"
#include "core/detector_choice.h"
#include "core/gui_config.h"
#include "core/marker_functions.h"
#include "core/spectrum_measures.h"
#include "tools/measurement_modes.h"
#include "widgets/gui_style.h"
#include "widgets/readout_slot.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <limits>

using namespace measurement;

namespace {
const QString MODE_KEY = QStringLiteral("measurement_mode");
const QString CARRIER_KEY = QStringLiteral("acpr_carrier_bw");
const QString SPACING_KEY = QStringLiteral("acpr_spacing");
const QString OFFSETS_KEY = QStringLiteral("acpr_offsets");
const QString BANDS_KEY = QStringLiteral("acpr_bands");

// A missing ratio shows as dashes, so it cannot be mistaken for a measured 0.00.
QString dbc(const std::optional<double>& v) {
    return v ? QString::asprintf("%0.2f", *v) : QStringLiteral("---");
}
} // namespace

// Starts from the controller's current options, state and detector, so the panel is right before
// the first change signal. The signals are connected last, so filling the fields cannot trigger
// the handlers and write options back.
AcprControls::AcprControls(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_app_options(controller->app_options()),
      m_state(controller->state()),
      m_detector(controller->plot_options().value(QStringLiteral("detector")).toString()) {
    setObjectName(QStringLiteral("acpr_controls"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 0);
    m_button = new QButtonWFont(MODE, BUTTON_WIDTH, true, this);
    m_button->setObjectName(QStringLiteral("acpr_button"));
    m_button->setFixedWidth(BUTTON_WIDTH);
    grid->addWidget(m_button, 0, 0, 1, 2);

    m_group = new QWidget(this);
    m_group->setObjectName(QStringLiteral("acpr_group"));
    auto* inner = new QGridLayout(m_group);
    inner->setContentsMargins(0, 10, 0, 0);
    m_carrier_bw = new QDoubleSpinBoxPlayback(QStringLiteral(" MHz"), 4, 0, m_group);
    m_carrier_bw->setObjectName(QStringLiteral("acpr_carrier_bw"));
    // Options hold Hz and the fields show MHz, hence the division by M here and the multiplication
    // by M in the edit handlers.
    m_carrier_bw->quiet_update(0.0001, 1000.0, m_app_options.value(CARRIER_KEY).toDouble() / M);
    m_spacing = new QDoubleSpinBoxPlayback(QStringLiteral(" MHz"), 4, 0, m_group);
    m_spacing->setObjectName(QStringLiteral("acpr_spacing"));
    m_spacing->quiet_update(0.0001, 1000.0, m_app_options.value(SPACING_KEY).toDouble() / M);
    m_offsets = new QLineEdit(m_app_options.value(OFFSETS_KEY).toString(), m_group);
    m_offsets->setObjectName(QStringLiteral("acpr_offsets"));
    m_offsets->setToolTip(QStringLiteral("Offset/bandwidth pairs in MHz, e.g. 5/3.84, 10/3.84"));
    inner->addWidget(create_item_label(QStringLiteral("Carrier BW:")), 0, 0);
    inner->addWidget(m_carrier_bw, 0, 1);
    inner->addWidget(create_item_label(QStringLiteral("Spacing:")), 1, 0);
    inner->addWidget(m_spacing, 1, 1);
    inner->addWidget(create_item_label(QStringLiteral("Offsets:")), 2, 0);
    inner->addWidget(m_offsets, 2, 1);
    m_readout = create_text_display_field(QStringLiteral(" "), controller);
    m_readout->setObjectName(QStringLiteral("acpr_readout"));
    m_readout->setWordWrap(false);
    inner->addWidget(new ReadoutSlot(m_readout, m_group), 3, 0, 1, 2);
    grid->addWidget(m_group, 1, 0, 1, 2);
    // Must come after the button, group and readout are created, since show_mode touches all
    // three.
    show_mode(m_app_options.value(QStringLiteral("measurement_mode")).toString());
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);

    connect(m_button, &QPushButton::clicked, this, &AcprControls::button_clicked);
    // editingFinished also comes when the field merely loses focus, so the value is compared with
    // the stored one first. This handler writes only the carrier key; the bandwidths in the offset
    // list stay as they are.
    connect(m_carrier_bw, &QDoubleSpinBox::editingFinished, this, [this] {
        const double hz = m_carrier_bw->value() * M;
        if (m_app_options.value(CARRIER_KEY).toDouble() != hz)
            m_controller->apply_app_options({{CARRIER_KEY, hz}});
    });
    // A new spacing lays the offsets out anew: one and two spacings off, carrier-wide.
    connect(m_spacing, &QDoubleSpinBox::editingFinished, this, [this] {
        // The early return matters here: without it, leaving the field unchanged would replace a
        // hand-typed offset list with the standard layout.
        const double hz = m_spacing->value() * M;
        if (m_app_options.value(SPACING_KEY).toDouble() == hz)
            return;
        const double carrier = m_app_options.value(CARRIER_KEY).toDouble();
        m_controller->apply_app_options(
            {{SPACING_KEY, hz},
             {OFFSETS_KEY,
              acpr_setup::offsets_text(acpr_setup::offsets_for_spacing(hz, carrier))}});
    });
    connect(m_offsets, &QLineEdit::editingFinished, this, &AcprControls::offsets_entered);

    connect(controller, &SpecAController::app_change, this, &AcprControls::app_changed);
    connect(controller, &SpecAController::state_change, this, &AcprControls::state_changed);
    connect(controller, &SpecAController::capture_receive, this, &AcprControls::capture_received);
    // Only the detector is needed from the plot options; the next capture uses it to work out the
    // bandwidth of a point.
    connect(controller, &SpecAController::plot_change, this,
            [this](const OptionMap& state, const QStringList& changed) {
                if (changed.contains(QStringLiteral("detector")))
                    m_detector = state.value(QStringLiteral("detector")).toString();
            });
}

void AcprControls::button_clicked() {
    // Any mode other than this one counts as off, so pressing the button during another
    // measurement switches to this one. Pressing it again goes to ANALYZER, not to the mode used
    // before.
    const bool on = m_app_options.value(MODE_KEY).toString() != MODE;
    m_controller->apply_app_options({{MODE_KEY, on ? MODE : ANALYZER}});
    // Channel power is switched off in both directions, on entering and on leaving the mode.
    m_controller->apply_plot_options({{QStringLiteral("channel_power"), false}});
}

// The text is stored as typed and parsed again at each capture. After a refusal the typed text
// stays in the field for correction, while captures go on with the stored list and their readout
// replaces the message.
void AcprControls::offsets_entered() {
    const QString text = m_offsets->text();
    if (text == m_app_options.value(OFFSETS_KEY).toString())
        return;
    // A list that does not read is refused whole, and says so; the kept list stays in force.
    if (!acpr_setup::parse_offsets(text)) {
        m_readout->setText(QStringLiteral("Offsets not understood: use offset/bandwidth in MHz, "
                                          "e.g. 5/3.84, 10/3.84"));
        return;
    }
    m_controller->apply_app_options({{OFFSETS_KEY, text}});
}

// Leaving the mode blanks the readout, so old figures do not reappear when the group is shown
// again.
void AcprControls::show_mode(const QString& mode) {
    const bool on = mode == MODE;
    m_group->setVisible(on);
    m_button->setStyleSheet(on ? clicked_style() : QStringLiteral("QPushButton{}"));
    if (!on)
        m_readout->setText(QStringLiteral(" "));
}

QString AcprControls::readout_text() const {
    return m_readout->text();
}

void AcprControls::app_changed(const OptionMap& state, const QStringList& changed) {
    // The copy is replaced whole, whatever changed, because other handlers compare against it and
    // capture_received reads its settings from it.
    m_app_options = state;
    if (changed.contains(MODE_KEY))
        show_mode(state.value(MODE_KEY).toString());
    // The limits are passed as nullopt because only the value is new; the range was set in the
    // constructor.
    if (changed.contains(CARRIER_KEY))
        m_carrier_bw->quiet_update(std::nullopt, std::nullopt,
                                   state.value(CARRIER_KEY).toDouble() / M);
    if (changed.contains(SPACING_KEY))
        m_spacing->quiet_update(std::nullopt, std::nullopt,
                                state.value(SPACING_KEY).toDouble() / M);
    // While the field has focus its text is left alone, so an option change does not overwrite
    // what the user is typing.
    if (changed.contains(OFFSETS_KEY) && !m_offsets->hasFocus())
        m_offsets->setText(state.value(OFFSETS_KEY).toString());
}

void AcprControls::state_changed(const SpecAStatePtr& state, const QStringList&) {
    // A null state is ignored, which keeps the last known one for the resolution bandwidth.
    if (state)
        m_state = state;
}

void AcprControls::capture_received(const SpecAStatePtr& state, const QVector<double>& freq,
                                    const DataPacket*, const QVector<double>& power,
                                    const UsableBins*, const QVariant&) {
    // Needs at least two points and one power for each frequency; otherwise the capture is dropped
    // and the readout and history stay as they were.
    if (m_app_options.value(MODE_KEY).toString() != MODE || freq.size() < 2 ||
        power.size() != freq.size() || !state)
        return;
    const auto offsets = acpr_setup::parse_offsets(m_app_options.value(OFFSETS_KEY).toString());
    if (!offsets)
        return;
    const double carrier_bw = m_app_options.value(CARRIER_KEY).toDouble();
    // The centre comes from the state delivered with the capture, so it belongs to the same sweep
    // as the data.
    const double centre = state->center();
    // Built from raw pointers into `freq` and `power`, without a copy made here, so it must not
    // outlive them.
    const spectrum_measures::Spectrum s{freq.constData(), power.constData(),
                                        static_cast<int>(freq.size())};
    // The last argument is the bandwidth that one point stands for, which depends on the detector
    // and the resolution bandwidth. Without a state, 0.0 is passed for the latter.
    spectrum_measures::AcprResult r = spectrum_measures::acpr(
        s, centre, carrier_bw, *offsets,
        marker_functions::point_bandwidth(
            resolution::detector_name(detector_choice::for_sweep(
                OptionMap{{QStringLiteral("detector"), m_detector}}, m_app_options)),
            s.freq, s.n, m_state ? m_state->rbw() : 0.0));
    // The mean of the last captures' powers, in mW, of the same set-up and window.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(m_app_options.value(OFFSETS_KEY).toString())
                            .arg(carrier_bw)
                            .arg(centre)
                            .arg(freq.constFirst())
                            .arg(freq.constLast());
    // mean_dbm reads every stored row with the channel layout of the current capture, so rows from
    // another offset list must be gone before the new one is added.
    if (key != m_history_key) {
        m_history.clear();
        m_history_key = key;
    }
    // Powers are averaged in mW because dBm values are logarithmic. A missing value becomes NaN,
    // which keeps its place in the row.
    auto mw = [](std::optional<double> dbm) {
        return dbm ? std::pow(10.0, *dbm / 10.0) : std::numeric_limits<double>::quiet_NaN();
    };
    // Row layout: index 0 is the carrier, and channel c has its lower side at 1 + 2c and its upper
    // side at 2 + 2c. Sides arrive relative to the carrier and are stored as absolute power: a
    // carrier at -20 dBm with a side at -50 dBc gives -70 dBm. The reading below relies on this
    // order.
    QVector<double> now{mw(r.carrier_dbm)};
    for (const auto& ch : r.channels) {
        now << (r.carrier_dbm && ch.lower_dbc ? mw(*r.carrier_dbm + *ch.lower_dbc) : mw({}));
        now << (r.carrier_dbm && ch.upper_dbc ? mw(*r.carrier_dbm + *ch.upper_dbc) : mw({}));
    }
    m_history << now;
    // The oldest row goes first, so the mean covers at most AVERAGE captures and fewer just after
    // a reset.
    if (m_history.size() > AVERAGE)
        m_history.removeFirst();
    // One missing value in the history makes the mean missing until that row has dropped out.
    // Example: -10 and -20 dBm are 0.1 and 0.01 mW, their mean is 0.055 mW, which gives -12.60 dBm
    // and not -15.
    auto mean_dbm = [&](int i) -> std::optional<double> {
        double sum = 0.0;
        for (const QVector<double>& h : m_history) {
            if (!std::isfinite(h[i]))
                return std::nullopt;
            sum += h[i];
        }
        return 10.0 * std::log10(sum / m_history.size());
    };
    // The carrier is averaged before the loop because each side is then set against it. The result
    // is the ratio of the mean powers, not the mean of the ratios.
    r.carrier_dbm = mean_dbm(0);
    for (int c = 0; c < static_cast<int>(r.channels.size()); ++c) {
        const auto lower = mean_dbm(1 + 2 * c);
        const auto upper = mean_dbm(2 + 2 * c);
        r.channels[c].lower_dbc =
            r.carrier_dbm && lower ? std::optional<double>(*lower - *r.carrier_dbm) : std::nullopt;
        r.channels[c].upper_dbc =
            r.carrier_dbm && upper ? std::optional<double>(*upper - *r.carrier_dbm) : std::nullopt;
    }
    QStringList lines;
    lines << (r.carrier_dbm ? QString::asprintf("Carrier = %0.2f dBm", *r.carrier_dbm)
                            : QStringLiteral("Carrier = --- dBm"));
    QVariantList bands{QVariantList{centre - carrier_bw / 2, centre + carrier_bw / 2}};
    for (const spectrum_measures::AcprChannel& c : r.channels) {
        // The forced plus sign is cut off and replaced by a plus-minus sign, as one line covers
        // both sides: an offset of 5 MHz reads "±5.000 MHz", followed by lower / upper.
        lines << QStringLiteral("%1 MHz: %2 / %3 dBc")
                     .arg(QString::asprintf("%+0.3f", c.offset / M).mid(1).prepend(QChar(0xB1)),
                          dbc(c.lower_dbc), dbc(c.upper_dbc));
        // Each band is a pair of edges in Hz, the carrier first, then lower and upper for each
        // channel. With the centre at 100 MHz, offset 5 and bandwidth 3.84, they are 93.08 to
        // 96.92 and 103.08 to 106.92 MHz.
        bands << QVariant(
            QVariantList{centre - c.offset - c.bandwidth / 2, centre - c.offset + c.bandwidth / 2});
        bands << QVariant(
            QVariantList{centre + c.offset - c.bandwidth / 2, centre + c.offset + c.bandwidth / 2});
    }
    m_readout->setText(lines.join(QLatin1Char('\n')));
    // Written only when the edges differ from the stored ones; otherwise every capture would set
    // an application option again.
    if (m_app_options.value(BANDS_KEY).toList() != bands)
        m_controller->apply_app_options({{BANDS_KEY, bands}});
}
