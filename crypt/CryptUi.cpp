// The program icon and the push-button accessibility.
#include "CryptUi.h"

#include <QPushButton>

void initCryptResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(crypt);
        return true;
    }();
    (void)registered;
}

QIcon programIcon() {
    initCryptResources();
    return QIcon(QStringLiteral(":/crypt/crypt.png"));
}

namespace Tav {
namespace Gui {

TvQPushButtonAccessible::TvQPushButtonAccessible(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::PushButton, QString()) {}

QString TvQPushButtonAccessible::text(QAccessible::Text kind) const {
    if (kind != QAccessible::Name) return QString();
    const auto* button = qobject_cast<const QPushButton*>(widget());
    if (!button) return QString();
    return button->text().isEmpty() ? button->toolTip() : button->text();
}

QAccessibleInterface* pushButtonAccessibleFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QPushButton") || !object || !object->isWidgetType()) return nullptr;
    return new TvQPushButtonAccessible(static_cast<QWidget*>(object));
}

}  // namespace Gui
}  // namespace Tav
