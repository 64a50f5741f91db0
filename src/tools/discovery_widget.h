#pragma once
// DiscoveryWidget: the window from which the operator picks the analyzer to connect to, from
// those that answer a discovery on the local network or by typing an address. Hands the choice to
// its creator's callback. Discovery runs in the background, so the window stays responsive.
// GUI thread only.

#include "core/types/ordered_map.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class DiscoveryWidget : public QWidget {
    Q_OBJECT
public:
    // address (null when cancelled), connect (false when cancelled)
    using Callback = std::function<void(const QString& address, bool connect)>;

    // Starts a discovery at once. Shown by the creator; deletes itself when closed.
    explicit DiscoveryWidget(Callback open_device_callback,
                             const QString& name = QStringLiteral("Device Discovery"),
                             QWidget* parent = nullptr);

    // One list row: model, serial and firmware left-aligned in 15 characters, the host
    // right-aligned in 15, one blank between; longer values are not cut.
    static QString format_row(const OptionMap& record);

    bool is_discovering() const { return _discovering; }

    // Time a discovery waits for answers, ms.
    static constexpr int DISCOVERY_WAIT_MS = 1000;

public slots:
    void refresh();
    void connect_device();
    void cancel();

signals:
    // A discovery has filled the list.
    void discovery_finished();

protected:
    // Closing by the frame is a Cancel, so the main window learns of it.
    void closeEvent(QCloseEvent* event) override;

private:
    void show_devices(const QList<OptionMap>& devices);
    void current_row_changed(int row);

    Callback _callback;
    QListWidget* _list = nullptr;
    QLineEdit* _address = nullptr;
    QPushButton* _connect = nullptr;
    QPushButton* _refresh = nullptr;
    QPushButton* _cancel = nullptr;
    bool _discovering = false;
    // Each refresh gets a number, so the answers of a superseded discovery are dropped.
    int _discovery_round = 0;
    bool _answered = false;
};
