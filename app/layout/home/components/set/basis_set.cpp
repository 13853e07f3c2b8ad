/*
 * Builds the section for stream quality and skin, and keeps its widgets in step with two fields,
 * chosenQuality_ and shownSkin_. At construction the stored choices are read, the radio buttons
 * are made from the configuration list and showChoices marks the current ones. A click goes to
 * setQuality or setThemeMode, which tells GlobalNotify, writes the settings store and ends in
 * applyTheme. That method reads the theme colours and calls showChoices, so marks and colours are
 * refreshed together.
 */
#include "layout/home/components/set/basis_set.h"

#include "http/config.h"
#include "layout/common/theme_color.h"
#include "layout/login/login_assets.h"
#include "utils/constants.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quma {

namespace {

constexpr QRgb kAccent = 0xFF006BFD;
constexpr int kCircle = 16;
constexpr int kCircleGap = 6;
constexpr int kRowHeight = 20;

// A bit-rate entry's field as text (a label may come as a number).
QString entryText(const Json& entry, const char* key)
{
    if (!entry.is_object()) return {};
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    if (it->is_string()) return toQ(it->get<std::string>());
    // A number becomes its JSON text, so 20 gives "20" and can be compared with the text kept in
    // the store.
    return toQ(it->dump());
}

QLabel* sectionText(const QString& text, int px, int weight, QWidget* parent, const char* name)
{
    QLabel* label = plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(appFont(px, weight));
    label->setFixedHeight(px * 3 / 2);  // fixed rows: the section's places do not depend on the face
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

void setTextColor(QLabel* label, QColor color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

QualityRadio::QualityRadio(const QString& label, QString value, QWidget* parent)
    : QRadioButton(label, parent), value_(std::move(value))
{
    setFont(appFont(14));
    setCursor(Qt::PointingHandCursor);
    setAutoExclusive(false);  // the section decides which one is checked: possibly none
    setAccessibleName(label);
}

void QualityRadio::setLabelColor(QColor color)
{
    if (labelColor_ == color) return;
    labelColor_ = color;
    update();
}

QSize QualityRadio::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The circle, the gap and the text, with 2 pixels to spare: a label 40 wide asks for 16 + 6 +
    // 40 + 2 = 64.
    return {kCircle + kCircleGap + metrics.horizontalAdvance(text()) + 2, kRowHeight};
}

void QualityRadio::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One pixel is left free on both sides for the pen. In a row 20 high the circle starts at x 1,
    // y 2 and measures 14 by 14.
    const QRectF circle(1, (height() - kCircle) / 2.0, kCircle - 2, kCircle - 2);
    const QColor accent = QColor::fromRgba(kAccent);
    if (isChecked()) {
        p.setPen(QPen(accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        // Taking 3.5 off each side of the 14 pixel circle leaves a dot of 7 pixels in its centre.
        p.drawEllipse(circle.adjusted(3.5, 3.5, -3.5, -3.5));
    } else {
        QColor ring = labelColor_;
        // The unchecked ring follows the label's colour at four fifths of its opacity, so it suits
        // either skin without a colour of its own.
        ring.setAlphaF(ring.alphaF() * 0.8);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
    }
    p.setPen(labelColor_);
    p.setFont(font());
    p.drawText(QRect(kCircle + kCircleGap, 0, width() - kCircle - kCircleGap, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

SkinTile::SkinTile(QString mode, const QString& picture, const QString& label, QWidget* parent)
    : QAbstractButton(parent), mode_(std::move(mode)), picture_(loginassets::pixmap(picture)),
      mark_(loginassets::pixmap(QStringLiteral("images/active.png")))
{
    setFixedSize(kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setCheckable(true);
    setAccessibleName(label);
    setText(label);
}

void SkinTile::setMarked(bool marked)
{
    // Runs before the early return on purpose. The tile is checkable, so a click on the marked
    // tile has already unchecked it while marked_ is still true; returning first would leave the
    // checked state wrong.
    setChecked(marked);  // what a screen reader reads
    if (marked_ == marked) return;
    marked_ = marked;
    update();
}

void SkinTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The 2 pixel pen runs along the middle of this path, so an inset of 1 keeps the whole border
    // inside the widget: a tile of 152 by 90 gives a frame of 150 by 88.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(frame, 10, 10);
    // The rounded clip is meant for the picture alone. Without the restore below it would also cut
    // off the outer half of the border.
    p.save();
    p.setClipPath(shape);
    if (!picture_.isNull())
        p.drawPixmap(rect(), picture_);
    else
        p.fillRect(rect(), mode_ == THEME_MODE::LIGHT ? QColor(Qt::white) : QColor(0x13, 0x19, 0x21));
    p.restore();
    p.setPen(QPen(marked_ ? QColor::fromRgba(kAccent) : QColor(Qt::white), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    if (marked_) {
        // In a tile 90 high the box starts at y 62, 8 pixels from the left and bottom edges. With
        // a radius of 10 on a side of 20 it is a circle, and the mark inside it is 14 by 14.
        const QRectF markBox(8, height() - 8 - 20, 20, 20);
        QPainterPath box;
        box.addRoundedRect(markBox, 10, 10);
        p.fillPath(box, QColor::fromRgba(kAccent));
        if (!mark_.isNull()) p.drawPixmap(markBox.adjusted(3, 3, -3, -3).toRect(), mark_);
    }
}

BasisSet::BasisSet(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BasisSet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = sectionText(QStringLiteral("常用设置 "), 18, QFont::Bold, this, "basisTitle");
    column->addWidget(title_);
    column->addSpacing(28);
    qualityLabel_ = sectionText(QStringLiteral("默认画质设置"), 14, QFont::Normal, this, "qualityLabel");
    column->addWidget(qualityLabel_);
    column->addSpacing(16);
    auto* radios = new QWidget(this);
    radios->setObjectName(QStringLiteral("qualityRow"));
    radioRow_ = new QHBoxLayout(radios);
    radioRow_->setContentsMargins(0, 0, 0, 0);
    radioRow_->setSpacing(0);
    // The stretch goes in first and stays last, because buildRadios inserts its items in front of
    // it; it keeps the buttons at the left.
    radioRow_->addStretch(1);
    column->addWidget(radios);
    column->addSpacing(18);
    skinLabel_ = sectionText(QStringLiteral("客户端皮肤"), 14, QFont::Normal, this, "skinLabel");
    column->addWidget(skinLabel_);
    column->addSpacing(16);
    auto* tiles = new QWidget(this);
    auto* tileRow = new QHBoxLayout(tiles);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->setSpacing(0);
    light_ = new SkinTile(THEME_MODE::LIGHT, QStringLiteral("images/theme_light.png"), QStringLiteral("白天模式"), tiles);
    light_->setObjectName(QStringLiteral("lightTile"));
    dark_ = new SkinTile(THEME_MODE::DARK, QStringLiteral("images/theme_dark.png"), QStringLiteral("夜间模式"), tiles);
    dark_->setObjectName(QStringLiteral("darkTile"));
    tileRow->addWidget(light_);
    tileRow->addSpacing(30);
    tileRow->addWidget(dark_);
    tileRow->addStretch(1);
    column->addWidget(tiles);

    connect(light_, &QAbstractButton::clicked, this, [this] {
        qInfo().noquote() << QStringLiteral("切换到白天模式");
        setThemeMode(THEME_MODE::LIGHT);
    });
    connect(dark_, &QAbstractButton::clicked, this, [this] {
        qInfo().noquote() << QStringLiteral("切换到夜间模式");
        setThemeMode(THEME_MODE::DARK);
    });
    // A skin set anywhere else recolours this section too.
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &BasisSet::applyTheme);

    shownSkin_ = GlobalNotify::instance()->themeMode();
    // Sets labelColor_ before any radio button exists; the showChoices at the end of
    // getThemeModeAndQuality then gives that colour to the new buttons.
    applyTheme();
    getThemeModeAndQuality();
}

void BasisSet::getThemeModeAndQuality()
{
    const Json cfg = config::getConfigInfo();
    const QString storedSkin = storeage::getDataFromCache(QStringLiteral("themeMode"));
    // With nothing stored the dark tile is marked, whatever mode the notifier reported a moment
    // earlier.
    shownSkin_ = storedSkin.isEmpty() ? THEME_MODE::DARK : storedSkin;
    // A missing list, or a value that is no list, becomes an empty array, so buildRadios simply
    // makes no buttons.
    qualityList_ = cfg.is_object() && cfg.contains("bit_rate") && cfg["bit_rate"].is_array() ? cfg["bit_rate"]
                                                                                             : Json::array();
    const QString storedQuality = storeage::getDataFromCache(QStringLiteral("qualitys"));
    if (!storedQuality.isEmpty())
        chosenQuality_ = storedQuality;
    else if (qualityList_.size() > 1)
        chosenQuality_ = entryText(qualityList_[1], "value");
    else
        Log::error(QStringLiteral("getThemeModeAndQuality err no second bit_rate entry"));
    buildRadios();
    showChoices();
}

void BasisSet::buildRadios()
{
    for (QualityRadio* radio : radios_) delete radio;
    radios_.clear();
    auto* row = radioRow_->parentWidget();
    int at = 0;
    for (const Json& entry : qualityList_) {
        auto* radio = new QualityRadio(entryText(entry, "name"), entryText(entry, "value"), row);
        radio->setObjectName(QStringLiteral("quality") + QString::number(at));
        connect(radio, &QAbstractButton::clicked, this, [this, radio] {
            qInfo().noquote() << radio->value();
            setQuality(radio->value());
        });
        // Button n takes layout index 2n and its gap index 2n + 1. Three entries thus fill 0 to 5
        // and push the stretch to 6.
        radioRow_->insertWidget(2 * at, radio);
        radioRow_->insertSpacing(2 * at + 1, 20);
        radios_.push_back(radio);
        ++at;
    }
}

void BasisSet::showChoices()
{
    for (QualityRadio* radio : radios_) {
        // The empty check matters because an entry without a "value" has an empty text, which
        // would otherwise match an empty choice.
        radio->setChecked(!chosenQuality_.isEmpty() && radio->value() == chosenQuality_);
        radio->setLabelColor(labelColor_);
    }
    light_->setMarked(shownSkin_ == THEME_MODE::LIGHT);
    dark_->setMarked(shownSkin_ == THEME_MODE::DARK);
}

void BasisSet::applyTheme()
{
    labelColor_ = themeColor("setting", "settingLabelColor", Qt::black);
    setTextColor(title_, themeColor("setting", "settingTitleColor", Qt::black));
    setTextColor(qualityLabel_, labelColor_);
    setTextColor(skinLabel_, labelColor_);
    // The radio buttons get their label colour in showChoices, so it has to follow the change of
    // labelColor_.
    showChoices();
}

void BasisSet::setQuality(const QString& value)
{
    qInfo().noquote() << QStringLiteral("---------- 设置码率 setQuality ") + value;
    chosenQuality_ = value;
    GlobalNotify::instance()->setBitRate(value);
    storeage::saveDataFromCache(QStringLiteral("qualitys"), toStd(value));
    // Needed even when the value is unchanged: the buttons are not exclusive, so a click on the
    // checked one unchecks it, and showChoices in here checks it again.
    applyTheme();
}

void BasisSet::setThemeMode(const QString& mode)
{
    // Every screen listens to the skin: this one restyles through applyTheme as well.
    if (!GlobalNotify::instance()->setThemeMode(mode)) {
        Log::error(QStringLiteral("setThemeMode err unknown mode ") + mode);
        return;
    }
    // Changed only once the notifier has accepted the mode. An applyTheme run by its signal before
    // this line still marks the former tile; the call below moves the mark.
    shownSkin_ = mode;
    storeage::saveDataFromCache(QStringLiteral("themeMode"), toStd(mode));
    applyTheme();
}

} // namespace quma
