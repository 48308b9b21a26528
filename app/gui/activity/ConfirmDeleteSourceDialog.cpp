// The source-deletion question.
#include "ConfirmDeleteSourceDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ApplicationLinks.h"
#include "TransferTexts.h"

namespace Coregui {

namespace {

// Builds a small application-modal question with a picture, a "Don't ask me again" box and Yes and
// No buttons. The constructor lays out three rows and ties the buttons to accept and reject. The
// caller reads the answer from the dialog's result and the box from promptAgain(), two values that
// do not depend on each other: the box can be ticked and No pressed. Nothing is stored or deleted
// here, so acting on both is up to the caller.
QString formText(const char* text) { return QCoreApplication::translate("ConfirmDeleteSourceDialog", text); }

}  // namespace

// CustomizeWindowHint switches off the default title bar set, which leaves just the title and the
// close button named here.
ConfirmDeleteSourceDialog::ConfirmDeleteSourceDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("ConfirmDeleteSourceDialog"));
    resize(361, 141);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    QMargins margins = layout->contentsMargins();
    margins.setBottom(0);
    layout->setContentsMargins(margins);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("widget_2"));
    auto* topRow = new QHBoxLayout(top);
    topRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    topRow->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(top);
    picture->setObjectName(QStringLiteral("label_2"));
    picture->setFixedSize(48, 48);
    picture->setPixmap(applicationWindowIcon().pixmap(48, 48));
    picture->setScaledContents(true);
    auto* question = new QLabel(formText("Are you sure you want to delete source files?"), top);
    question->setObjectName(QStringLiteral("label"));
    topRow->addWidget(picture);
    topRow->addWidget(question, 1);
    layout->addWidget(top);

    auto* checkRow = new QWidget(this);
    checkRow->setObjectName(QStringLiteral("widget_3"));
    auto* checkLayout = new QHBoxLayout(checkRow);
    checkLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    // The left indent of 55 puts the box to the right of the 48 pixel picture above it.
    checkLayout->setContentsMargins(55, 0, 0, 0);
    _alwaysCheck = new QCheckBox(formText("Don't ask me again"), checkRow);
    _alwaysCheck->setObjectName(QStringLiteral("_alwaysCheck"));
    checkLayout->addWidget(_alwaysCheck);
    layout->addWidget(checkRow);

    auto* buttonRow = new QWidget(this);
    buttonRow->setObjectName(QStringLiteral("widget"));
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, buttonRow);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    buttonLayout->addWidget(m_buttons);
    layout->addWidget(buttonRow);
    layout->addStretch();
    // Yes has the accept role and No the reject role in QDialogButtonBox, so these two signals
    // cover both buttons.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setWindowIcon(applicationWindowIcon());
    // Set explicitly so that the dialog also blocks the other windows when it is opened with
    // show() instead of exec().
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(localText("Confirm deletion - %s", applicationName()));
}

// Reads the box live, so it holds after the dialog has closed too, as long as the object exists.
bool ConfirmDeleteSourceDialog::promptAgain() const { return !_alwaysCheck->isChecked(); }

}  // namespace Coregui

#include "moc_ConfirmDeleteSourceDialog.cpp"
