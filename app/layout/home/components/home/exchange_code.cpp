/*
 * Takes an exchange code from the user and sends it to the server. show() opens a dialog or hands
 * back the one already open, and a shared pointer lets the static calls reach it. The button and
 * the Return key both lead to handleExchange(), which turns away empty input and starts the
 * redeem() coroutine; redeeming_ bars a second request until the reply is in. closeAndClear() also
 * lowers the GlobalNotify flag that the opener raised.
 */
#include "layout/home/components/home/exchange_code.h"

#include "http/api.h"
#include "layout/common/filled_button.h"
#include "layout/common/icon_button.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/themes.h"
#include "utils/toast.h"
#include "widget/fonts.h"
#include "widget/input_look.h"
#include "widget/plain_text.h"

#include <QAbstractButton>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace quma {

namespace {

// Does not own the dialog and turns null by itself when the dialog is destroyed. A non-null
// pointer does not tell whether the dialog is still open, so isOpen() is asked as well.
QPointer<ExchangeCode> g_open;

// Theme colours are integers in ARGB order, such as 0xFF131921 for an opaque dark tone. The mask
// keeps the low 32 bits, so a negative signed number gives the same colour as its unsigned form; a
// missing or non-integer value gives the fallback.
QColor colourOf(const Json& theme, const char* section, const char* key, QColor fallback)
{
    const Json v = themeValue(theme, section, key);
    return v.is_number_integer() ? QColor::fromRgba(QRgb(v.get<qint64>() & 0xFFFFFFFF)) : fallback;
}

// The close icon: a drawn cross, named for assistive tools.
class CloseIcon : public IconButton {
public:
    CloseIcon(QColor colour, QWidget* parent) : IconButton(QSize(24, 24), QStringLiteral("关闭"), parent), colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour_, 1.8, Qt::SolidLine, Qt::RoundCap));
        const QRectF r(4, 4, 16, 16);  // icon size 16
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }

private:
    QColor colour_;
};

} // namespace

ExchangeCode::ExchangeCode(const Json& theme)
{
    setObjectName(QStringLiteral("ExchangeCode"));
    // A transparent page: the window is not dimmed, but taps beside the panel still stop there.
    const QColor text = colourOf(theme, "", "fontNormal", Qt::white);
    box_ = new DialogBox(this, QSize(480, 240), 12);
    box_->setBackground(colourOf(theme, "exchangeDialog", "bgColor", QColor::fromRgba(0xFF131921)));

    auto* closeIcon = new CloseIcon(text, box_);
    closeIcon->setObjectName(QStringLiteral("close"));
    // Placed by hand, as the icon is not in the column layout: in a box 480 wide its left edge is
    // at 480 - 16 - 24 = 440.
    closeIcon->move(box_->width() - 16 - closeIcon->width(), 14);
    connect(closeIcon, &QAbstractButton::clicked, this, [this] { closeAndClear(); });

    QLabel* title = plainLabel(QStringLiteral("兑换码"), box_);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(appFont(18, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, text);
    title->setPalette(tp);

    input_ = new QLineEdit(box_);
    input_->setObjectName(QStringLiteral("code"));
    input_->setAccessibleName(QStringLiteral("兑换码"));
    input_->setFixedSize(320, 40);
    input_->setMaxLength(kMaxLength);
    input_->setFont(appFont(14));
    input_->setPlaceholderText(QStringLiteral("请输入兑换码兑换金币/时长"));
    // A skin without an input fill ("none") shows the panel through the input.
    const QColor inputBg = colourOf(theme, "exchangeDialog", "inputBg", Qt::transparent);
    const Json border = themeValue(theme, "exchangeDialog", "inputBorder");
    // Stays an invalid colour unless the theme holds an object with an integer "border" inside.
    QColor borderColour;  // none
    if (border.is_object() && border.value("border", Json()).is_number_integer())
        borderColour = QColor::fromRgba(QRgb(border["border"].get<qint64>() & 0xFFFFFFFF));
    InputLook look;
    look.fill = inputBg;
    look.border = borderColour;
    look.radius = 6;
    look.padding = QMargins(10, 0, 10, 0);
    look.text = text;
    look.hint = QColor::fromRgba(0xFF78808F);
    applyInputLook(input_, look);

    confirm_ = new FilledButton(QStringLiteral("确认兑换"), QSize(100, 40), 6, box_);
    confirm_->setObjectName(QStringLiteral("confirm"));
    confirm_->setAccessibleName(confirm_->text());
    confirm_->setFont(appFont(14, QFont::Bold));
    confirm_->setColors(QColor::fromRgba(0xFF006BFD), Qt::white);
    connect(confirm_, &QAbstractButton::clicked, this, [this] {
        qInfo().noquote() << QStringLiteral("立即兑换");
        handleExchange();
    });
    connect(input_, &QLineEdit::returnPressed, this, &ExchangeCode::handleExchange);

    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 40, 0, 30);
    column->setSpacing(0);
    column->addWidget(title);
    column->addStretch(1);
    column->addWidget(input_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(confirm_, 0, Qt::AlignHCenter);
}

ExchangeCode* ExchangeCode::show(const Json& theme)
{
    if (g_open && g_open->isOpen()) return g_open;
    auto* dialog = new ExchangeCode(theme);
    // Set before open(), so current() and close() can find the dialog as soon as it is open.
    g_open = dialog;
    dialog->open();
    dialog->input_->setFocus();
    return dialog;
}

ExchangeCode* ExchangeCode::current()
{
    return g_open && g_open->isOpen() ? g_open.data() : nullptr;
}

void ExchangeCode::close()
{
    GlobalNotify::instance()->setExchangeCodeDialogShow(false);
    if (g_open && g_open->isOpen()) g_open->closeDialog();
    qInfo().noquote() << QStringLiteral("ExchangeCode close >>> ") << GlobalNotify::instance()->exchangeCodeDialogShow();
}

void ExchangeCode::closeAndClear()
{
    GlobalNotify::instance()->setExchangeCodeDialogShow(false);
    closeDialog();
}

void ExchangeCode::handleExchange()
{
    // Covers the Return key as well, since both signals end here.
    if (redeeming_) return;
    const QString code = input_->text();
    if (code.isEmpty()) {
        GlobalToast::showWarningToast(QStringLiteral("请输入兑换码"));
        return;
    }
    detach(redeem(code));
}

QCoro::Task<> ExchangeCode::redeem(QString code)
{
    // The dialog may be destroyed while the request is out, so no member is touched after the wait
    // until this pointer has been checked.
    QPointer<ExchangeCode> self(this);
    redeeming_ = true;
    Json params = Json::object();
    params["cdkey"] = toStd(code);
    const Json reply = co_await api::cdkey(std::move(params));
    qInfo().noquote() << QStringLiteral("handleExchange result---> ") + toQ(dumpJson(reply));
    if (!self) co_return;
    redeeming_ = false;
    // Both levels are checked to be objects before value(), which throws on other types. A reply
    // of another shape counts as not confirmed, and the input stays for another try.
    const Json ret = reply.is_object() ? reply.value("ret", Json()) : Json();
    const Json codeValue = ret.is_object() ? ret.value("code", Json()) : Json();
    if (codeValue.is_number_integer() && codeValue.get<qint64>() == 0) closeAndClear();
}

void ExchangeCode::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    // Keeps the panel centred: on a page of 1280 x 720 a box of 480 x 240 goes to (400, 240).
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

} // namespace quma
