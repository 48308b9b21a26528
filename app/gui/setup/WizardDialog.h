// Coregui::WizardDialog: the frame of wizard-like dialogs (the account
// verification dialog): the account wizard's blue header with the banner
// and a title, a white content area and a button row on the right. The
// last button added is the default one; it is default only while the
// dialog is shown. Results beyond accept (1) and reject (0): 2, 3 and 4.
//
// Thread rule: GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

namespace Coregui {

class WizardDialog : public QDialog {
    Q_OBJECT
public:
    explicit WizardDialog(QWidget* parent = nullptr, bool withCancel = false);
    ~WizardDialog() override;

    // Runs the dialog modally (counted as a modal window by the utilities'
    // window service) and answers its result.
    virtual int showModal();
    virtual void setTitle(const QString& title);
    virtual void setHeaderVisible(bool visible);
    virtual void addContent(QWidget* widget);
    virtual void addButton(QWidget* button);
    virtual void closeWithCode3();
    virtual void closeWithCode2();
    virtual void closeWithCode4();

    QString titleText() const;
    QWidget* defaultButton() const { return m_defaultButton; }
    QPushButton* cancelButton() const { return m_cancel; }
    QWidget* form() const { return m_form; }

    void accept() override;
    void reject() override;
    void setVisible(bool visible) override;

signals:
    void adjustWindowSize(int width, int height);

public slots:
    virtual void retranslate();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void setInitialFocus(QWidget* widget) { m_initialFocus = widget; }
    // Makes the button the default one (as addButton does).
    void setDefaultButton(QWidget* button);

private:
    void applyFormTexts();

    QWidget* m_form;
    QLabel* m_title;
    QWidget* m_header;
    QWidget* m_content;
    QWidget* m_buttons;
    QPointer<QWidget> m_defaultButton;
    QPointer<QWidget> m_initialFocus;
    QPushButton* m_cancel = nullptr;
};

}  // namespace Coregui
