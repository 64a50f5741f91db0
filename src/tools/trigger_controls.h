#pragma once
// The trigger panel ("TRIGGERING") of the tool column: a title over one TriggerWidget.
// GUI thread only.

#include <QGroupBox>

class SpecAController;
class TriggerWidget;

class TriggerControls : public QGroupBox {
    Q_OBJECT
public:
    explicit TriggerControls(SpecAController* controller, QWidget* parent = nullptr);

    TriggerWidget* trigger_widget() const { return m_widget; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TriggerWidget* m_widget = nullptr;
};
