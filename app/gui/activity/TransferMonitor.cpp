// The rate graph.
#include "TransferMonitor.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <limits>

#include "TransferTables.h"
#include "TransferTexts.h"

namespace Tav {
namespace Gui {

namespace {

// The widest rate label the margin must hold.
const char* const kWidestLabel = "5555.00 Kbps";
// The plot's right edge falls at width - 20, so the curve and the lines stop at width - 21, one
// pixel inside it.
constexpr int kRightGap = 20;
constexpr int kFootRows = 11;
constexpr int kLabelPoints = 8;
constexpr int kStepsPerScale = 100;
constexpr int kHandle = 5;
// The band that grabs a line runs from 7 rows above it to 6 rows below it.
constexpr int kGrabHalf = 7;
constexpr int kGrabHeight = 14;
const QColor kLineDark(115, 115, 115, 128);
const QColor kLineLight(217, 217, 217, 128);
const QColor kHandleShadow(242, 242, 242, 191);
const QColor kHandleFace(115, 115, 115);

QFont labelFont(const char* family) {
    QFont font(QString::fromLatin1(family));
    font.setPointSize(kLabelPoints);
    return font;
}

void postDescriptionChanged(QWidget* widget) {
    QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

// a + b, or a when the sum does not fit.
quint64 raised(quint64 a, quint64 b) { return a > std::numeric_limits<quint64>::max() - b ? a : a + b; }

// Unsigned subtraction would wrap to a huge rate, so a step past zero stops at 0.
quint64 lowered(quint64 a, quint64 b) { return a > b ? a - b : 0; }

}  // namespace

// The margins are worked out here already because rowOf and rateAt depend on m_top and may be
// asked before the first paint.
TransferMonitor::TransferMonitor(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::StrongFocus);
    computeMargins();
}

// Target, minimum and cap stay as they are even when they lie above the new scale; only user
// changes are clamped.
void TransferMonitor::setMaximum(quint64 value) {
    m_maximum = value;
    update();
}

void TransferMonitor::setTarget(quint64 value) {
    m_target = value;
    update();
}

void TransferMonitor::setMinimum(quint64 value) {
    m_minimum = value;
    update();
}

void TransferMonitor::setCap(quint64 value) {
    m_cap = value;
    update();
}

void TransferMonitor::setSamples(const QList<quint64>& samples) {
    m_samples = samples;
    update();
}

void TransferMonitor::setFinished(bool finished) {
    m_finished = finished;
    update();
}

// Showing the line again does not make it adjustable; that takes a separate
// setTargetAdjustable(true) afterwards.
void TransferMonitor::setShowTarget(bool show) {
    m_showTarget = show;
    if (!show) m_targetAdjustable = false;
    update();
}

void TransferMonitor::setShowMinimum(bool show) {
    m_showMinimum = show;
    if (!show) m_minimumAdjustable = false;
    update();
}

void TransferMonitor::setTargetAdjustable(bool on) {
    m_targetAdjustable = on;
    update();
}

void TransferMonitor::setMinimumAdjustable(bool on) {
    m_minimumAdjustable = on;
    update();
}

int TransferMonitor::rowOf(quint64 rate) const { return rateToRow(rate, m_maximum, height(), m_top); }

quint64 TransferMonitor::rateAt(int y) const { return rowToRate(y, m_maximum, height(), m_top); }

// One key press moves a rate by a hundredth of the scale, 60000 at the default maximum of 6000000.
// The division drops the remainder, so a maximum below 100 gives a step of 0.
quint64 TransferMonitor::step() const { return m_maximum / kStepsPerScale; }

// With a target of 1500000, a request for 2000000 is stored as 1500000. The report goes out even
// when the clamped value equals the old one.
void TransferMonitor::setMinimumFromUser(quint64 value) {
    if (value > m_target) value = m_target;
    m_minimum = value;
    update();
    emit ratesChanged(m_target, m_minimum);
    postDescriptionChanged(this);
}

// The limits apply in the order maximum, cap, minimum. With 6000000, 4000000 and 1000000 for
// these, a request for 5000000 gives 4000000. A request for 500000 gives 1000000 while the minimum
// line is shown; when it is hidden, both rates become 500000.
void TransferMonitor::setTargetFromUser(quint64 value) {
    if (value > m_maximum) value = m_maximum;
    if (m_cap != 0 && value > m_cap) value = m_cap;
    if (value < m_minimum) {
        if (m_showMinimum)
            value = m_minimum;
        else
            m_minimum = value;
    }
    m_target = value;
    update();
    postDescriptionChanged(this);
}

// The font must be the one paintEvent gives the rate labels, or the left margin no longer fits
// them.
void TransferMonitor::computeMargins() {
    const QFontMetrics metrics(labelFont("MS Shell Dlg 2"));
    const QRect box = metrics.boundingRect(QString::fromLatin1(kWidestLabel));
    m_left = box.width() + kRightGap;
    m_top = box.height() + 10;
}

void TransferMonitor::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    computeMargins();
    const int w = width();
    const int h = height();
    const int frame = frameWidth();
    QPainter painter(this);
    painter.fillRect(rect().adjusted(frame, frame, -frame, -frame), Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(labelFont("MS Shell Dlg 2"));

    const int plotHeight = h - m_top - kFootRows;
    painter.drawRect(m_left, m_top, w - m_left - kRightGap, plotHeight);
    painter.drawText(QRect(m_left, 3, w - m_left - kRightGap, 20), Qt::AlignCenter, rateText(double(m_maximum)));

    // A cap of 0 means none, and a cap at or above the maximum would fall on or outside the top
    // edge.
    if (m_cap != 0 && m_cap < m_maximum) {
        const int y = rowOf(m_cap);
        painter.drawLine(m_left + 1, y, w - 21, y);
        painter.setFont(labelFont("MS Shell Dlg"));
        painter.drawText(QRect(m_left + 1, y - 14, w - m_left - 21, 20), Qt::AlignCenter, rateText(double(m_cap)));
        // The target and minimum labels drawn later use whatever font the painter holds, so it is
        // put back.
        painter.setFont(labelFont("MS Shell Dlg 2"));
    }

    // The newest samples that fit, one pixel apart.
    const int room = qMax(0, w - m_left - 21);
    // At width 400 and left margin 100 there is room for 279 samples, in columns 101 to 379; of
    // 300 samples the oldest 21 are skipped.
    const int count = qMin(room, m_samples.size());
    m_drawnSamples = count;
    if (count > 0) {
        QPainterPath path;
        const int first = m_samples.size() - count;
        int x = m_left + 1;
        for (int i = 0; i < count; ++i, ++x) {
            const QPointF point(x, rowOf(m_samples.at(first + i)));
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        // After the loop x is one past the last sample, so x - 1 drops the curve straight down to
        // the base of the box.
        if (m_finished) path.lineTo(x - 1, h - kFootRows);
        // Save and restore keep the blue pen and the antialiasing away from the lines drawn
        // afterwards.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::blue);
        painter.drawPath(path);
        painter.restore();
    }

    // The last argument is how far the label's box starts above its line: the target's lies around
    // the line, the minimum's higher up.
    if (m_showTarget) drawLine(painter, m_target, m_targetAdjustable, kGrabHalf);
    if (m_showMinimum) drawLine(painter, m_minimum, m_minimumAdjustable, m_top);
}

void TransferMonitor::drawLine(QPainter& painter, quint64 rate, bool adjustable, int textTop) {
    const int y = rowOf(rate);
    const int right = width() - 21;
    painter.setPen(kLineDark);
    painter.drawLine(m_left + 1, y, right, y);
    painter.setPen(kLineLight);
    painter.drawLine(m_left + 1, y + 1, right, y + 1);
    if (adjustable) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kHandleShadow);
        const QPoint shadow[] = {{m_left, y + 1}, {m_left - kHandle, y - 4}, {m_left - kHandle, y + 6}};
        painter.drawPolygon(shadow, 3);
        painter.setBrush(kHandleFace);
        const QPoint face[] = {{m_left, y}, {m_left - kHandle, y - kHandle}, {m_left - kHandle, y + kHandle}};
        painter.drawPolygon(face, 3);
        painter.setBrush(Qt::NoBrush);
    }
    // The handle was filled with no pen, and text drawn without a pen would not appear.
    painter.setPen(Qt::black);
    painter.drawText(QRect(2, y - textTop, m_left - 10, 20), Qt::AlignRight | Qt::AlignVCenter, rateText(double(rate)));
}

void TransferMonitor::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->pos();
    const int yt = rowOf(m_target);
    // A minimum already at the cap or the maximum leaves the target no room to move, so a press
    // where both lines meet goes on to the minimum. Otherwise the target is tested first and wins.
    const bool minimumPinned = (m_cap != 0 && m_minimum == m_cap) || m_minimum == m_maximum;
    if (m_showTarget && m_targetAdjustable && !minimumPinned &&
        QRect(2, yt - kGrabHalf, m_left - 3, kGrabHeight).contains(at)) {
        m_draggingTarget = true;
        return;
    }
    const int ym = rowOf(m_minimum);
    if (m_showMinimum && m_minimumAdjustable && QRect(2, ym - kGrabHalf, m_left - 3, kGrabHeight).contains(at))
        m_draggingMinimum = true;
}

void TransferMonitor::mouseMoveEvent(QMouseEvent* event) {
    // A target drag reports nothing until the release, while a minimum drag reports on each move
    // through setMinimumFromUser.
    if (m_draggingTarget) setTargetFromUser(rateAt(event->pos().y()));
    if (m_draggingMinimum) setMinimumFromUser(rateAt(event->pos().y()));
}

void TransferMonitor::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_draggingTarget && !m_draggingMinimum) return;
    // The release point counts as a last move, so this must run before the flags are cleared.
    mouseMoveEvent(event);
    m_draggingTarget = false;
    m_draggingMinimum = false;
    emit ratesChanged(m_target, m_minimum);
}

void TransferMonitor::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) {
        QFrame::keyPressEvent(event);
        return;
    }
    const bool up = key == Qt::Key_Up;
    const quint64 s = step();
    if (event->modifiers() & Qt::ShiftModifier) {
        if (m_minimumAdjustable) setMinimumFromUser(up ? raised(m_minimum, s) : lowered(m_minimum, s));
    } else if (m_targetAdjustable) {
        setTargetFromUser(up ? raised(m_target, s) : lowered(m_target, s));
    }
    // Up and Down report the pair even when no line moved, and a Shift step has already reported
    // once, so listeners must accept the same pair again.
    emit ratesChanged(m_target, m_minimum);
}

void TransferMonitor::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    QAccessibleEvent focus(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

}  // namespace Gui
}  // namespace Tav

#include "moc_TransferMonitor.cpp"
