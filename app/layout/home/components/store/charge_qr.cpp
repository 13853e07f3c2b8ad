#include "layout/home/components/store/charge_qr.h"

#include <QPainter>
#include <memory>
#include <qrencode.h>

namespace quma::chargeqr {

namespace {
struct CodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using Code = std::unique_ptr<QRcode, CodeFree>;

// The most bytes any code holds at level L (version 40): a longer text is not even tried.
constexpr qsizetype kMaxCodeBytes = 2953;

Code encode(const QString& text)
{
    if (text.isEmpty() || text.size() > kMaxCodeBytes) return {};
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxCodeBytes) return {};
    return Code(QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_L));
}

// Whole pixels per module; 0 when the code does not fit (fractional modules would blur it).
int scaleOf(const Code& code, int side, int minMargin)
{
    return code ? (side - 2 * minMargin) / code->width : 0;
}
} // namespace

int moduleCount(const QString& text)
{
    const Code code = encode(text);
    return code ? code->width : 0;
}

bool canDraw(const QString& text, int side, int minMargin)
{
    return scaleOf(encode(text), side, minMargin) >= 1;
}

QImage render(const QString& text, int side, int minMargin)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const Code code = encode(text);
    const int scale = scaleOf(code, side, minMargin);
    if (scale < 1) return image;  // no code rather than a blurred one
    const int modules = code->width;
    const int origin = (side - modules * scale) / 2;
    QPainter p(&image);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                p.fillRect(origin + x * scale, origin + y * scale, scale, scale, Qt::black);
    return image;
}

} // namespace quma::chargeqr
