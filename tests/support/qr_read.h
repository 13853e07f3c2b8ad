#pragma once
// Reads a rendered QR code back with zbarimg (zbar-tools), as a phone would.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QString>

namespace quma::test {

// What zbarimg reads from a picture ("" when it finds no code). The picture is
// saved under the test programs' "renders" folder as name.png, inside a wide
// white border, as a phone camera would see the code on its white card.
inline QString readQrCode(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(QUMA_TEST_BIN_DIR "/renders");
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QImage framed(image.width() + 80, image.height() + 80, QImage::Format_RGB32);
    framed.fill(Qt::white);
    QPainter(&framed).drawImage(40, 40, image);
    framed.save(file);
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(20000)) return QStringLiteral("<zbarimg did not finish>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace quma::test
