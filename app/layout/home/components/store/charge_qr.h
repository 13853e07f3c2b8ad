#pragma once
// The payment code as a picture: the text encoded at error-correction level L,
// drawn on white with black square modules of whole pixels and a quiet margin
// of at least 10 pixels, centred in a square of the given side.
#include <QImage>
#include <QString>

namespace quma::chargeqr {

inline constexpr int kSide = 158;
inline constexpr int kMinMargin = 10;

// A white square for the empty text or a text whose code does not fit.
QImage render(const QString& text, int side = kSide, int minMargin = kMinMargin);
// Modules per side of the text's code; 0 when it cannot be encoded.
int moduleCount(const QString& text);
// True when the text's code can be drawn with whole-pixel modules in the square.
bool canDraw(const QString& text, int side = kSide, int minMargin = kMinMargin);

} // namespace quma::chargeqr
