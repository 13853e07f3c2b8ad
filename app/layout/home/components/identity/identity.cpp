/*
 * Shows a modal popup that asks for a real name and an identity number, checks both locally and
 * sends them to the server. Edits to the number pass through a validator, and the submit button
 * and the Return key lead to the same checks. The request runs in a coroutine that may finish
 * after the popup is gone, so it holds only a guarded pointer to it. Results and the wish to close
 * go to the owner through the context's toMethod. Behind the box the popup paints a blurred
 * picture of the window, taken when it is shown or resized.
 */
#include "layout/home/components/identity/identity.h"

#include "http/api.h"
#include "layout/common/filled_button.h"
#include "layout/common/icon_button.h"
#include "layout/common/theme_color.h"
#include "layout/home/home_views.h"
#include "layout/login/login_assets.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "utils/toast.h"
#include "widget/blur_veil.h"
#include "widget/fonts.h"
#include "widget/input_look.h"
#include "widget/overlay.h"
#include "widget/plain_text.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace quma {

namespace identityrules {

// Accepts Chinese characters from U+4E00 to U+9FA5, Latin letters, white space and the middle dot
// U+00B7. Digits and other punctuation fail, and so does an empty name, since the pattern needs at
// least one character.
bool nameMatches(const QString& name)
{
    static const QRegularExpression rule(QStringLiteral("^[\\x{4e00}-\\x{9fa5}a-zA-Z\\s\\x{00b7}]+$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return rule.match(name).hasMatch();
}

namespace {
bool numberCharactersOnly(const QString& text)
{
    // Capitals only: a lower-case letter makes the whole text fail.
    static const QRegularExpression rule(QStringLiteral("^[A-Z0-9]+$"));
    return rule.match(text).hasMatch();
}
} // namespace

// Decides what the field holds after an edit: the new text cut to the number's length if its
// characters are allowed, otherwise the old text. "12a" after "12" gives "12".
QString formatEditUpdate(const QString& oldValue, const QString& newValue)
{
    const QString cut = newValue.left(kNumberLength);
    // Empty is let through on its own because the pattern needs a character; without this the
    // field could not be cleared.
    if (cut.isEmpty() || numberCharactersOnly(cut)) return cut;
    return oldValue;
}

} // namespace identityrules

// The edit is acceptable exactly when formatEditUpdate returns it unchanged; a bad character or an
// overlong text comes back different. A short number is Acceptable rather than Intermediate, so
// Return still emits returnPressed and submitIdentity can tell the user what is wrong.
QValidator::State IdNumberValidator::validate(QString& input, int&) const
{
    // The previous text is the field's own: refusing the edit keeps it.
    return identityrules::formatEditUpdate(QString(), input) == input ? Acceptable : Invalid;
}

namespace {

constexpr QSize kBoxSize(400, 400);
constexpr int kInset = 24;
constexpr QRgb kHint = 0xFF78808F;
constexpr QRgb kAccent = 0xFF006BFD;

// Draws `widget` and what it holds, offset within the painter's device.
void drawWhole(QPainter& painter, QWidget* widget, QPoint at)
{
    // The flags leave out DrawWindowBackground, so the window's background is not painted again
    // over what is already drawn.
    widget->render(&painter, at, QRegion(), QWidget::DrawChildren);
}

// The ancestors' own painting and their children stacked below the path to `target`.
void drawBelow(QPainter& painter, QWidget* root, QWidget* current, QWidget* target)
{
    // Positions are mapped to the root because the one painter works in root coordinates at every
    // depth of the recursion.
    const QPoint at = current == root ? QPoint() : current->mapTo(root, QPoint());
    if (current == root)
        current->render(&painter, at, QRegion(), QWidget::DrawWindowBackground);
    else
        current->render(&painter, at, QRegion(), QWidget::RenderFlags());
    // Qt keeps child widgets in stacking order, lowest first, so painting in list order puts later
    // siblings on top as on screen.
    for (QObject* object : current->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // Child windows and hidden widgets are not part of what the user sees in this window.
        if (!child || child->isWindow() || !child->isVisible()) continue;
        if (child == target) return;  // it and everything after it lie above
        // The target lies somewhere inside this child, so only its lower part is drawn. Siblings
        // after it are stacked above the target, hence the return.
        if (child->isAncestorOf(target)) {
            drawBelow(painter, root, child, target);
            return;
        }
        drawWhole(painter, child, child->mapTo(root, QPoint()));
    }
}

QLineEdit* inputField(const QString& hint, int maxLength, QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(hint);
    // The placeholder disappears once text is typed; the accessible name keeps the field
    // identifiable to assistive tools.
    field->setAccessibleName(hint);
    field->setMaxLength(maxLength);
    field->setFont(appFont(14));
    field->setFrame(false);
    field->setTextMargins(0, 0, 0, 0);
    return field;
}

QLabel* hintText(const QString& text, int px, QWidget* parent, const char* name)
{
    QLabel* label = plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(appFont(px));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(kHint));
    label->setPalette(palette);
    return label;
}

} // namespace

// Paints the widget's window into an image without the widget itself or anything above it. Returns
// a null image when there is no widget or when it is its own window, as nothing then lies below
// it.
QImage snapshotBelow(QWidget* widget)
{
    QWidget* root = widget ? widget->window() : nullptr;
    if (!root || root == widget) return {};
    const qreal ratio = root->devicePixelRatioF();
    // The image is sized in device pixels, while the ratio set on it lets the painting use logical
    // ones: a 1000 x 600 window at ratio 1.5 gives 1500 x 900.
    QImage image(root->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined pixels, so parts that no widget paints must be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawBelow(painter, root, root, widget);
    painter.end();
    return image;
}

Identity::Identity(const HomeContext& context, QWidget* parent) : HomeView(context, nullptr, parent)
{
    setObjectName(QStringLiteral("Identity"));
    // Mouse events the popup does not handle stop here instead of passing to the parent widget.
    setAttribute(Qt::WA_NoMousePropagation);
    box_ = new DialogBox(this, kBoxSize, 8);
    box_->setObjectName(QStringLiteral("box"));
    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(0);

    auto* header = new QWidget(box_);
    header->setFixedHeight(30);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    // The box leaves 400 - 2 * 24 = 352 px for the row. The gaps of 135 and 125 and the 20 px
    // cross use 280, so the title has 72 px before the row gets too tight.
    headerRow->addSpacing(135);
    title_ = new QLabel(QStringLiteral("实名认证"), header);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(appFont(16, QFont::Bold));
    headerRow->addWidget(title_);
    headerRow->addSpacing(125);
    auto* close = new CrossIcon(QSize(20, 20), QRectF(2, 2, 16, 16), header);  // a 16 px cross
    close->setObjectName(QStringLiteral("close"));
    close_ = close;
    headerRow->addWidget(close);
    headerRow->addStretch(1);
    column->addWidget(header);

    column->addSpacing(26);
    column->addWidget(hintText(
        QStringLiteral("尊敬的用户，为保障您的使用体验，结合相关法律规定，请在使用前完成实名认证。"), 14, box_, "notice"));
    column->addSpacing(16);
    name_ = inputField(QStringLiteral("真实姓名"), identityrules::kNameMaxLength, box_, "name");
    column->addWidget(name_);
    column->addSpacing(12);
    number_ = inputField(QStringLiteral("有效身份证号码"), identityrules::kNumberLength, box_, "number");
    // The length limit alone would let any character in; the validator refuses the rest. The field
    // is its parent and deletes it.
    number_->setValidator(new IdNumberValidator(number_));
    column->addWidget(number_);
    column->addSpacing(24);
    submit_ = new FilledButton(QStringLiteral("提交认证"), QSize(343, 48), 8, box_);
    submit_->setObjectName(QStringLiteral("submit"));
    submit_->setFont(appFont(16, QFont::Bold));
    submit_->setColors(QColor::fromRgba(kAccent), Qt::white);
    column->addWidget(submit_, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    auto* noteRow = new QWidget(box_);
    auto* note = new QHBoxLayout(noteRow);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(3);
    auto* tips = new QLabel(noteRow);
    tips->setObjectName(QStringLiteral("tips"));
    tips->setFixedSize(14, 14);
    tips->setScaledContents(true);
    tips->setPixmap(loginassets::pixmap(QStringLiteral("images/text_tips.png")));
    note->addWidget(tips, 0, Qt::AlignTop);
    note->addWidget(hintText(QStringLiteral("实名信息提交后无法修改，请谨慎填写！我们将严格保护您的个人信息。"), 12,
                             noteRow, "note"),
                    1);
    column->addWidget(noteRow);
    column->addStretch(1);

    setTabOrder(name_, number_);
    // The popup does not close itself: it asks the owner, and the callback may be empty.
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (context_.toMethod) context_.toMethod(QStringLiteral("closeIdentity"), Json::object());
    });
    connect(submit_, &QAbstractButton::clicked, this, &Identity::submit);
    connect(name_, &QLineEdit::returnPressed, this, &Identity::submit);
    connect(number_, &QLineEdit::returnPressed, this, &Identity::submit);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &Identity::applyTheme);
    // The signal only reports later changes, so the first colours must be set here.
    applyTheme();
    // Covers the whole parent, which lets the popup catch presses everywhere around the box.
    if (parent) setGeometry(parent->rect());
}

QAbstractButton* Identity::submitButton() const { return submit_; }

QWidget* Identity::box() const { return box_; }

void Identity::applyTheme()
{
    box_->setBackground(themeColor("identity", "identityBg", Qt::white));
    const QColor text = themeColor("", "fontNormal", Qt::white);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, text);
    title_->setPalette(palette);
    // The cast relies on the constructor storing a CrossIcon in close_; another button type there
    // would break it.
    static_cast<CrossIcon*>(close_)->setColor(text);
    InputLook look;
    look.fill = themeColor("identity", "inputBg", Qt::transparent);
    look.radius = 4;
    look.padding = QMargins(12, 17, 12, 17);
    look.text = text;
    look.hint = QColor::fromRgba(kHint);
    for (QLineEdit* field : {name_, number_}) applyInputLook(field, look);
}

// The name is checked before the number, so with both wrong only the name error is shown.
void Identity::submit()
{
    const QString name = name_->text();
    if (!identityrules::nameMatches(name)) {
        GlobalToast::showErrorToast(QStringLiteral("姓名格式错误，请重新输入"));
        return;
    }
    submitIdentity(name);
}

void Identity::submitIdentity(const QString& name)
{
    const QString number = number_->text();
    // Only the length needs a test here, because the validator has already limited the characters
    // and the field cannot hold more than kNumberLength.
    if (number.isEmpty() || number.size() < identityrules::kNumberLength) {
        GlobalToast::showErrorToast(QStringLiteral("请输入正确的身份证号码"));
        return;
    }
    // A second press while the server checks would send the same check again.
    if (submitting_) return;
    // Must be set before the coroutine starts: verify can run at once up to its first wait, and it
    // is verify that clears the flag.
    submitting_ = true;
    detach(verify(QPointer<Identity>(this), name, number));
}

// The arguments are taken by value so that they live in the coroutine across the wait. The guarded
// pointer turns null if the popup is destroyed meanwhile.
QCoro::Task<> Identity::verify(QPointer<Identity> self, QString name, QString number)
{
    // A verification granted after the popup closed still counts: the toast and the
    // window's "identity" (which refreshes the record) outlive the popup.
    const auto toMethod = self->context_.toMethod;
    // Stays a null value if the request throws; the exception is logged and the steps below still
    // run.
    Json reply;
    try {
        reply = co_await api::handleIdentity(name, number);
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("submitIdentity err ") + QString::fromUtf8(e.what()));
    }
    // Cleared before the result is looked at, so the user can submit again after a failed attempt.
    // From here on self may be null.
    if (self) self->submitting_ = false;
    if (!api::succeeded(reply)) co_return;  // the request layer told the user
    GlobalToast::showSuccessToast(QStringLiteral("实名认证成功,欢迎畅玩"), {200, {}});
    if (toMethod) toMethod(QStringLiteral("identity"), Json::object());
}

// Blurring happens here and not in paintEvent, which reuses the stored picture. Changes below the
// popup therefore show up only after the next snapshot.
void Identity::takeSnapshot()
{
    veil_ = blurImage(snapshotBelow(this), BlurVeil::kSigma);
    update();
}

void Identity::showEvent(QShowEvent* event)
{
    HomeView::showEvent(event);
    takeSnapshot();
}

void Identity::resizeEvent(QResizeEvent* event)
{
    HomeView::resizeEvent(event);
    // Centres the box: in an 1000 x 700 popup it goes to (300, 150).
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
    // A resize before the popup is visible takes no picture; showEvent takes the first one.
    if (isVisible()) takeSnapshot();
}

void Identity::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The picture shows the whole window and is stretched to this widget's rectangle, so it lines
    // up only while the popup covers the window. Without a picture just the tint is painted.
    if (!veil_.isNull()) p.drawImage(rect(), veil_);
    p.fillRect(rect(), QColor::fromRgba(BlurVeil::kTint));
}

void Identity::mousePressEvent(QMouseEvent* event)
{
    event->accept();  // the veil is a barrier: what lies below cannot be used, nor does a tap close it
}

HomeView* makeIdentity(const HomeContext& context, QWidget* parent)
{
    return new Identity(context, parent);
}

} // namespace quma
