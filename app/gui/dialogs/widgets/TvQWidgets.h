// The program's focus-aware standard widgets: Qt's label, push button,
// check box, radio button, line edit, combo box and tab widget that also
// tell screen readers when they take the keyboard focus (one Focus
// accessibility event, posted before the widget's own focus handling). The
// tab widget announces its tab bar only, not the pages inside it.
//
// Thread rule: GUI thread only, like every widget.
#pragma once

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

class QFocusEvent;

namespace Tav {
namespace Gui {

// Posts one Focus accessibility event for the object itself (child -1).
void postFocusNotice(QObject* object);
// Posts an accessibility event of the kind for the object itself.
void postAccessibleEvent(QObject* object, QAccessible::Event kind);

class TvQLabel : public QLabel {
    Q_OBJECT
public:
    explicit TvQLabel(QWidget* parent = nullptr) : QLabel(parent) {}

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class TvQPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit TvQPushButton(QWidget* parent = nullptr) : QPushButton(parent) {}

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class TvQCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TvQCheckBox(QWidget* parent = nullptr) : QCheckBox(parent) {}

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class TvQRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit TvQRadioButton(QWidget* parent = nullptr) : QRadioButton(parent) {}

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class TvQLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TvQLineEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class TvQComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TvQComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class TvQTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit TvQTabWidget(QWidget* parent = nullptr);

private slots:
    void onFocusChanged(QWidget* old, QWidget* now);
};

}  // namespace Gui
}  // namespace Tav
