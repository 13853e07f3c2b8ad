#pragma once
// Pictures the fake service serves: a QR code of a text (libqrencode) and
// generated banners, scene icons and an avatar. Pixels are set directly, so
// no font or paint device is needed.
#include <QByteArray>
#include <QString>

namespace fake::images {

// PNG of a QR code that encodes `text` (empty on failure).
QByteArray qrPng(const QByteArray& text);
// "data:image/png;base64," followed by qrPng(text) in Base64.
QByteArray qrDataUrl(const QByteArray& text);
// PNG of a named picture ("banner1", "scene_game_dark", "avatar", ...); any
// other name gives a small generic picture. Empty only if encoding fails.
QByteArray picture(const QString& name);

} // namespace fake::images
