/*
 * Paints a non-empty message itself, cut in the middle to fit. Every paint measures the text area
 * and elides afresh, so no shortened text is stored that a resize could outdate.
 */
#include "ui/StatusBar.h"

#include <QPainter>
#include <QStyleOption>

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
    // Clearing the message sends an empty string, which removes the tool tip too.
    connect(this, &QStatusBar::messageChanged, this,
            [this](const QString& message) { setToolTip(message); });
}

// Where the message goes: the bar less a margin each side and the size grip.
QRect TStatusBar::textRect() const {
    // Integer division: a style margin of 9 gives 9 / 2 + 2 = 6.
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, this) / 2 + 2;
    QRect r = rect().adjusted(margin, 0, -margin, 0);
    if (isSizeGripEnabled())
        r.setRight(r.right() - style()->pixelMetric(QStyle::PM_SizeGripSize, nullptr, this));
    return r;
}

QString TStatusBar::ShownText() const {
    return fontMetrics().elidedText(currentMessage(), Qt::ElideMiddle, textRect().width());
}

void TStatusBar::paintEvent(QPaintEvent* event) {
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // The base painter, which would draw the message uncut, is skipped here, so the panel must be
    // drawn first, under the text.
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(textRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     ShownText());
}
