#pragma once
// Pieces shared by the activity popups: the full-window dimmed popup, pictures
// from the image assets, buttons drawn from a picture, and plain-text labels.
#include "layout/common/icon_button.h"
#include "layout/home/home_context.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quma::activity {

// Dim layers of the popups: black at 54 % (most) and 45 % (the sign-in popup).
inline constexpr QColor kDim54{0, 0, 0, 138};
inline constexpr QColor kDim45{0, 0, 0, 115};

// An asset picture ("images/invite/bg.png"); null when it is missing.
QPixmap picture(const QString& relative);

// A popup that covers the whole window with a dim layer. Taps on the layer do
// nothing: only the popup's own controls close it.
class DimmedPopup : public HomeView {
    Q_OBJECT
public:
    DimmedPopup(const HomeContext& context, UserPtr user, QColor dim, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor dim_;
};

// A box drawn with a picture scaled to its size (a panel background, a card).
class PictureBox : public QWidget {
    Q_OBJECT
public:
    PictureBox(const QString& picture, QSize size, QWidget* parent);
    void setPicture(const QString& picture);
    const QString& pictureName() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QPixmap pixmap_;
};

// A button drawn as a picture; its accessible name is the given label (the
// button's visible text, or a short label for an icon).
class PictureButton : public IconButton {
    Q_OBJECT
public:
    PictureButton(const QString& picture, QSize size, const QString& label, QWidget* parent);
    void setPicture(const QString& picture);
    const QString& pictureName() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QPixmap pixmap_;
};

// A tappable text, optionally with an icon before or after it (links, back rows).
class TextLink : public QAbstractButton {
    Q_OBJECT
public:
    enum class Icon { None, Before, After };
    TextLink(const QString& text, int pixelSize, int weight, QColor color, QWidget* parent,
             const QString& icon = QString(), Icon where = Icon::None, QSize iconSize = QSize());
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QPixmap icon_;
    Icon where_;
    QSize iconSize_;
};

// A one-line label that shows its text as plain text (texts from the service
// never become markup).
QLabel* plainLabel(const QString& text, int pixelSize, int weight, QColor color, QWidget* parent);
void setLabelColor(QLabel* label, QColor color);

// The text form of a server value: texts as they are, integers in decimal,
// other numbers in their shortest form; "" for anything else.
QString valueText(const Json& value);
// An integer server value, also a text holding one; nullopt otherwise.
std::optional<qint64> integerValue(const Json& value);

// How long a prize stays valid: above 72 hours ceil(hours / 24) + "天", otherwise hours + "小时".
QString periodText(qint64 hours);

} // namespace quma::activity
