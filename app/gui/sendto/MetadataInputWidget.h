// Coregui::MetadataInputWidget: the form a drop box asks senders to fill
// in, built from its metadata schema: one row per field with a widget that
// fits the field's input type, the check of the required fields, and every
// field with its collected values for the package's "metadata".
//
// Thread rule: GUI thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace Coregui {

// The five input types of a metadata schema.
extern const char* const kInputSingleText;        // "single-text"
extern const char* const kInputDate;              // "date"
extern const char* const kInputTextbox;           // "textbox"
extern const char* const kInputSingleDropdown;    // "single-dropdown"
extern const char* const kInputMultipleCheckbox;  // "multiple-checkbox"

// The error code of missing required fields.
constexpr int kMissingFieldsCode = 22;

class MetadataField {
public:
    std::string inputType;
    QString name;
    QVariant value;  // the initial content: the schema's choices as a list
    bool required = false;
    std::vector<std::string> values;  // filled by MetadataInputWidget::values
    QString labelName;
    QStringList widgetNames;
    // The field's own input widgets, in creation order: two fields of the
    // same name each read their own widgets, never the other's.
    QList<QPointer<QWidget>> widgets;
};

using SMetadataField = std::shared_ptr<MetadataField>;

class MetadataInputWidget : public QWidget {
    Q_OBJECT
public:
    explicit MetadataInputWidget(QWidget* parent = nullptr);
    ~MetadataInputWidget() override;

    void addField(const std::string& inputType, const QString& name, const QVariant& value, bool required);
    // The widgets stay until the next build.
    void clearFields();
    // Replaces the scroll area and every row with new ones from the fields.
    void build();
    // The fields with their collected values; AppError 22 "Missing required
    // fields: ..." naming the empty required ones in form order.
    QList<SMetadataField> values();

    QList<SMetadataField> fields() const { return m_fields; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QHBoxLayout* buildRow(const SMetadataField& field);

    QList<SMetadataField> m_fields;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
};

}  // namespace Coregui
