// Coregui::ConfirmationWindow: asks whether a web page may connect to a
// host, with a box to remember the answer.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;

namespace Coregui {

class ConfirmationWindow : public QDialog {
    Q_OBJECT
public:
    explicit ConfirmationWindow(QWidget* parent = nullptr);

    // The host and whether the connection is restricted choose the text.
    void setHost(const QString& host, bool restricted);
    QString text() const;
    // Runs the window modally; the dialog's result code.
    int run();

    bool remember() const;
    void setRemember(bool remember);

private:
    QLabel* m_text;
    QCheckBox* m_remember;
};

}  // namespace Coregui
