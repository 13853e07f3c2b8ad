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

Code encode(const QString& text)
{
    if (text.isEmpty()) return {};
    const QByteArray bytes = text.toUtf8();
    return Code(QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_L));
}
} // namespace

int moduleCount(const QString& text)
{
    const Code code = encode(text);
    return code ? code->width : 0;
}

QImage render(const QString& text, int side, int minMargin)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const Code code = encode(text);
    if (!code) return image;
    const int modules = code->width;
    const int scale = (side - 2 * minMargin) / modules;
    if (scale < 1) return image;  // would need fractional modules: no code rather than a blurred one
    const int origin = (side - modules * scale) / 2;
    QPainter p(&image);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                p.fillRect(origin + x * scale, origin + y * scale, scale, scale, Qt::black);
    return image;
}

} // namespace quma::chargeqr
