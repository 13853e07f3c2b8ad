// The WeChat-binding gate: a user without a "wx_openid" is shown the bind QR
// code (the dialog polls until the binding is seen) and the action stops there.
#include "utils/wechat_bind.h"

#include "layout/common/bing_wechat_dialog.h"
#include "utils/index.h"

#include <QDebug>
#include <QPointer>
#include <QWidget>
#include <stdexcept>

namespace quma {

QCoro::Task<bool> WechatBindUtil::checkAndBind(QWidget* context, std::shared_ptr<Json> user)
{
    if (user && user->is_object()) {
        auto it = user->find("wx_openid");
        if (it != user->end() && !index::isEmpty(*it)) co_return true;
    }
    const bool hadContext = context != nullptr;
    QPointer<QWidget> guard(context);
    try {
        const Json reply = co_await bindsource::fetchQrcode();
        if (hadContext && !guard) co_return false;  // the screen that asked is gone
        QString code;
        if (reply.is_object() && reply.contains("qrcode_buff")) {
            const Json& buff = reply["qrcode_buff"];
            if (!buff.is_string()) throw std::runtime_error("qrcode_buff is not a text");
            const QString text = toQ(buff.get<std::string>());
            const int comma = text.indexOf(QLatin1Char(','));
            if (comma < 0) throw std::runtime_error("qrcode_buff has no ','");
            code = text.mid(comma + 1);
        }
        if (!code.isEmpty()) {
            QPointer<OverlayDialog> dialog = new BingWechatDialog(code, true, guard.data());
            dialog->open();
            co_await awaitResult(dialog);
        }
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("WechatBindUtil check error: ") + QString::fromUtf8(e.what());
    }
    co_return false;
}

} // namespace quma
