/*
 * Turns a look into a style sheet and palette colours for one field. Each call replaces the
 * field's whole style sheet but keeps its other palette roles.
 */
#include "widget/input_look.h"

#include <QLineEdit>

namespace quma {

namespace {

QString rgba(QColor colour)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
}

} // namespace

void applyInputLook(QLineEdit* field, const InputLook& look)
{
    const QString border = look.border.isValid() ? QStringLiteral("1px solid ") + rgba(look.border) : QStringLiteral("none");
    const QMargins& pad = look.padding;
    // Style sheets order padding as top, right, bottom, left, while QMargins takes left, top,
    // right, bottom: QMargins(12, 8, 16, 4) becomes 8px 16px 4px 12px.
    field->setStyleSheet(QStringLiteral("QLineEdit{background:%1;border:%2;border-radius:%3px;padding:%4px %5px %6px %7px;}")
                             .arg(rgba(look.fill), border)
                             .arg(look.radius)
                             .arg(pad.top())
                             .arg(pad.right())
                             .arg(pad.bottom())
                             .arg(pad.left()));
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, look.text);
    palette.setColor(QPalette::PlaceholderText, look.hint);
    field->setPalette(palette);
}

} // namespace quma
