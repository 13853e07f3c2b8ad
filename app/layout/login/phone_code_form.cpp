/*
 * Lays out the phone and code inputs and runs the request for a text-message code. A tap on the
 * send-code control emits a signal and then starts getPhoneCode() as a detached coroutine. A
 * successful reply starts the countdown, whose changed() signal makes showCountdown() refresh the
 * control and the hint line. A pending request and a running countdown each block another request.
 */
#include "layout/login/phone_code_form.h"

#include "http/api.h"
#include "layout/login/code_countdown.h"
#include "layout/login/login_style.h"
#include "layout/login/login_widgets.h"
#include "utils/detach.h"
#include "utils/toast.h"
#include "utils/valid.h"
#include "widget/fonts.h"

#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace quma {

using namespace loginstyle;

PhoneCodeForm::PhoneCodeForm(int mode, QWidget* parent)
    : QWidget(parent), mode_(mode)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    phoneField_ = new LoginField(QStringLiteral("手机号"), 11, this);
    column->addWidget(phoneField_, 0, Qt::AlignHCenter);
    column->addSpacing(18);

    codeField_ = new LoginField(QStringLiteral("验证码"), 6, this);
    // With 16 px on the left, the divider, gap and control leave 343 - 16 - 12 - 1 - 8 - 80 = 226
    // px for typing, before any border.
    codeField_->setRightInset(12);
    auto* divider = new QFrame(codeField_);
    divider->setFixedSize(1, 20);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(css(argb(kDivider))));
    codeField_->addTrailing(divider);
    auto* gap = new QWidget(codeField_);
    gap->setFixedWidth(8);
    codeField_->addTrailing(gap);
    sendCode_ = new ClickableLabel(codeField_);
    sendCode_->setObjectName(QStringLiteral("sendCode"));
    sendCode_->setFixedSize(80, 20);
    sendCode_->setAlignment(Qt::AlignCenter);
    sendCode_->setFont(appFont(14));
    codeField_->addTrailing(sendCode_);
    column->addWidget(codeField_, 0, Qt::AlignHCenter);

    // The label sits in a wrapper so that hiding the wrapper removes the 6 px top margin along
    // with the text.
    hintLine_ = new QWidget(this);
    auto* hintLayout = new QVBoxLayout(hintLine_);
    hintLayout->setContentsMargins(0, 6, 0, 0);
    auto* hint = new QLabel(QStringLiteral("若未收到验证码，请使用微信扫码登录或5分钟后再试。"), hintLine_);
    hint->setFont(appFont(13));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(css(argb(kHint))));
    hintLayout->addWidget(hint);
    column->addWidget(hintLine_, 0, Qt::AlignHCenter);

    setTabOrder(phoneField_->lineEdit(), codeField_->lineEdit());

    countdown_ = new CodeCountdown(this);
    connect(countdown_, &CodeCountdown::changed, this, &PhoneCodeForm::showCountdown);
    connect(sendCode_, &ClickableLabel::clicked, this, [this] {
        emit sendCodeTapped();
        detach(getPhoneCode());
    });
    // The countdown does not signal on construction, so the idle label is set and the hint hidden
    // by hand.
    showCountdown();
}

QString PhoneCodeForm::phone() const
{
    return phoneField_->text();
}

QString PhoneCodeForm::code() const
{
    return codeField_->text();
}

void PhoneCodeForm::applyTheme(const Json& theme)
{
    phoneField_->applyTheme(theme);
    codeField_->applyTheme(theme);
}

void PhoneCodeForm::showCountdown()
{
    const bool counting = countdown_->counting();
    sendCode_->setText(countdown_->label());
    sendCode_->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                 .arg(css(argb(counting ? kHint : kAccent))));
    sendCode_->setCursor(counting ? Qt::ArrowCursor : Qt::PointingHandCursor);
    hintLine_->setVisible(counting);
}

QCoro::Task<> PhoneCodeForm::getPhoneCode()
{
    // codePending_ covers the time from sending until the reply, when the countdown is not yet
    // running. Without it, a second tap in that time would send a second request.
    if (countdown_->counting() || codePending_) co_return;
    const QString number = phone();
    if (number.isEmpty() || !valid::validatePhoneNumber(number)) {
        GlobalToast::showErrorToast(QStringLiteral("请输入正确的手机号"));
        co_return;
    }
    // The form can be destroyed while the request is out. After the await, self must be tested
    // before any member is used.
    QPointer<PhoneCodeForm> self(this);
    codePending_ = true;
    const Json reply = co_await api::getcaptcha(number, mode_);
    if (!self) co_return;
    // Cleared before the reply is examined, so a refused request can be repeated at once.
    codePending_ = false;
    const Json ret = reply.is_object() ? reply.value("ret", Json()) : Json();
    // A missing "ret" or "code" yields null, which does not equal 0, so the countdown starts on an
    // explicit 0 only.
    if (ret.is_object() && ret.value("code", Json()) == 0) countdown_->begin();
    // Anything else was reported by the request layer already.
}

} // namespace quma
