// Coregui::CrateoSettingsDialog: the settings of an account's package
// inbox, run modally. Least form: it keeps the task it was loaded with.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>

#include <memory>

namespace Core {
class CrateoInboxTask;
}

namespace Coregui {

class CrateoSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CrateoSettingsDialog(QWidget* parent = nullptr);

    // The inbox task to edit; null for none.
    void load(std::shared_ptr<Core::CrateoInboxTask> task);
    std::shared_ptr<Core::CrateoInboxTask> task() const { return m_task; }

private:
    std::shared_ptr<Core::CrateoInboxTask> m_task;
};

}  // namespace Coregui
