// Coregui::MultiCompleteEdit: the recipients edit of the send window.
// Several recipients per line, separated by commas or semicolons; the entry
// under the cursor is completed from the contact model behind the
// completer, and a chosen completion replaces what was typed, followed by
// "; ". The edit grows with its text up to 100 pixels.
//
// Thread rule: GUI thread only.
#pragma once

#include <QTextEdit>

#include <memory>

class QCompleter;

namespace Coregui {

class MultiCompleteEdit : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 100;
    static constexpr int kHeightPadding = 10;

    explicit MultiCompleteEdit(QWidget* parent = nullptr);
    ~MultiCompleteEdit() override;

    // Shared with the window, which may replace it at any contact load.
    void setCompleter(const std::shared_ptr<QCompleter>& completer);
    std::shared_ptr<QCompleter> completer() const { return m_completer; }
    // The text after the last separator before the cursor, trimmed.
    QString textUnderCursor() const;

public slots:
    void insertCompletion(const QString& completion);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void adjustHeight();

    const QString m_separator = QStringLiteral("; ");
    std::shared_ptr<QCompleter> m_completer;
};

}  // namespace Coregui
