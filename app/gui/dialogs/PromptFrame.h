// What the program's prompts and the updates window share: a dialog that
// Escape does not close and that says when it was closed, the window icon,
// the picture at their left and the localised message texts.
//
// Thread rule: GUI thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <string>

class QWidget;

namespace Tav {
namespace Gui {
class ImageWidget;
}
}  // namespace Tav

namespace Coregui {

class PromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit PromptDialog(QWidget* parent = nullptr) : QDialog(parent) {}

signals:
    void closed();

public slots:
    // Escape must not close the window: it does nothing.
    void reject() override {}

protected:
    // The widget's own close handling (the dialog's would reject, which does
    // nothing here, and keep the window open), then closed().
    void closeEvent(QCloseEvent* event) override;
};

// The windows' helpers, in a namespace of their own: the program's other
// layers have helpers of these names.
namespace Prompt {

// The application's window icon (":/images/window_icon.png").
QIcon applicationWindowIcon();
// Puts ":/images/<name>" into the picture.
void showPicture(Tav::Gui::ImageWidget* picture, const char* name);
// The program's message table's text for the key, printf-formatted with the
// argument as UTF-8 (the key itself when no table is loaded).
QString localised(const char* key, const QString& arg);
QString localised(const char* key, const QString& first, const QString& second);
// A text the message table gave (UTF-8).
QString fromTable(const std::string& text);
// The application's name (QCoreApplication::applicationName).
QString applicationName();

}  // namespace Prompt
}  // namespace Coregui
