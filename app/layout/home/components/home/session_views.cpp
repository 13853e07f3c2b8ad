// Placeholders for the queue card and exchange-code dialog until they are built.
#include "layout/home/components/stand_in_view.h"
#include "layout/home/home_views.h"
#include "utils/global_notify.h"

namespace quma {

HomeView* makeQueueCard(const HomeContext& context, UserPtr user, QWidget* parent)
{
    auto* card = new StandInView(QStringLiteral("排队"), QStringLiteral("刷新"),
                                 [context] { context.toMethod(QStringLiteral("getUserInfo"), Json::object()); },
                                 context, user, parent);
    card->setFixedSize(242, 193);
    return card;
}

void openExchangeCodeDialog(UserPtr)
{
    GlobalNotify::instance()->setExchangeCodeDialogShow(false);
}

} // namespace quma
