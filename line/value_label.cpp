#include "line/value_label.h"

#include <QPainter>

namespace karvel {

void TValueLabel::SetValue(const QString& value)
{
    if (value == text())
        return;
    backdrop_.Take();
    setText(value);
}

void TValueLabel::paintEvent(QPaintEvent* event)
{
    if (backdrop_.Taking())
        return; // what is behind the label is being taken
    if (backdrop_.Taken()) {
        QPainter painter(this);
        backdrop_.Paint(painter);
    }
    QLabel::paintEvent(event);
}

} // namespace karvel
