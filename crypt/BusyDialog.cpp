// The busy dialog.
#include "BusyDialog.h"

#include <QMovie>

#include "CryptUi.h"

BusyDialog* BusyDialog::instance() {
    static BusyDialog* dialog = new BusyDialog();
    return dialog;
}

BusyDialog::BusyDialog() : QDialog(nullptr) {
    initCryptResources();
    setupUi(this);
    _movie = new QMovie(QStringLiteral(":/crypt/loaderAnimated.gif"), QByteArray(), this);
    _animatedLbl->setMovie(_movie);
    _movie->start();
    connect(_cancelBtn, &QPushButton::clicked, this, &BusyDialog::onCancel);
    // Escape rejects the dialog: the same as the button.
    connect(this, &QDialog::rejected, this, &BusyDialog::onCancel);
    setWindowIcon(programIcon());
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::FramelessWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Processing"));
}

int BusyDialog::exec(QString msg, bool showCancel) {
    _label->setText(msg);
    _cancelBtn->setVisible(showCancel);
    return QDialog::exec();
}

void BusyDialog::onCancel() {
    hide();
    emit cancelled();
}

#include "moc_BusyDialog.cpp"
