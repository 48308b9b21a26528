// The settings dialog and its two stored settings.
#include "SettingsDialog.h"

#include "CryptUi.h"

namespace {

// Null until the first instance() and again after release(), so a later instance() builds a new
// dialog from the stored settings.
SettingsDialog* s_dialog = nullptr;

const QString kDeleteEncryptedKey = QStringLiteral("settings/deleteEncrypted");
const QString kThreadIndexKey = QStringLiteral("settings/threadIndex");

}  // namespace

SettingsDialog* SettingsDialog::instance() {
    if (!s_dialog) s_dialog = new SettingsDialog();
    return s_dialog;
}

void SettingsDialog::release() {
    delete s_dialog;
    s_dialog = nullptr;
}

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
    initCryptResources();
    setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowIcon(programIcon());
    // This is the class's own slot, which hides QDialog's signal of the same name.
    connect(buttonBox, &QDialogButtonBox::rejected, this, &SettingsDialog::rejected);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::saveSettings);
    connect(_threadsCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { onNumThreadsChanged(_threadsCombo->itemText(index)); });
    // Runs last because it needs the widgets from setupUi. A stored index that changes the combo
    // emits numThreadChanged here, before a caller can connect, so the starting count has to be
    // read through numThreads().
    loadSettings();
}

// The count is the entry's text, not its index; text that is no number gives 0.
int SettingsDialog::numThreads() const { return _threadsCombo->currentText().toInt(); }

bool SettingsDialog::isDeleteEncrypted() const { return _deleteEncryptedCheck->isChecked(); }

void SettingsDialog::show() {
    // What is shown now is what Cancel returns to.
    saveSettings();
    QWidget::show();
}

void SettingsDialog::onNumThreadsChanged(QString text) { emit numThreadChanged(text.toInt()); }

// Going back to a different index emits numThreadChanged again, so listeners return to the saved
// count too.
void SettingsDialog::rejected() {
    _threadsCombo->setCurrentIndex(_savedThreadIndex);
    _deleteEncryptedCheck->setChecked(_savedDeleteEncrypted);
}

void SettingsDialog::saveSettings() {
    _savedDeleteEncrypted = _deleteEncryptedCheck->isChecked();
    _savedThreadIndex = _threadsCombo->currentIndex();
    _settings.setValue(kDeleteEncryptedKey, _savedDeleteEncrypted);
    // The position is stored, not the count: reordering the combo's entries changes what a stored
    // value means.
    _settings.setValue(kThreadIndexKey, _savedThreadIndex);
    _settings.sync();
}

void SettingsDialog::loadSettings() {
    // A missing key leaves the form's default, which the next line then takes as the saved state.
    if (_settings.contains(kDeleteEncryptedKey))
        _deleteEncryptedCheck->setChecked(_settings.value(kDeleteEncryptedKey).toBool());
    _savedDeleteEncrypted = _deleteEncryptedCheck->isChecked();
    if (_settings.contains(kThreadIndexKey)) _threadsCombo->setCurrentIndex(_settings.value(kThreadIndexKey).toInt());
    _savedThreadIndex = _threadsCombo->currentIndex();
}

#include "moc_SettingsDialog.cpp"
