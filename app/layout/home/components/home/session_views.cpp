// The session's makers: the queue card and the exchange-code dialog.
#include "layout/home/components/home/exchange_code.h"
#include "layout/home/components/home/queue_logout_dialog.h"
#include "layout/home/components/home/queue_page.h"
#include "layout/home/home_views.h"
#include "utils/global_notify.h"

namespace quma {

// Ownership of the new page goes to parent, and the user handle is moved on into it.
HomeView* makeQueueCard(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new QueuePage(context, std::move(user), parent);
}

void openExchangeCodeDialog(UserPtr)
{
    // Set before the dialog is shown, so that whatever reads the flag during the opening already
    // sees true.
    GlobalNotify::instance()->setExchangeCodeDialogShow(true);
    ExchangeCode::show(GlobalNotify::instance()->theme());
}

void closeExchangeCodeDialog() { ExchangeCode::close(); }
// The namespace picks the class: this closes queue::LogoutDialog, while closeFlowLogoutDialog
// closes the LogoutDialog of quma itself.
void closeQueueLogoutDialog() { queue::LogoutDialog::close(); }
void closeFlowLogoutDialog() { LogoutDialog::close(); }

} // namespace quma
