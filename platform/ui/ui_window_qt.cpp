// Hosted windows, dialogs from templates, property sheets and owner drawing.
#include "ui_window_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "com_text.h"

namespace {

constexpr char kHandleProperty[] = "tvHwnd";
constexpr char kHostProperty[] = "tvHost";
// Dialog units per base unit: four across, eight down.
constexpr int kUnitsAcross = 4;
constexpr int kUnitsDown = 8;
constexpr INT_PTR kNoTemplate = -1;
constexpr INT_PTR kSheetApplied = 1;
constexpr INT_PTR kSheetCancelled = 0;
// The sheet's Apply button (a control id of the sheet's own).
constexpr WORD kApplyId = 0x3021;

QString qText(const std::u16string& text) {
    return QString::fromUtf16(reinterpret_cast<const ushort*>(text.data()), static_cast<int>(text.size()));
}

std::u16string uText(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

tvui::ModalRunner& runner() {
    static tvui::ModalRunner r;
    return r;
}

// A message posted to a hosted window.
class MessageEvent final : public QEvent {
public:
    static QEvent::Type kind() {
        static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    MessageEvent(UINT message, WPARAM wparam, LPARAM lparam)
        : QEvent(kind()), message(message), wparam(wparam), lparam(lparam) {}
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// The widget side of one window: shows its text and state, delivers posted
// messages on the widget's thread and ends a dialog's run.
class QtHost final : public QObject, public tvui::WindowHost {
public:
    QtHost(QWidget* widget, bool ownsWidget) : widget_(widget), ownsWidget_(ownsWidget) {}
    HWND hwnd = nullptr;
    bool ended = false;
    INT_PTR result = 0;

    void textChanged(const std::u16string& text) override {
        if (!widget_) return;
        const QString t = qText(text);
        if (auto* label = qobject_cast<QLabel*>(widget_))
            label->setText(t);
        else if (auto* edit = qobject_cast<QLineEdit*>(widget_)) {
            // A user's typing that reached the record is not set back.
            if (edit->text() != t) edit->setText(t);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget_))
            button->setText(t);
        else if (auto* group = qobject_cast<QGroupBox*>(widget_))
            group->setTitle(t);
        else
            widget_->setWindowTitle(t);
    }
    void stateChanged(bool enabled, bool visible) override {
        if (!widget_) return;
        widget_->setEnabled(enabled);
        // A top-level window shows when its run starts, not when told here.
        if (widget_->parentWidget()) widget_->setVisible(visible);
    }
    bool post(UINT message, WPARAM wparam, LPARAM lparam) override {
        QCoreApplication::postEvent(this, new MessageEvent(message, wparam, lparam));
        return true;
    }
    void endDialog(INT_PTR value) override {
        ended = true;
        result = value;
        if (auto* dialog = qobject_cast<QDialog*>(widget_)) dialog->done(static_cast<int>(value));
    }
    void windowDestroyed() override {
        if (widget_) widget_->setProperty(kHandleProperty, QVariant());
        if (widget_) widget_->setProperty(kHostProperty, QVariant());
        if (ownsWidget_ && widget_) widget_->deleteLater();
        deleteLater();
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != MessageEvent::kind()) return QObject::event(e);
        const auto* m = static_cast<MessageEvent*>(e);
        SendMessageW(hwnd, m->message, m->wparam, m->lparam);
        return true;
    }

private:
    QPointer<QWidget> widget_;
    bool ownsWidget_;
};

QtHost* hostOf(QWidget* widget) {
    const QVariant host = widget ? widget->property(kHostProperty) : QVariant();
    return host.isValid() ? reinterpret_cast<QtHost*>(host.value<quintptr>()) : nullptr;
}

HWND attach(QWidget* widget, const tvui::WindowSpec& spec, bool ownsWidget) {
    auto* host = new QtHost(widget, ownsWidget);
    host->setParent(widget);
    widget->setProperty(kHostProperty, QVariant::fromValue(reinterpret_cast<quintptr>(host)));
    host->hwnd = tvui::createWindow(spec, host);
    widget->setProperty(kHandleProperty, QVariant::fromValue(reinterpret_cast<quintptr>(host->hwnd)));
    return host->hwnd;
}

// A dialog whose Escape and close ask the procedure (IDCANCEL) instead of
// ending the run.
class TemplateDialog final : public QDialog {
public:
    explicit TemplateDialog(QWidget* parent) : QDialog(parent) {}
    HWND hwnd = nullptr;
    void reject() override { SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }
};

// An owner-drawn control: paints through its dialog's WM_DRAWITEM.
class OwnerDrawn final : public QWidget {
public:
    explicit OwnerDrawn(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

QPoint toPixels(const QFontMetrics& fm, int x, int y) {
    return QPoint(x * fm.averageCharWidth() / kUnitsAcross, y * fm.height() / kUnitsDown);
}

QWidget* makeControl(QWidget* parent, const tvui::DialogControl& c) {
    const QString text = qText(c.text);
    switch (c.kind) {
    case tvui::ControlKind::Static: return new QLabel(text, parent);
    case tvui::ControlKind::Edit: return new QLineEdit(text, parent);
    case tvui::ControlKind::ReadOnlyEdit: {
        auto* edit = new QLineEdit(text, parent);
        edit->setReadOnly(true);
        edit->setFrame(false);
        return edit;
    }
    case tvui::ControlKind::PushButton: return new QPushButton(text, parent);
    case tvui::ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, parent);
        button->setDefault(true);
        return button;
    }
    case tvui::ControlKind::CheckBox: return new QCheckBox(text, parent);
    case tvui::ControlKind::GroupBox: return new QGroupBox(text, parent);
    case tvui::ControlKind::OwnerDraw: return new OwnerDrawn(parent);
    }
    return new QLabel(text, parent);
}

// The controls of a template on container, which hosts the dialog window.
HWND buildDialog(QWidget* container, const tvui::DialogTemplate& t, HWND owner, DLGPROC proc, bool ownsContainer) {
    const QFontMetrics fm(container->font());
    container->setWindowTitle(qText(t.caption));
    const QPoint size = toPixels(fm, t.cx, t.cy);
    container->setFixedSize(size.x(), size.y());
    tvui::WindowSpec spec;
    spec.parent = owner;
    spec.text = t.caption;
    spec.dialogProc = proc;
    const HWND dialog = attach(container, spec, ownsContainer);
    if (auto* d = dynamic_cast<TemplateDialog*>(container)) d->hwnd = dialog;
    for (const tvui::DialogControl& c : t.controls) {
        QWidget* w = makeControl(container, c);
        w->setObjectName(QString::number(c.id));
        const QPoint at = toPixels(fm, c.x, c.y), extent = toPixels(fm, c.cx, c.cy);
        w->setGeometry(at.x(), at.y(), extent.x(), extent.y());
        tvui::WindowSpec child;
        child.parent = dialog;
        child.controlId = c.id;
        child.text = c.text;
        const HWND item = attach(w, child, false);
        const WPARAM command = MAKEWPARAM(static_cast<WORD>(c.id), BN_CLICKED);
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            QObject::connect(button, &QAbstractButton::clicked, [dialog, command, item] {
                SendMessageW(dialog, WM_COMMAND, command, reinterpret_cast<LPARAM>(item));
            });
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            QObject::connect(edit, &QLineEdit::textEdited,
                             [item](const QString& now) { SetWindowTextW(item, uText(now).c_str()); });
    }
    return dialog;
}

// Runs a shown top-level window until EndDialog (or the runner leaves it).
INT_PTR runModal(QDialog* dialog, HWND hwnd, INT_PTR cancelled) {
    QtHost* host = hostOf(dialog);
    if (runner()) {
        dialog->show();
        runner()(hwnd, dialog);
    } else {
        dialog->exec();
    }
    return host && host->ended ? host->result : cancelled;
}

void notifyPage(HWND sheet, HWND page, UINT code) {
    NMHDR header{sheet, 0, code};
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
}

// The sheet's pages, kept in its user slot for its procedure.
struct SheetState {
    HWND sheet;
    std::vector<HWND> pages;
};

// The sheet's buttons: OK applies every page and ends with 1, Apply applies,
// Cancel (also Escape and closing) resets every page and ends with 0.
LRESULT sheetProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM) {
    const auto* state = reinterpret_cast<SheetState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message != WM_COMMAND || !state) return 0;
    const WORD id = LOWORD(wparam);
    if (id == IDOK || id == kApplyId)
        for (HWND p : state->pages) notifyPage(hwnd, p, PSN_APPLY);
    if (id == IDCANCEL)
        for (HWND p : state->pages) notifyPage(hwnd, p, PSN_RESET);
    if (id == IDOK) EndDialog(hwnd, kSheetApplied);
    if (id == IDCANCEL) EndDialog(hwnd, kSheetCancelled);
    return 0;
}

// A drawing context: the painter of one WM_DRAWITEM, its brush, background
// colour, current point and path.
struct DeviceContext {
    explicit DeviceContext(QPainter* p) : painter(p) {}
    QPainter* painter;
    QColor background{Qt::white};
    HBRUSH brush = nullptr;
    QPointF current;
    QPainterPath path;
    bool inPath = false;
};

struct Brush {
    QColor color;
};

QColor colorOf(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

DeviceContext* contextOf(HDC dc) { return reinterpret_cast<DeviceContext*>(dc); }
Brush* brushOf(HGDIOBJ object) { return reinterpret_cast<Brush*>(object); }

void OwnerDrawn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DeviceContext dc{&painter};
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_STATIC;
    item.CtlID = static_cast<UINT>(objectName().toInt());
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = tvui::windowOf(this);
    item.hDC = reinterpret_cast<HDC>(&dc);
    item.rcItem = {0, 0, width(), height()};
    SendMessageW(GetParent(item.hwndItem), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

}  // namespace

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    tvui::DialogTemplate t;
    if (!tvui::findDialogTemplate(instance, name, &t)) return kNoTemplate;
    auto* dialog = new TemplateDialog(tvui::widgetOf(owner));
    const HWND hwnd = buildDialog(dialog, t, owner, proc, true);
    SendMessageW(hwnd, WM_INITDIALOG, 0, param);
    const INT_PTR result = runModal(dialog, hwnd, IDCANCEL);
    DestroyWindow(hwnd);
    return result;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    tvui::DialogTemplate t;
    if (!tvui::findDialogTemplate(instance, name, &t)) return nullptr;
    auto* dialog = new TemplateDialog(tvui::widgetOf(owner));
    const HWND hwnd = buildDialog(dialog, t, owner, proc, true);
    SendMessageW(hwnd, WM_INITDIALOG, 0, param);
    dialog->show();
    return hwnd;
}

INT_PTR PropertySheetW(const PROPSHEETHEADERW* header) {
    if (!header || header->dwSize < sizeof(PROPSHEETHEADERW) || (header->nPages && !header->phpage)) return -1;
    auto* sheet = new TemplateDialog(tvui::widgetOf(header->hwndParent));
    sheet->setWindowTitle(header->pszCaption ? QString::fromUtf16(reinterpret_cast<const ushort*>(header->pszCaption))
                                             : QString());
    auto* layout = new QVBoxLayout(sheet);
    auto* tabs = new QTabWidget(sheet);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, sheet);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    tvui::WindowSpec spec;
    spec.parent = header->hwndParent;
    spec.text = header->pszCaption ? std::u16string(header->pszCaption) : std::u16string();
    spec.proc = sheetProc;
    const HWND sheetHwnd = attach(sheet, spec, true);
    sheet->hwnd = sheetHwnd;

    std::vector<HWND> pages;
    for (UINT i = 0; i < header->nPages; ++i) {
        PROPSHEETPAGEW* page = tvui::pageRecord(header->phpage[i]);
        if (!page) continue;
        const bool callback = (page->dwFlags & PSP_USECALLBACK) && page->pfnCallback;
        // The page may refuse to be made.
        if (callback && page->pfnCallback(nullptr, PSPCB_CREATE, page) == 0) continue;
        tvui::DialogTemplate t;
        if (!tvui::findDialogTemplate(page->hInstance, page->pszTemplate, &t)) continue;
        auto* body = new QWidget;
        const HWND hwnd = buildDialog(body, t, sheetHwnd, page->pfnDlgProc, false);
        const std::u16string title = (page->dwFlags & PSP_USETITLE) && page->pszTitle ? page->pszTitle : t.caption;
        tabs->addTab(body, qText(title));
        SendMessageW(hwnd, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(page));
        pages.push_back(hwnd);
    }
    if (header->nStartPage < static_cast<UINT>(tabs->count()))
        tabs->setCurrentIndex(static_cast<int>(header->nStartPage));
    auto* state = new SheetState{sheetHwnd, pages};
    SetWindowLongPtrW(sheetHwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    QObject::connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked,
                     [sheetHwnd] { SendMessageW(sheetHwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
    QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked,
                     [sheetHwnd] { SendMessageW(sheetHwnd, WM_COMMAND, MAKEWPARAM(kApplyId, BN_CLICKED), 0); });
    QObject::connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked,
                     [sheetHwnd] { SendMessageW(sheetHwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });

    const INT_PTR result = runModal(sheet, sheetHwnd, kSheetCancelled);
    for (HWND p : pages) DestroyWindow(p);
    DestroyWindow(sheetHwnd);
    delete state;
    for (UINT i = 0; i < header->nPages; ++i) DestroyPropertySheetPage(header->phpage[i]);
    return result;
}

HBRUSH CreateSolidBrush(COLORREF color) { return reinterpret_cast<HBRUSH>(new Brush{colorOf(color)}); }

BOOL DeleteObject(HGDIOBJ object) {
    delete brushOf(object);
    return object ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DeviceContext* c = contextOf(dc);
    if (!c) return nullptr;
    HGDIOBJ before = c->brush;
    c->brush = object;
    return before;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    DeviceContext* c = contextOf(dc);
    if (!c) return 0;
    const QColor before = c->background;
    c->background = colorOf(color);
    return RGB(static_cast<BYTE>(before.red()), static_cast<BYTE>(before.green()), static_cast<BYTE>(before.blue()));
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    DeviceContext* c = contextOf(dc);
    if (!c || !rect || !brush) return 0;
    c->painter->fillRect(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)),
                         brushOf(brush)->color);
    return 1;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT*) {
    DeviceContext* c = contextOf(dc);
    if (!c) return FALSE;
    if ((options & ETO_OPAQUE) && rect)
        c->painter->fillRect(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)),
                             c->background);
    if (text && count > 0)
        c->painter->drawText(QPoint(x, y + c->painter->fontMetrics().ascent()),
                             qText(std::u16string(text, text + count)));
    return TRUE;
}

BOOL BeginPath(HDC dc) {
    DeviceContext* c = contextOf(dc);
    if (!c) return FALSE;
    c->path = QPainterPath();
    c->inPath = true;
    return TRUE;
}

BOOL EndPath(HDC dc) {
    DeviceContext* c = contextOf(dc);
    if (!c || !c->inPath) return FALSE;
    c->inPath = false;
    return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
    DeviceContext* c = contextOf(dc);
    if (!c) return FALSE;
    if (previous) *previous = {static_cast<LONG>(c->current.x()), static_cast<LONG>(c->current.y())};
    c->current = QPointF(x, y);
    if (c->inPath) c->path.moveTo(c->current);
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
    DeviceContext* c = contextOf(dc);
    if (!c) return FALSE;
    const QPointF to(x, y);
    if (c->inPath)
        c->path.lineTo(to);
    else
        c->painter->drawLine(c->current, to);
    c->current = to;
    return TRUE;
}

BOOL AngleArc(HDC dc, int x, int y, DWORD radius, float startAngle, float sweepAngle) {
    DeviceContext* c = contextOf(dc);
    if (!c) return FALSE;
    const double r = radius;
    const QRectF box(x - r, y - r, 2 * r, 2 * r);
    constexpr double kPi = 3.14159265358979323846;
    const double end = (startAngle + sweepAngle) * kPi / 180.0;
    if (c->inPath) {
        c->path.lineTo(x + r * std::cos(startAngle * kPi / 180.0), y - r * std::sin(startAngle * kPi / 180.0));
        c->path.arcTo(box, startAngle, sweepAngle);
    } else {
        c->painter->drawArc(box, static_cast<int>(startAngle * 16), static_cast<int>(sweepAngle * 16));
    }
    c->current = QPointF(x + r * std::cos(end), y - r * std::sin(end));
    return TRUE;
}

BOOL StrokeAndFillPath(HDC dc) {
    DeviceContext* c = contextOf(dc);
    if (!c) return FALSE;
    const QColor fill = c->brush ? brushOf(c->brush)->color : QColor(Qt::white);
    c->painter->setPen(QPen(Qt::black));
    c->painter->setBrush(fill);
    c->painter->drawPath(c->path);
    c->path = QPainterPath();
    return TRUE;
}

namespace tvui {

HWND windowOf(QWidget* widget, HWND owner) {
    if (!widget) return nullptr;
    const QVariant known = widget->property(kHandleProperty);
    if (known.isValid()) return reinterpret_cast<HWND>(known.value<quintptr>());
    WindowSpec spec;
    spec.parent = widget->parentWidget() ? windowOf(widget->parentWidget()) : owner;
    spec.text = uText(widget->windowTitle());
    spec.visible = widget->isVisible();
    return attach(widget, spec, false);
}

QWidget* widgetOf(HWND hwnd) {
    if (!hwnd) return nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        const QVariant known = w->property(kHandleProperty);
        if (known.isValid() && reinterpret_cast<HWND>(known.value<quintptr>()) == hwnd) return w;
    }
    return nullptr;
}

void setModalRunner(ModalRunner r) { runner() = std::move(r); }

namespace {

BOOL collectPage(HPROPSHEETPAGE page, LPARAM data) {
    reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(data)->push_back(page);
    return TRUE;
}

}  // namespace

HRESULT showPropertySheet(HWND owner, LPCWSTR caption, const std::vector<IUnknown*>& handlers, INT_PTR* result) {
    if (result) *result = 0;
    std::vector<HPROPSHEETPAGE> pages;
    for (IUnknown* handler : handlers) {
        if (!handler) continue;
        IShellPropSheetExt* ext = nullptr;
        if (FAILED(handler->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext)))) continue;
        // A handler that fails keeps the pages it added before failing.
        ext->AddPages(collectPage, reinterpret_cast<LPARAM>(&pages));
        ext->Release();
    }
    if (pages.empty()) return S_FALSE;
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    header.hwndParent = owner;
    header.pszCaption = caption;
    header.nPages = static_cast<UINT>(pages.size());
    header.phpage = pages.data();
    const INT_PTR answer = PropertySheetW(&header);
    if (result) *result = answer;
    return answer < 0 ? E_FAIL : S_OK;
}

}  // namespace tvui
