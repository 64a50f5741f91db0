/*
 * Builds the recording panel, names the CSV file and keeps the buttons and the time read-out in
 * step with the analyzer state. A click on Save or Save As does not switch the panel itself: it
 * opens the export, asks the controller to set `recording`, and the panel changes when
 * state_changed() sees the field differ from m_recording. Stopping takes the same way round, and
 * the export is closed in recording_ended(), so a stop from elsewhere is handled alike. m_save_as
 * carries which button was clicked across that gap and decides which one becomes the stop button.
 */
#include "tools/save_controls.h"

#include "core/controller.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>

const QStringList SAVE_TYPES{QStringLiteral("Frequency Domain")};

namespace {

const QString TITLE = QStringLiteral("SAVE DATA");
const QString SAVE_TEXT = QStringLiteral("Save Data");
const QString SAVE_AS_TEXT = QStringLiteral("Save As ...");
const QString SAVE_AS_AFTER_TEXT = QStringLiteral("Save Data As");
const QString STOP_TEXT = QStringLiteral("Stop Saving");
const QString REMAINING = QStringLiteral("Remaining time (seconds): ");
const QString SAVED = QStringLiteral("Saved time (seconds): ");
const QString BLANK = QStringLiteral(" ");
const QString MESSAGE_TITLE = QStringLiteral("Save Data");
const QString RECORDING = QStringLiteral("recording");
const QString TIME_LIMITED = QStringLiteral("save_time_limited");
const QString RECORDED = QStringLiteral("save_recorded");
constexpr int LINE_POINTS = 10;
constexpr int SPACER = 10;
constexpr int SECONDS_WIDTH = 80; // pixels: six digits and the arrows // pixels

// A gap of 10 pixels at most: the Maximum policy lets the layout shrink it but not stretch it.
QSpacerItem* spacer() {
    return new QSpacerItem(0, SPACER, QSizePolicy::Minimum, QSizePolicy::Maximum);
}

void small_font(QWidget* widget) {
    QFont f = widget->font();
    f.setPointSize(LINE_POINTS);
    widget->setFont(f);
    widget->setMinimumHeight(CONTROL_HEIGHT);
}

} // namespace

// Both folders start as the controller's default. Only m_folder follows the operator's choice;
// m_default_folder stays and is where Save As makes its proposal.
SaveControls::SaveControls(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent), m_controller(controller),
      m_default_folder(controller->default_recordings_directory),
      m_folder(controller->default_recordings_directory), m_state(controller->state()),
      m_app_options(controller->app_options()) {
    setObjectName("save_controls");
    initialize_groupbox_stylesheet(this, controller);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(15, 8, 15, 8);
    grid->setSpacing(5);
    int row = 0;
    grid->addWidget(create_title_label(TITLE, controller), row++, 0, 1, 2);

    // Rows of a caption and a field share the width as their texts need, not by a common column.
    auto pair_row = [&](QWidget* left, QWidget* right, int right_stretch) {
        // A right_stretch of 0 gives the spare width to the left widget, as for the folder line
        // beside its small button; 1 gives it to the right one.
        auto* line = new QHBoxLayout;
        line->setSpacing(5);
        line->addWidget(left, right_stretch ? 0 : 1);
        line->addWidget(right, right_stretch);
        grid->addLayout(line, row++, 0, 1, 2);
    };
    m_format = new QComboBox(this);
    m_format->setObjectName("save_format");
    m_format->addItems(SAVE_TYPES);
    m_format->setCurrentIndex(0);
    pair_row(create_item_label(QStringLiteral("Format:")), m_format, 1);

    grid->addWidget(create_item_label(QStringLiteral("Comments:")), row++, 0, 1, 2);
    m_comment = new QPlainTextEdit(this);
    m_comment->setObjectName("save_comment");
    m_comment->setMaximumHeight(COMMENT_MAX_HEIGHT);
    grid->addWidget(m_comment, row++, 0, 1, 2);

    grid->addItem(spacer(), row++, 0);
    m_folder_line = new QLineEdit(m_folder, this);
    m_folder_line->setObjectName("save_folder");
    m_folder_line->setReadOnly(true);
    m_folder_line->setEnabled(false);
    small_font(m_folder_line);
    m_folder_line->setToolTip(m_folder);
    m_folder_button = new QPushButton(this);
    m_folder_button->setObjectName("save_folder_button");
    m_folder_button->setIcon(QIcon(QPixmap::fromImage(resource_image("folder.png"))));
    m_folder_button->setMinimumWidth(FOLDER_BUTTON_WIDTH);
    m_folder_button->setMaximumWidth(FOLDER_BUTTON_WIDTH + 10);
    m_folder_button->setToolTip(QStringLiteral("Select Directory"));
    pair_row(m_folder_line, m_folder_button, 0);
    m_folder_line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    grid->addItem(spacer(), row++, 0);
    m_suffix = new QLineEdit(this);
    m_suffix->setObjectName("save_suffix");
    small_font(m_suffix);
    pair_row(create_item_label(QStringLiteral("Filename Suffix:")), m_suffix, 1);

    grid->addItem(spacer(), row++, 0);
    m_limit = new QCheckBoxWidget(QStringLiteral("Stop after (seconds):"), QColor(), this);
    m_limit->setObjectName("save_time_limited");
    m_limit->quiet_update(true);
    m_seconds = new QSpinBox(this);
    m_seconds->setObjectName("save_seconds");
    m_seconds->setRange(0, MAX_SECONDS);
    m_seconds->setValue(DEFAULT_SECONDS);
    m_seconds->setAlignment(Qt::AlignRight);
    m_seconds->setFixedWidth(SECONDS_WIDTH);
    pair_row(m_limit, m_seconds, 0);

    m_time = new QLabel(BLANK, this);
    m_time->setObjectName("save_time");
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_time, row++, 0, 1, 2);

    grid->addItem(spacer(), row++, 0);
    m_save = new QPushButton(SAVE_TEXT, this);
    m_save->setObjectName("save_data_button");
    m_save_as_button = new QPushButton(SAVE_AS_TEXT, this);
    m_save_as_button->setObjectName("save_as_button");
    // Both buttons share one grid row, so only the second call advances the counter.
    grid->addWidget(m_save, row, 0);
    grid->addWidget(m_save_as_button, row++, 1);
    grid->addItem(spacer(), row++, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Counts on its own clock: the read-out must move whether or not anything else happens.
    m_countdown.setInterval(COUNTDOWN_MS);
    connect(&m_countdown, &QTimer::timeout, this, &SaveControls::refresh_time);

    connect(m_folder_button, &QPushButton::clicked, this, &SaveControls::choose_folder);
    connect(m_save, &QPushButton::clicked, this, &SaveControls::save_clicked);
    connect(m_save_as_button, &QPushButton::clicked, this, &SaveControls::save_as_clicked);
    connect(m_limit, &QCheckBoxWidget::clicked, this, &SaveControls::time_limit_clicked);

    connect(controller, &SpecAController::device_change, this, &SaveControls::device_changed);
    connect(controller, &SpecAController::state_change, this, &SaveControls::state_changed);
    connect(controller, &SpecAController::plot_change, this, &SaveControls::plot_changed);
    connect(controller, &SpecAController::app_change, this, &SaveControls::app_changed);
    connect(controller, &SpecAController::trace_change, this, &SaveControls::trace_changed);

    // Publishes the starting folder, so the "directory" option agrees with the panel before the
    // operator has picked anything.
    m_controller->apply_app_options({{"directory", m_folder}});
}

// ---------------------------------------------------------------------------------------------
// Names

QString SaveControls::file_name(const QDateTime& when, const QString& suffix) {
    QString name = QStringLiteral("csv-") + when.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    // Without a suffix the underscore is dropped too. Names differ only by the second, so callers
    // pass the result through unused_path().
    if (!suffix.isEmpty())
        name += QLatin1Char('_') + suffix;
    return name + QStringLiteral(".csv");
}

QString SaveControls::suffix_error(const QString& suffix) {
    bool control = false;
    // Line and paragraph separators have Unicode categories of their own and are not control
    // characters, so they are tested by name.
    for (const QChar ch : suffix)
        control = control || ch.category() == QChar::Other_Control || ch == QChar::LineSeparator ||
                  ch == QChar::ParagraphSeparator;
    // The message shows the suffix on one line, whatever it holds.
    QString shown = suffix;
    // Each such character is replaced one for one: a, tab, b is shown as "a?b".
    for (QChar& ch : shown)
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator ||
            ch == QChar::ParagraphSeparator)
            ch = QLatin1Char('?');
    // Two dots in a row are refused anywhere, so "a..b" fails while "v1.2" passes.
    if (suffix.contains(QLatin1Char('/')) || suffix.contains(QLatin1Char('\\')) ||
        suffix.contains(QLatin1Char(':')) || suffix.contains(QLatin1String("..")) || control)
        return QStringLiteral("The file name suffix \"%1\" cannot be used: it must not contain "
                              "\"/\", \"\\\", \":\", \"..\" or control characters.")
            .arg(shown);
    return QString();
}

QString SaveControls::unused_path(const QString& folder, const QString& name) {
    const QDir dir(folder);
    QString path = dir.filePath(name);
    // Only splits the name and needs no file on disk. The stem runs to the last dot, so
    // "x_v1.2.csv" yields "x_v1.2" and ".csv", and its second file is "x_v1.2 (2).csv".
    const QFileInfo info(name);
    const QString stem = info.completeBaseName();
    const QString extension = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    // This looks for a free name but does not reserve it; the file comes into being only when the
    // export starts.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension));
    return path;
}

// ---------------------------------------------------------------------------------------------
// Buttons

void SaveControls::choose_folder() {
    const QString folder =
        m_controller->dialogs().existing_directory(QStringLiteral("Select Directory"), m_folder);
    // An empty answer means the dialog was cancelled, and the folder stays as it was.
    if (folder.isEmpty())
        return;
    m_folder = folder;
    m_folder_line->setText(folder);
    m_folder_line->setToolTip(folder);
    m_controller->apply_app_options({{"directory", folder}});
}

std::optional<QString> SaveControls::checked_suffix() {
    // Returns an optional because an empty suffix is a valid answer and must differ from a refused
    // one.
    const QString suffix = m_suffix->text();
    const QString error = suffix_error(suffix);
    if (error.isEmpty())
        return suffix;
    m_controller->dialogs().warning(MESSAGE_TITLE, error);
    return std::nullopt;
}

void SaveControls::save_clicked() {
    // Noted before anything is started, because recording_started() reads it once the state change
    // arrives.
    m_save_as = false;
    // While recording this same button reads "Stop Saving". It only asks for the state change;
    // labels and the export follow in recording_ended().
    if (m_recording) {
        m_controller->apply_settings({{RECORDING, false}});
        return;
    }
    const std::optional<QString> suffix = checked_suffix();
    if (!suffix)
        return;
    // Succeeds as well when the folder already exists. It comes after the suffix check, so a
    // refused suffix creates no folder.
    if (!QDir().mkpath(m_folder)) {
        m_controller->dialogs().warning(
            MESSAGE_TITLE,
            QStringLiteral("The recording was not started: the folder %1 cannot be created.")
                .arg(m_folder));
        return;
    }
    start_recording(unused_path(m_folder, file_name(QDateTime::currentDateTime(), *suffix)));
}

void SaveControls::save_as_clicked() {
    m_save_as = true;
    if (m_recording) {
        m_controller->apply_settings({{RECORDING, false}});
        return;
    }
    const std::optional<QString> suffix = checked_suffix();
    if (!suffix)
        return;
    // The dialog opens in the proposed folder only when it exists.
    QDir().mkpath(m_default_folder);
    // The proposal is built in the default folder, not in the one picked in the panel.
    // unused_path() applies to the proposal only; the path the operator settles on is used as
    // returned.
    const QString proposal =
        unused_path(m_default_folder, file_name(QDateTime::currentDateTime(), *suffix));
    const QString chosen = m_controller->dialogs().save_file_name(
        QStringLiteral("CSV File"), proposal, QStringLiteral("CSV File (*.csv)"));
    if (chosen.isEmpty())
        return;
    start_recording(chosen);
}

bool SaveControls::start_recording(const QString& path) {
    // The controller tells the operator why a file cannot be created; the panel then stays idle.
    if (!m_controller->start_csv_export(path, m_comment->toPlainText()))
        return false;
    // Set only once the export has opened, so a file that cannot be created never marks the state
    // as recording. The buttons are not touched here but in recording_started().
    m_controller->apply_settings({{RECORDING, true}});
    return true;
}

void SaveControls::time_limit_clicked() {
    // Writes the tick to the state, which time_limited() consults before the box itself.
    m_controller->apply_settings({{TIME_LIMITED, m_limit->isChecked()}});
}

// ---------------------------------------------------------------------------------------------
// Recording states

bool SaveControls::time_limited() const {
    // The state's value wins. The box decides only while there is no state or the state holds no
    // such value.
    const QVariant limited = m_state ? m_state->get(TIME_LIMITED) : QVariant();
    return limited.isValid() ? limited.toBool() : m_limit->isChecked();
}

void SaveControls::recording_started() {
    // Set before the settings are applied below, so a broadcast repeating `recording` meanwhile
    // finds the flag equal and does not start the clock again.
    m_recording = true;
    // A recording continued after a reconnection counts the time its earlier files hold, so
    // its limit stays the operator's.
    const QVariant recorded = m_state ? m_state->get(RECORDED) : QVariant();
    // Seconds become milliseconds: 12.5 gives 12500. A missing or negative value counts as 0.
    m_already_ms =
        recorded.isValid() ? std::max<qint64>(0, qRound64(recorded.toDouble() * 1000)) : 0;
    // The start is moved back by the time already held. With 12.5 s held and a limit of 60 s,
    // save_until falls 47.5 s from now.
    m_start_time = QDateTime::currentDateTime().addMSecs(-m_already_ms);
    m_elapsed.start();
    // When neither button has been used yet, as with a recording started from elsewhere, Save
    // becomes the stop button. The other button is disabled, so just one of them can stop the
    // recording.
    if (m_save_as.value_or(false)) {
        m_save->setEnabled(false);
        m_save_as_button->setText(STOP_TEXT);
    } else {
        m_save_as_button->setEnabled(false);
        m_save->setText(STOP_TEXT);
    }
    // Shown at once and not left to the first timer tick a second later. A limit of 60 s with
    // 12500 ms held reads 60 - 12 = 48; a limit already used up reads 0.
    m_time->setText(time_limited() ? REMAINING + QString::number(std::max<qint64>(
                                                     0, m_seconds->value() - m_already_ms / 1000))
                                   : SAVED + QString::number(m_already_ms / 1000));
    // The end time is worked out once, below, so the limit must not be edited while it is in
    // force.
    m_limit->setEnabled(false);
    m_seconds->setEnabled(false);
    m_countdown.start();
    if (time_limited())
        m_controller->apply_settings({{"save_until", m_start_time.addSecs(m_seconds->value())}});
}

void SaveControls::recording_ended() {
    m_recording = false;
    m_countdown.stop();
    // Closes the export on every end of a recording, whether a button, the time limit or other
    // code cleared the field.
    m_controller->stop_csv_export();
    m_save->setEnabled(true);
    m_save_as_button->setEnabled(true);
    m_save->setText(SAVE_TEXT);
    // After a first recording this button reads "Save Data As" and no longer its initial "Save As
    // ...".
    m_save_as_button->setText(SAVE_AS_AFTER_TEXT);
    m_time->setText(BLANK);
    m_limit->setEnabled(true);
    m_seconds->setEnabled(true);
}

void SaveControls::refresh_time() {
    // Plot changes call this while idle too; without the test they would write a time over the
    // blank label.
    if (!m_recording)
        return;
    // Measured with the elapsed timer, so setting the system clock does not disturb the read-out.
    // The parts are added before dividing: 12500 + 1600 ms gives 14 s, where separate rounding
    // would give 13.
    const qint64 elapsed = (m_already_ms + m_elapsed.elapsed()) / 1000;
    if (!time_limited()) {
        m_time->setText(SAVED + QString::number(elapsed));
        return;
    }
    const qint64 remaining = std::max<qint64>(0, m_seconds->value() - elapsed);
    m_time->setText(REMAINING + QString::number(remaining));
    // The controller ends the recording with its next capture; the count stays at zero till then.
    if (remaining == 0)
        m_countdown.stop();
}

// ---------------------------------------------------------------------------------------------
// Broadcasts

void SaveControls::device_changed(NRX*) {}

void SaveControls::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    // Stored first, because recording_started() and time_limited() read the limit and the recorded
    // seconds from m_state, not from the argument.
    m_state = state;
    if (changed.contains(TIME_LIMITED)) {
        // Mirrors a change made elsewhere in the box; an invalid value leaves the tick as it is.
        const QVariant limited = state->get(TIME_LIMITED);
        if (limited.isValid())
            m_limit->quiet_update(limited.toBool());
    }
    // Only a change of state counts: a broadcast repeating the state must not restart the clock.
    if (!changed.contains(RECORDING) || state->recording() == m_recording)
        return;
    if (state->recording())
        recording_started();
    else
        recording_ended();
}

void SaveControls::plot_changed(const OptionMap&, const QStringList&) {
    // Refreshes between timer ticks as well; both callers compute the time anew, so extra calls do
    // no harm to the count.
    refresh_time();
}

void SaveControls::app_changed(const OptionMap& state, const QStringList&) {
    m_app_options = state;
    // A played recording is not measured again: recording it would give a file with a header
    // and nothing after it.
    const bool playback = state.value("data_source").toString() == QLatin1String("playback");
    // Disabling the group disables its children with it. Enabling it again leaves alone those
    // disabled on their own, such as the second button and the limit during a recording.
    setEnabled(!playback);
    setToolTip(playback ? QStringLiteral("Recording needs a live analyzer; this is a playback.")
                        : QString());
}

void SaveControls::trace_changed(int, const IndexedOptions&, const QStringList&) {}

void SaveControls::resize_widget() {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    adjustSize();
}

void SaveControls::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    activateWindow();
}
