// The prompts' shared frame.
#include "PromptFrame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>

#include "qk/Localisation.h"
#include "widgets/GuiResources.h"
#include "widgets/ImageWidget.h"

namespace Coregui {

// The base handler accepts the event, but Qt hides the window only after this function returns.
// Slots connected directly to closed() therefore run while it is still visible.
void PromptDialog::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

namespace Prompt {

QIcon applicationWindowIcon() {
    // The resources must be registered before a ":/" path is looked up; otherwise the icon would
    // be empty.
    Tav::Gui::initResources();
    return QIcon(QStringLiteral(":/images/window_icon.png"));
}

void showPicture(Tav::Gui::ImageWidget* picture, const char* name) {
    Tav::Gui::initResources();
    picture->setImage(QImage(QStringLiteral(":/images/") + QLatin1String(name)));
}

QString localised(const char* key, const QString& arg) {
    // The UTF-8 buffer is a temporary that lives until the end of this full expression, long
    // enough for format() to read its pointer.
    return QString::fromStdString(TVLOCAL::format(key, arg.toUtf8().constData()));
}

QString localised(const char* key, const QString& first, const QString& second) {
    // The arguments fill the key's conversions in order, so the key needs two "%s".
    return QString::fromStdString(TVLOCAL::format(key, first.toUtf8().constData(), second.toUtf8().constData()));
}

QString fromTable(const std::string& text) { return QString::fromStdString(text); }

QString applicationName() { return QCoreApplication::applicationName(); }

}  // namespace Prompt
}  // namespace Coregui

#include "moc_PromptFrame.cpp"
