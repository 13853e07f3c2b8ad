/*
 * Draws small pictures pixel by pixel and returns them as PNG bytes held in memory. picture() maps
 * a name to a gradient or a disc, while the QR functions paint the module grid of an encoded text.
 * All of them finish in the same PNG encoder, and an empty array signals failure.
 */
#include "images.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <qrencode.h>

#include <cmath>
#include <memory>

namespace fake::images {

namespace {

// Saves through a buffer that writes into the returned array; a failed save gives an empty array
// rather than partial data.
QByteArray encodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes;
}

// A horizontal gradient from one colour to another with soft bright circles.
QImage gradient(int width, int height, QColor from, QColor to)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the left edge to 1 at the right, so both end colours appear exactly.
            // The lower bound of 1 avoids dividing by zero for a one-pixel width.
            const double t = double(x) / std::max(1, width - 1);
            int r = int(from.red() + (to.red() - from.red()) * t);
            int g = int(from.green() + (to.green() - from.green()) * t);
            int b = int(from.blue() + (to.blue() - from.blue()) * t);
            const double dx = x - width * 0.75, dy = y - height * 0.5;
            // 0.09 is 0.3 squared, so the circle's radius is 0.3 of the height: 960 by 200 gives a
            // centre at (720, 100) and a radius of 60. Clamping keeps the brightened channels
            // within 255.
            if (dx * dx + dy * dy < height * height * 0.09) {
                r = std::min(255, r + 40);
                g = std::min(255, g + 40);
                b = std::min(255, b + 40);
            }
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

// A filled disc on a transparent square.
QImage disc(int size, QColor color, QColor ring)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The centre lies between pixels for an even size: 80 gives 39.5, and the ring colour starts
    // beyond 31.6. Pixels farther out than 39.5 stay transparent.
    const double c = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x - c, y - c);
            if (d <= c) image.setPixel(x, y, (d > c * 0.8 ? ring : color).rgba());
        }
    return image;
}

} // namespace

QByteArray qrPng(const QByteArray& text)
{
    // Version 0 lets the library choose the smallest symbol that fits. The text is read as a C
    // string, so it ends at the first NUL byte.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code) return {};
    const int modules = code->width;
    const int scale = 6, margin = 4;
    // The margin is counted in modules, on both sides: a 21-module code gives (21 + 8) * 6 = 174
    // pixels.
    const int size = (modules + 2 * margin) * scale;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int my = 0; my < modules; ++my)
        for (int mx = 0; mx < modules; ++mx) {
            // The lowest bit of a module byte tells dark from light; the other bits carry further
            // information and must be masked off.
            if (!(code->data[my * modules + mx] & 1)) continue;
            for (int y = 0; y < scale; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine((my + margin) * scale + y));
                for (int x = 0; x < scale; ++x) line[(mx + margin) * scale + x] = qRgb(0, 0, 0);
            }
        }
    return encodePng(image);
}

QByteArray qrDataUrl(const QByteArray& text)
{
    // If encoding fails, the prefix stands alone with no data after it.
    return QByteArray("data:image/png;base64,") + qrPng(text).toBase64();
}

QByteArray picture(const QString& name)
{
    if (name == "banner1") return encodePng(gradient(960, 200, QColor(0x00, 0x6b, 0xfd), QColor(0x7b, 0x3b, 0xff)));
    if (name == "banner2") return encodePng(gradient(960, 200, QColor(0xff, 0x6c, 0x57), QColor(0xff, 0xdd, 0x00)));
    if (name == "banner3") return encodePng(gradient(960, 200, QColor(0x10, 0xb9, 0x81), QColor(0x00, 0x6b, 0xfd)));
    if (name == "avatar") return encodePng(disc(80, QColor(0x78, 0x80, 0x8f), QColor(0xe3, 0xe4, 0xe5)));
    if (name.startsWith("scene_")) {
        // The name's parts choose the colours: "game" anywhere sets the body and a "_dark" ending
        // sets the ring, so "scene_game_dark" combines both.
        const bool dark = name.endsWith("_dark");
        const QColor body = name.contains("game") ? QColor(0xff, 0x6c, 0x57) : QColor(0x00, 0x6b, 0xfd);
        return encodePng(disc(64, body, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xff, 0xff, 0xff)));
    }
    return encodePng(gradient(64, 64, QColor(0x40, 0x40, 0x40), QColor(0x90, 0x90, 0x90)));
}

} // namespace fake::images
