/*
 * Lays out the phone-and-code sign-in panel and runs its one request. A press on the button starts
 * handleLogin, which checks the number, asks the server and passes the body of a successful reply
 * to the callback given at construction. Theme changes arrive through GlobalNotify and end in
 * sync. The stored auto-login choice is only read here, while ticks go to GlobalNotify, so the
 * stored value does not follow the box.
 */
#include "layout/login/phone_login.h"

#include "http/api.h"
#include "layout/login/agreement_row.h"
#include "layout/login/login_style.h"
#include "layout/login/login_widgets.h"
#include "layout/login/new_user_gift.h"
#include "layout/login/phone_code_form.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "utils/valid.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace quma {

using namespace loginstyle;

PhoneLogin::PhoneLogin(std::function<void(const Json&)> tryLogin, QWidget* parent)
    : QWidget(parent), tryLogin_(std::move(tryLogin))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    form_ = new PhoneCodeForm(0, this);
    column->addWidget(form_, 0, Qt::AlignHCenter);
    column->addSpacing(30);

    auto* boxRow = new QHBoxLayout();
    boxRow->setContentsMargins(0, 0, 0, 0);
    autoLogin_ = new TickBox(QStringLiteral("下次自动登录"), this);
    boxRow->addWidget(autoLogin_);
    boxRow->addStretch(1);
    auto* boxHolder = new QWidget(this);
    boxHolder->setFixedWidth(343);
    boxHolder->setLayout(boxRow);
    column->addWidget(boxHolder, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    loginButton_ = makePrimaryButton(QStringLiteral("登录"), this);
    column->addWidget(loginButton_, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    agreement_ = new AgreementRow(this);
    column->addWidget(agreement_);
    column->addStretch(1);

    connect(form_, &PhoneCodeForm::sendCodeTapped, this, [] { Log::info("点击了发送验证码"); });
    // Only the user's own ticking reaches the app-wide flag, not the stored choice.
    connect(autoLogin_, &TickBox::clicked, this, [](bool ticked) { GlobalNotify::instance()->setAutoLogin(ticked); });
    connect(loginButton_, &QPushButton::clicked, this, [this] { detach(handleLogin()); });
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, &PhoneLogin::sync);

    getSettings();
    // The first call finds themeMode_ empty, gets past the early return and styles the panel
    // without waiting for a changed signal.
    sync();
}

void PhoneLogin::getSettings()
{
    autoLogin_->setChecked(SettingsStore::instance().getBool(QStringLiteral("isAutoLogin")).value_or(false));
}

void PhoneLogin::setUserInfo()
{
    // MyHomePageState signs in by itself only with a uid other than 0, so an unticked box drops
    // the one kept from an earlier sign-in.
    if (!autoLogin_->isChecked()) SettingsStore::instance().remove(QStringLiteral("uid"));
}

void PhoneLogin::sync()
{
    const GlobalNotify* state = GlobalNotify::instance();
    // The changed signal also fires for login state and QR code, so an equal mode ends here. An
    // empty themeMode_ means that no theme has been applied yet.
    if (state->themeMode() == themeMode_ && !themeMode_.isEmpty()) return;
    themeMode_ = state->themeMode();
    form_->applyTheme(state->theme());
    agreement_->applyTheme(state->theme());
    autoLogin_->setTextColour(loginColour(state->theme(), "loginRightTabFontColor", argb(kHint)));
}

QCoro::Task<> PhoneLogin::handleLogin()
{
    // The flag is up only while the request is out, so a press after a rejected number tries
    // again.
    if (loginPending_) co_return;
    setUserInfo();
    const QString phone = form_->phone();
    const QString code = form_->code();  // an empty code is sent as it is; the server judges it
    if (phone.isEmpty() || !valid::validatePhoneNumber(phone)) {
        GlobalToast::showErrorToast(QStringLiteral("请输入正确的手机号"));
        co_return;
    }
    QPointer<PhoneLogin> self(this);
    loginPending_ = true;
    // The last argument is 0 for this sign-in; the binding step of the QR panel passes 1 to the
    // same call.
    const Json reply = co_await api::checkcaptcha(phone, code, 0);
    if (!self) co_return;
    // Lowered before the reply is read, so that a malformed reply does not leave the button dead.
    loginPending_ = false;
    try {
        const Json ret = reply.is_object() ? reply.value("ret", Json()) : Json();
        // A failure the request layer reported already comes without "ret".
        if (!ret.is_object()) throw std::runtime_error("reply without ret: " + dumpJson(reply));
        // A missing code reads as null, which is not equal to 0, so such a reply counts as
        // refused.
        if (ret.value("code", Json()) == 0) {
            const Json body = reply.value("body", Json::object());
            newusergift::storeFromReply(body, QStringLiteral("new user activity : "));
            Log::info(QStringLiteral("mobile login ") + phone,
                      InfoOptions{.isReport = true, .isFlowReport = true, .flowCode = QStringLiteral("LOGIN_2")});
            if (tryLogin_) tryLogin_(body);  // may replace this screen: nothing of it is touched after
            co_return;
        }
        const QString message = jsonText(ret, "msg");
        if (!message.isEmpty()) GlobalToast::showErrorToast(message);
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("handleLogin err ") + QString::fromUtf8(e.what()));
    }
}

} // namespace quma
