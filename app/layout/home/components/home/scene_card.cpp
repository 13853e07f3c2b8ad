/*
 * Draws one scene as a card and reports presses on it through signals. contentOf() reduces the
 * scene's JSON, the user record and the theme mode to a Content value; setContent() compares it
 * with the one shown and, if it differs, updates the child widgets and asks for a repaint.
 * paintEvent() then works from content_ and the current theme. The zone and billing rows are
 * painted by the card itself with invisible tap areas on top, so the rectangle constants serve
 * both drawing and hit testing and must stay shared.
 */
#include "layout/home/components/home/scene_card.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "layout/home/components/home/home_page_assets.h"
#include "layout/home/components/home/home_page_scenes.h"
#include "utils/index.h"
#include "widget/fonts.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace quma {

namespace {

constexpr QRgb kAccent = 0xFF006BFD;
constexpr QRgb kOrange = 0xFFFF8800;
constexpr QRgb kHighlight = 0xFF49EAEA;
// The leading 0x2D is alpha, so this colour has to go through QColor::fromRgba(); the QColor(QRgb)
// constructor ignores alpha and would give a solid blue.
constexpr QRgb kPaleButton = 0x2D5096FF;
constexpr QRect kZoneRow(20, 96, 378, 40);
constexpr QRect kBillingRow(20, 146, 340, 40);
constexpr QRect kFeeIcon(364, 154, 24, 24);
constexpr QRect kFeePopup(176, 80, 218, 100);

// A tap area over a part the card draws; it tells when the pointer is over it.
class TapArea : public QAbstractButton {
public:
    TapArea(const QString& name, QRect geometry, QWidget* parent) : QAbstractButton(parent)
    {
        setAccessibleName(name);
        setGeometry(geometry);
        setCursor(Qt::PointingHandCursor);
    }
    std::function<void(bool)> onHover;

protected:
    // QAbstractButton leaves paintEvent() pure virtual, so an override is required; the empty one
    // lets the card's drawing show through.
    void paintEvent(QPaintEvent*) override {}
    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        if (onHover) onHover(true);
    }
    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        if (onHover) onHover(false);
    }
};

// A row of the fee popup: the tag, the minutes in orange and " 分钟可用".
class FeeRow : public TapArea {
public:
    // The row paints its own text, so the same words go to TapArea as the accessible name; a
    // screen reader would otherwise have nothing to read. Use type "0" gives the coin wording, any
    // other value the time card wording.
    FeeRow(const QString& useType, const QString& desc, bool selected, QRect geometry, QWidget* parent)
        : TapArea((useType == QStringLiteral("0") ? QStringLiteral("金币 ") : QStringLiteral("时长卡 ")) + desc
                      + QStringLiteral(" 分钟可用"),
                  geometry, parent),
          useType_(useType), desc_(desc), selected_(selected)
    {
    }
    const QString& useType() const { return useType_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString useType_;
    QString desc_;
    bool selected_;
};

void drawTag(QPainter& p, QPoint at, const QString& text)
{
    p.setFont(appFont(11));
    const int w = p.fontMetrics().horizontalAdvance(text) + 10;
    const QRect r(at.x(), at.y(), w, 18);
    QPainterPath path;
    path.addRoundedRect(QRectF(r), 3, 3);
    p.fillPath(path, QColor::fromRgba(0x1A006BFD));
    p.setPen(QColor::fromRgba(kAccent));
    p.drawText(r, Qt::AlignCenter, text);
}

// The tag, the amount and " 分钟可用" from x; the x after them.
int drawAmount(QPainter& p, int x, int centreY, bool coins, const QString& amount)
{
    const QString tag = coins ? QStringLiteral("金币") : QStringLiteral("时长卡");
    drawTag(p, QPoint(x, centreY - 9), tag);
    p.setFont(appFont(11));
    // drawTag() makes its box 10 wider than the text, so adding 18 leaves a gap of 8. With x at
    // 100 and a tag text 24 wide, the box ends at 134 and the amount starts at 142. The tag has to
    // be measured in the font drawTag() uses.
    x += p.fontMetrics().horizontalAdvance(tag) + 18;
    p.setFont(appFont(16, QFont::Bold));
    p.setPen(QColor::fromRgba(kOrange));
    const int w = p.fontMetrics().horizontalAdvance(amount);
    p.drawText(QRect(x, centreY - 12, w + 2, 24), Qt::AlignLeft | Qt::AlignVCenter, amount);
    x += w + 2;
    p.setFont(appFont(13));
    p.setPen(themeColor("home", "usemin", Qt::white));
    const QString tail = QStringLiteral(" 分钟可用");
    p.drawText(QRect(x, centreY - 12, 90, 24), Qt::AlignLeft | Qt::AlignVCenter, tail);
    return x + p.fontMetrics().horizontalAdvance(tail);
}

void FeeRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), themeColor("home", selected_ ? "selfee" : "nosel", Qt::transparent));
    drawAmount(p, 12, height() / 2, useType_ == QStringLiteral("0"), desc_);
}

// The small chevron icon of the zone and fee rows: the skin's image, else drawn.
void drawSelectIcon(QPainter& p, QRect r)
{
    const Json path = themeValue(GlobalNotify::instance()->theme(), "home", "selregion");
    const QPixmap icon = path.is_string() ? homepageassets::pixmap(toQ(path.get<std::string>())) : QPixmap();
    if (!icon.isNull()) {
        p.drawPixmap(r, icon);
        return;
    }
    p.setPen(QPen(themeColor("home", "zonearea", QColor(0xFF78808F)), 1.6));
    // For the fee icon the centre is (376, 166), so the strokes run from (372, 164) down to (376,
    // 168) and up to (380, 164).
    const QPointF c = QRectF(r).center();
    p.drawLine(c + QPointF(-4, -2), c + QPointF(0, 2));
    p.drawLine(c + QPointF(0, 2), c + QPointF(4, -2));
}

// The scene picture shown until, or instead of, the server's icon.
QPixmap defaultIcon()
{
    // Twice the width and height of icon_. The transparent fill is needed because a new QPixmap
    // holds undefined pixels and the corners outside the rounded box are not painted.
    QPixmap icon(104, 104);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(0, 0, 104, 104), 20, 20);
    QLinearGradient g(0, 0, 104, 104);
    g.setColorAt(0, QColor::fromRgba(0xFF3D8BFF));
    g.setColorAt(1, QColor::fromRgba(kAccent));
    p.fillPath(box, g);
    p.setPen(QPen(Qt::white, 6));
    p.drawRoundedRect(QRectF(24, 28, 56, 38), 5, 5);
    p.drawLine(QPointF(40, 78), QPointF(64, 78));
    return icon;
}

// The shadow shape starts 2 pixels below the top and the body stops 2 pixels above the bottom, so
// a strip of shadow stays visible along the lower edge. The body has to be painted second, or the
// shadow would cover it.
class FeePopup : public QWidget {
public:
    explicit FeePopup(QWidget* parent) : QWidget(parent) { setGeometry(kFeePopup); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shadow;
        shadow.addRoundedRect(QRectF(rect()).adjusted(0, 2, 0, 0), 6, 6);
        p.fillPath(shadow, themeColor("home", "popShadow", QColor(0x80282828)));
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), 6, 6);
        p.fillPath(body, themeColor("home", "popbg", QColor(0xFF131921)));
    }
};

} // namespace

// The scene must be a JSON object, since value() throws on other types; a missing tag or charge
// list is simply skipped. Whatever the card takes from the scene has to end up in Content, because
// setContent() compares nothing else and would miss the change.
SceneCard::Content SceneCard::contentOf(Json scene, const Json& user, const QString& themeMode)
{
    Content c;
    c.sceneName = zone::textOf(scene, "scene_name");
    QStringList tags;
    if (scene.contains("tag_list") && scene["tag_list"].is_array())
        for (const Json& t : scene["tag_list"]) tags << zone::textOf(t);
    c.tags = tags.join(QStringLiteral(" • "));
    const Json config = index::getJsonDecode(scene.value("config", Json()));
    c.iconUrl = zone::textOf(config, themeMode == QStringLiteral("LIGHT") ? "dark_icon" : "light_icon");
    c.zoneName = zone::textOf(scene, "name");
    if (c.zoneName.isEmpty()) c.zoneName = QStringLiteral("-");
    c.delay = homescene::delayText(scene);
    c.delayColour = homescene::delayColour(zone::integerOf(scene, "delay_time", 0));
    c.useType = zone::textOf(scene, "use_type");
    c.coins = c.useType == QStringLiteral("0");
    c.amount = homescene::amountText(scene);
    // Only the boolean true shows the popup; a missing key, 1 or "true" does not.
    c.showFee = scene.value("show_fee", Json(false)) == Json(true);
    if (scene.contains("charge_list") && scene["charge_list"].is_array())
        for (const Json& option : scene["charge_list"])
            c.feeRows.emplace_back(zone::textOf(option, "useType"), zone::textOf(option, "desc"));
    c.mainName = homescene::buttonName(scene);
    const qint64 state = zone::integerOf(scene, "res_state", 0);
    // The pale look marks states 1 and 4, for which SceneActions::decide() answers Nothing once
    // its identity and zone checks pass. State 4 is also highlighted below, so it shows a bright
    // card with a pale button.
    c.mainPale = state == 1 || state == 4;
    c.cancelName = homescene::hasCancel(scene) ? homescene::cancelName(scene) : QString();
    c.highlighted = state == 2 || state == 4 || state == 6;
    c.badge = homescene::badgeText(scene, user);
    c.themeMode = themeMode;
    return c;
}

SceneCard::SceneCard(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSize);
    icon_ = new NetImage(this);
    icon_->setGeometry(20, 20, 52, 52);
    icon_->setRadius(8);
    icon_->setFallback(defaultIcon());

    auto* zoneRow = new TapArea(QStringLiteral("选择区服"), kZoneRow, this);
    zoneRow_ = zoneRow;
    connect(zoneRow_, &QAbstractButton::clicked, this, &SceneCard::regionRequested);

    auto* billingRow = new TapArea(QStringLiteral("计费方式"), kBillingRow, this);
    billingRow_ = billingRow;
    connect(billingRow_, &QAbstractButton::clicked, this, &SceneCard::billingTapped);
    // The billing row ends 4 pixels before the fee icon, so moving between them emits
    // feeHover(false) and then true. A listener that closes the popup on false has to allow for
    // that.
    billingRow->onHover = [this](bool over) { emit feeHover(over); };

    auto* feeIcon = new TapArea(QStringLiteral("计费选项"), kFeeIcon, this);
    feeIcon_ = feeIcon;
    connect(feeIcon_, &QAbstractButton::clicked, this, &SceneCard::feeIconTapped);
    feeIcon->onHover = [this](bool over) { emit feeHover(over); };

    main_ = new FilledButton(QString(), QSize(380, 40), 6, this);
    main_->setObjectName(QStringLiteral("main"));
    main_->setFont(appFont(15, QFont::Bold));
    connect(main_, &QAbstractButton::clicked, this, &SceneCard::mainPressed);
    cancel_ = new FilledButton(QString(), QSize(182, 40), 6, this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setFont(appFont(15));
    cancel_->hide();
    connect(cancel_, &QAbstractButton::clicked, this, &SceneCard::cancelPressed);

    feePopup_ = new FeePopup(this);
    feePopup_->hide();
    // setContent() returns early on equal content, so without this a first Content with default
    // fields would never reach layoutButtons().
    content_.sceneName = QStringLiteral("\x01");  // differs from any first content
}

QAbstractButton* SceneCard::mainButton() const { return main_; }
// isHidden() tells whether the button itself was hidden; isVisible() would also be false while the
// card or one of its parents is not shown.
QAbstractButton* SceneCard::cancelButton() const { return cancel_->isHidden() ? nullptr : cancel_; }

void SceneCard::setContent(const Content& content)
{
    if (content == content_) return;
    // Must be worked out before content_ is overwritten. It lists what the fee rows depend on: the
    // options, the selected one, the visibility and the theme. A new delay or amount therefore
    // does not recreate the row widgets.
    const bool feeChanged = content.feeRows != content_.feeRows || content.useType != content_.useType
                            || content.showFee != content_.showFee || content.themeMode != content_.themeMode;
    content_ = content;
    setAccessibleName(content.sceneName);
    icon_->setUrl(content.iconUrl);
    zoneRow_->setAccessibleName(QStringLiteral("区服 ") + content.zoneName);
    billingRow_->setAccessibleName(QStringLiteral("计费方式 ") + (content.coins ? QStringLiteral("金币 ") : QStringLiteral("时长卡 "))
                                   + content.amount + QStringLiteral(" 分钟可用"));
    layoutButtons();
    if (feeChanged) rebuildFeeRows();
    ++repaints_;
    update();
}

// A lone main button is 380 wide. With a cancel button both are 182: cancel runs from x 19 to 201
// and main ends 19 before the right edge. Each branch sets size and position again, because the
// card can switch between the two layouts whenever its content changes.
void SceneCard::layoutButtons()
{
    main_->setText(content_.mainName);
    main_->setAccessibleName(content_.mainName);
    if (content_.mainPale)
        main_->setColors(QColor::fromRgba(kPaleButton), themeColor("home", "ready", QColor(0xFF5096FF)));
    else
        main_->setColors(QColor::fromRgba(kAccent), Qt::white);
    const int y = kSize.height() - 20 - 40;
    if (content_.cancelName.isEmpty()) {
        cancel_->hide();
        main_->setFixedSize(380, 40);
        main_->move(19, y);
        return;
    }
    cancel_->setText(content_.cancelName);
    cancel_->setAccessibleName(content_.cancelName);
    cancel_->setColors(themeColor("home", "zcancelbg", QColor(0xFF3A3F4A)), themeColor("home", "cancelText", Qt::white));
    cancel_->move(19, y);
    cancel_->show();
    main_->setFixedSize(182, 40);
    main_->move(kSize.width() - 19 - 182, y);
}

// Rows are recreated because a FeeRow takes its text and selection at construction and has no
// setters. They are 40 high at a step of 42, so the first covers y 8 to 48 and the second 50 to
// 90, inside the popup's body, which ends at 98. A third would need a taller kFeePopup.
void SceneCard::rebuildFeeRows()
{
    for (QAbstractButton* b : feeRowButtons_) delete b;
    feeRowButtons_.clear();
    feePopup_->setVisible(content_.showFee);
    if (!content_.showFee) return;
    int y = 8;
    for (const auto& [useType, desc] : content_.feeRows) {
        auto* row = new FeeRow(useType, desc, useType == content_.useType, QRect(8, y, kFeePopup.width() - 16, 40), feePopup_);
        // useType is captured by value, as the loop's name refers into content_, which the next
        // setContent() replaces.
        connect(row, &QAbstractButton::clicked, this, [this, useType] { emit feeChosen(useType); });
        row->onHover = [this](bool over) { emit feeHover(over); };
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        row->show();
        feeRowButtons_.push_back(row);
        y += 42;
    }
    feePopup_->raise();
}

void SceneCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 12, 12);
    if (content_.highlighted) {
        p.fillPath(card, QColor::fromRgba(kHighlight));
        const Json path = themeValue(GlobalNotify::instance()->theme(), "home", "selzone");
        const QPixmap bg = path.is_string() ? homepageassets::pixmap(toQ(path.get<std::string>())) : QPixmap();
        p.save();
        // A pixmap fills its whole rectangle, so without the clip it would paint over the card's
        // rounded corners. restore() drops the clip before the badge and texts are drawn.
        p.setClipPath(card);
        if (!bg.isNull()) {
            p.drawPixmap(rect(), bg);
        } else {
            // A softer inner face over the highlight colour, so the border shows.
            QPainterPath inner;
            inner.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 11, 11);
            QLinearGradient face(0, 0, 0, height());
            const QColor base = themeColor("home", "cardbg", QColor(0xFF262A33));
            QColor tint = QColor::fromRgba(kHighlight);
            tint.setAlpha(60);
            face.setColorAt(0, tint);
            face.setColorAt(0.45, base);
            face.setColorAt(1, base);
            // The solid base has to go first: the gradient's top colour has alpha 60, and the full
            // highlight would shine through it otherwise. The tint fades into the base at 45
            // percent of the height.
            p.fillPath(inner, base);
            p.fillPath(inner, face);
        }
        p.restore();
    } else {
        p.fillPath(card, themeColor("home", "cardbg", QColor(0xFF262A33)));
    }
    if (!content_.badge.isEmpty()) {
        p.setFont(appFont(12));
        const int w = p.fontMetrics().horizontalAdvance(content_.badge) + 20;
        QPainterPath badge;
        badge.addRoundedRect(QRectF(width() - w, 0, w, 26), 8, 8);
        p.fillPath(badge, QColor::fromRgba(kHighlight));
        p.setPen(QColor(0xFF0E1218));
        p.drawText(QRect(width() - w, 0, w, 26), Qt::AlignCenter, content_.badge);
    }
    const QColor text = themeColor("home", "text", Qt::white);
    const QColor hint = themeColor("home", "zonearea", QColor(0xFF78808F));
    p.setPen(text);
    p.setFont(appFont(18, QFont::Bold));
    // The text starts 14 pixels after the icon, which ends at x 72. On the right 20 pixels stay
    // free, or 130 to make room for a badge.
    const int titleWidth = width() - 86 - (content_.badge.isEmpty() ? 20 : 130);
    p.drawText(QRect(86, 20, titleWidth, 28), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(content_.sceneName, Qt::ElideRight, titleWidth));
    p.setFont(appFont(13));
    p.setPen(hint);
    p.drawText(QRect(86, 50, width() - 106, 22), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(content_.tags, Qt::ElideRight, width() - 106));

    // Zone row.
    QPainterPath zoneBox;
    zoneBox.addRoundedRect(QRectF(kZoneRow), 6, 6);
    p.fillPath(zoneBox, themeColor("home", "divder", QColor(0xFF313640)));
    p.setFont(appFont(13));
    p.setPen(hint);
    p.drawText(QRect(kZoneRow.x() + 12, kZoneRow.y(), 40, kZoneRow.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("区服"));
    p.setPen(text);
    p.setFont(appFont(14, QFont::Bold));
    const int nameX = kZoneRow.x() + 56;
    // Measured on the full name in the bold font just set, then capped below at the 200 pixels an
    // elided name can take. A name 60 wide puts the delay at x 148 (76 + 60 + 12); one 260 wide
    // puts it at 288, where its 80 pixels end just before the icon at 369.
    const int nameW = p.fontMetrics().horizontalAdvance(content_.zoneName);
    p.drawText(QRect(nameX, kZoneRow.y(), 200, kZoneRow.height()), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(content_.zoneName, Qt::ElideRight, 200));
    if (!content_.delay.isEmpty()) {
        p.setFont(appFont(13));
        p.setPen(QColor::fromRgba(content_.delayColour));
        p.drawText(QRect(nameX + std::min(nameW, 200) + 12, kZoneRow.y(), 80, kZoneRow.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, content_.delay);
    }
    drawSelectIcon(p, QRect(kZoneRow.right() - 28, kZoneRow.y() + 8, 24, 24));

    // Billing row.
    p.setFont(appFont(13));
    p.setPen(hint);
    p.drawText(QRect(kBillingRow.x() + 12, kBillingRow.y(), 60, kBillingRow.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("计费方式"));
    // QRect::center() averages the inclusive edges 146 and 185 and rounds down to 165, so the tag,
    // 18 high, starts at y 156.
    drawAmount(p, kBillingRow.x() + 80, kBillingRow.center().y(), content_.coins, content_.amount);
    drawSelectIcon(p, kFeeIcon);
}

} // namespace quma
