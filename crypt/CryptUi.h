// What the tool's windows share: the program icon, and the accessibility of
// push buttons (a button without text is named by its tool tip).
#pragma once

#include <QAccessibleWidget>
#include <QIcon>

class QPushButton;

QIcon programIcon();

// Registers the tool's images (":/crypt/...") once; the library is static,
// so they are registered by call rather than at load time.
void initCryptResources();

namespace Tav {
namespace Gui {

class TvQPushButtonAccessible : public QAccessibleWidget {
public:
    explicit TvQPushButtonAccessible(QWidget* widget);
    QString text(QAccessible::Text kind) const override;
};

// The factory the program installs with QAccessible::installFactory: answers
// for "QPushButton" widgets only, and leaves every other object to Qt.
QAccessibleInterface* pushButtonAccessibleFactory(const QString& className, QObject* object);

}  // namespace Gui
}  // namespace Tav
