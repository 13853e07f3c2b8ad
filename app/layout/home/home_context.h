#pragma once
// What the main window hands to the pages and popups it builds: its command
// entry, its callbacks and the latest user record. The window makes a view when
// its page or popup opens and afterwards only updates it in place: setUser on
// every rebuild (about every 2 s) and setData when the view's own input (banner
// list, goods record, scene record, gift) changes. A view repaints only what changed.
#include "http/records.h"
#include "utils/json.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace quma {

using UserPtr = std::shared_ptr<Json>;

struct HomeContext {
    // _HomeState::toMethod: "closePopup", "curRegion", "getUserInfo", "tocharge",
    // "closeIdentity", "closenewuser", "openIdentity", "toInvitelist", "identity", "logout".
    std::function<void(const QString& name, const Json& args)> toMethod;
    // _HomeState::setPageFn: "shop", "account", "region" (data: the scene record), "0", "1", "2".
    std::function<void(const QString& page, const Json& data)> setPageFn;
    std::function<void()> closePopupFn;
    std::function<void()> closeInvitePopupFn;
    std::function<void(const Json& sku)> toRechargeFn;
    // Where the record of the latest setUser came from (empty: a user-information reply).
    std::function<RecordSource()> userSource;
};

class HomeView : public QWidget {
    Q_OBJECT
public:
    HomeView(HomeContext context, UserPtr user, QWidget* parent)
        : QWidget(parent), context_(std::move(context)), user_(std::move(user)) {}

    // The root page's record of this rebuild (it may be the same object as before).
    virtual void setUser(UserPtr user) { user_ = std::move(user); }
    // The view's own input from the window (banner list, goods, scene, gift).
    virtual void setData(const Json& data) { (void)data; }

    const UserPtr& user() const { return user_; }
    const HomeContext& context() const { return context_; }

protected:
    HomeContext context_;
    UserPtr user_;
};

} // namespace quma
