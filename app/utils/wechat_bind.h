#pragma once
// The WeChat-binding gate in front of paid actions.
#include "utils/json.h"

#include <memory>
#include <qcoro/qcorotask.h>

class QWidget;

namespace quma {

class WechatBindUtil {
public:
    // True at once when the user has a WeChat binding ("wx_openid" set). Otherwise
    // shows the bind QR code dialog over context until it closes and answers false:
    // the caller stops, and the user repeats the action after binding.
    static QCoro::Task<bool> checkAndBind(QWidget* context, std::shared_ptr<Json> user);
};

} // namespace quma
