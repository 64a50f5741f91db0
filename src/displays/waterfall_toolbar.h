#pragma once
// The row of controls above the waterfall: where the colour limits come from (automatic, the
// spectrum's power axis, or by hand with two boxes), the moment on screen (a UTC time field and
// a Live button that returns to the newest rows), the two markers' read-out with their
// differences, and export of the marked region as CSV or PNG. It only shows and reports; the
// waterfall decides. Levels in dBm, times UTC seconds. GUI thread only.

#include <QWidget>

class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QToolButton;

class WaterfallToolbar : public QWidget {
    Q_OBJECT
public:
    explicit WaterfallToolbar(QWidget* parent = nullptr);

    // Quiet updates from the waterfall's state (no signal is emitted).
    void show_levels(const QString& mode, double low, double high);
    void show_time(double utc_seconds, bool live);
    void show_markers(const QString& text, const QString& details);
    void show_depth(double hours);

    QComboBox* levels_mode() const { return m_mode; }
    QDoubleSpinBox* low_box() const { return m_low; }
    QDoubleSpinBox* high_box() const { return m_high; }
    QDateTimeEdit* time_field() const { return m_time; }
    QPushButton* live_button() const { return m_live; }
    QDoubleSpinBox* depth_box() const { return m_depth; }
    QLabel* marker_readout() const { return m_markers; }
    QToolButton* csv_button() const { return m_csv; }
    QToolButton* png_button() const { return m_png; }

signals:
    void levels_mode_chosen(const QString& mode);
    void manual_levels_chosen(double low, double high);
    void time_chosen(double utc_seconds);
    void live_chosen();
    void depth_chosen(double hours);
    void export_csv_chosen();
    void export_png_chosen();

private:
    QComboBox* m_mode;
    QDoubleSpinBox* m_low;
    QDoubleSpinBox* m_high;
    QDateTimeEdit* m_time;
    QPushButton* m_live;
    QDoubleSpinBox* m_depth;
    QLabel* m_markers;
    QToolButton* m_csv;
    QToolButton* m_png;
    // The operator changed the time (a field losing focus unchanged is no request).
    bool m_time_edited = false;
};
