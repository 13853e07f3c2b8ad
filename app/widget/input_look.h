#pragma once
// The look of a one-line text input. Its style sheet gives only the fill, the
// border, the corners and the padding; the text and hint colours go into its
// palette. A text colour in a style sheet would also set the hint's colour (to
// the text's at half strength) when the field is first shown, so a field built
// in a skin lost its hint colour while one restyled by a later switch kept it.
#include <QColor>
#include <QMargins>

class QLineEdit;

namespace quma {

struct InputLook {
    QColor fill = Qt::transparent;
    QColor border;  // no border when invalid
    int radius = 0;
    QMargins padding;
    QColor text;
    QColor hint;
};

void applyInputLook(QLineEdit* field, const InputLook& look);

} // namespace quma
