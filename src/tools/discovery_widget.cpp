/*
 * Builds a window that lists the analyzers answering a network discovery and hands one address, or
 * a cancellation, to the callback given at construction. A refresh empties the list and starts a
 * discovery, whose answers arrive later in show_devices. Selecting a row copies its host into the
 * address field, and connecting reads only that field, so picked and typed addresses take the same
 * path. Connect, cancel and the close event share _answered, which keeps closing from reporting a
 * cancel after an answer was given.
 */
#include "tools/discovery_widget.h"

#include "device/discovery.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <iostream>

DiscoveryWidget::DiscoveryWidget(Callback open_device_callback, const QString& name,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), _callback(std::move(open_device_callback)) {
    // Closing destroys the object, so a discovery callback that may come later has to check that
    // the window still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("discovery_widget");
    setWindowTitle(name);
    setMinimumWidth(400);
    resize(800, 500);

    // The rows are padded columns; only a fixed pitch keeps them lined up.
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    // The family and the hint are only requests; QFontInfo tells which font was really matched,
    // and a proportional one is replaced.
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Devices Detected on Local Network"), this));

    _list = new QListWidget(this);
    _list->setObjectName("device_list");
    _list->setAlternatingRowColors(true);
    // Sorting goes by row text, so a row number is no index into the discovered devices;
    // current_row_changed reads the text instead.
    _list->setSortingEnabled(true);
    layout->addWidget(_list);

    layout->addWidget(new QLabel(QStringLiteral("Manually Enter Device IP:"), this));
    _address = new QLineEdit(this);
    _address->setObjectName("address_edit");
    layout->addWidget(_address);

    auto* buttons = new QHBoxLayout;
    _connect = new QPushButton(QStringLiteral("Connect"), this);
    _connect->setObjectName("connect_button");
    _refresh = new QPushButton(QStringLiteral("Refresh"), this);
    _refresh->setObjectName("refresh_button");
    _cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _cancel->setObjectName("cancel_button");
    buttons->addWidget(_connect);
    buttons->addWidget(_refresh);
    buttons->addWidget(_cancel);
    layout->addLayout(buttons);

    // Set on the list and the field themselves: a style sheet further up (the main window's)
    // keeps a font set here from reaching them.
    _list->setFont(font);
    _address->setFont(font);

    connect(_list, &QListWidget::currentRowChanged, this, &DiscoveryWidget::current_row_changed);
    connect(_list, &QListWidget::itemDoubleClicked, this, &DiscoveryWidget::connect_device);
    connect(_address, &QLineEdit::returnPressed, this, &DiscoveryWidget::connect_device);
    connect(_connect, &QPushButton::clicked, this, &DiscoveryWidget::connect_device);
    connect(_refresh, &QPushButton::clicked, this, &DiscoveryWidget::refresh);
    connect(_cancel, &QPushButton::clicked, this, &DiscoveryWidget::cancel);

    // Comes last because refresh uses the list and the Refresh button.
    refresh();
}

QString DiscoveryWidget::format_row(const OptionMap& record) {
    auto field = [&record](const char* key) { return record.value(key).toString(); };
    return QStringLiteral("%1 %2 %3 %4")
        .arg(field("MODEL").leftJustified(15), field("SERIAL").leftJustified(15),
             field("FIRMWARE").leftJustified(15), field("HOST").rightJustified(15));
}

void DiscoveryWidget::refresh() {
    _list->clear();
    _discovering = true;
    _refresh->setEnabled(false);
    const int round = ++_discovery_round;
    QPointer<DiscoveryWidget> self(this);
    discover_nrx(
        [self, round](const QList<OptionMap>& devices) {
            // The pointer is tested first, as the round belongs to a window that may be gone.
            // After two quick refreshes the first callback holds 1 while the member is 2, so only
            // the second fills the list.
            if (self && round == self->_discovery_round) {
                self->show_devices(devices);
            }
        },
        DISCOVERY_WAIT_MS, discovery_targets(), this);
}

void DiscoveryWidget::show_devices(const QList<OptionMap>& devices) {
    _list->clear();
    for (const OptionMap& device : devices) {
        _list->addItem(format_row(device));
    }
    _discovering = false;
    _refresh->setEnabled(true);
    emit discovery_finished();
}

void DiscoveryWidget::current_row_changed(int row) {
    // Clearing the list can report row -1; the address field then keeps its text.
    const QListWidgetItem* item = row >= 0 ? _list->item(row) : nullptr;
    if (!item) {
        return;
    }
    // The host is the last column, so blanks inside a model name do no harm. Skipping empty parts
    // drops the padding, 7 blanks before an 8-character host.
    const QStringList words = item->text().split(' ', Qt::SkipEmptyParts);
    if (!words.isEmpty()) {
        _address->setText(words.last());
    }
}

void DiscoveryWidget::connect_device() {
    const QString address = _address->text();
    // With no address the callback is not used and the window stays open for another try.
    if (address.isEmpty()) {
        std::cout << "NO DEVICE ADDRESS TO CONNECT TO" << std::endl;
        return;
    }
    // Must be set before close(), whose closeEvent would otherwise report a cancel on top of this
    // connect.
    _answered = true;
    _callback(address, true);
    close();
}

void DiscoveryWidget::cancel() {
    _answered = true;
    _callback(QString(), false);
    close();
}

void DiscoveryWidget::closeEvent(QCloseEvent* event) {
    if (!_answered) {
        _answered = true;
        _callback(QString(), false);
    }
    event->accept();
}
