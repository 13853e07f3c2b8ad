#pragma once
// The invite records: a paged list of the users the signed-in user invited,
// with the date each registered and the reward it brought. Opened above the
// invite popup; closing it shows that popup again.
#include "layout/home/components/activity/activity_widgets.h"
#include "layout/home/components/store/pager.h"

#include <QPointer>

class QScrollArea;
class QVBoxLayout;

namespace quma {

class InvitelistPage : public activity::DimmedPopup {
    Q_OBJECT
public:
    InvitelistPage(const HomeContext& context, UserPtr user, QWidget* parent);
    ~InvitelistPage() override;

    Pager* pager() const { return pager_; }
    QWidget* panel() const { return panel_; }
    QAbstractButton* closeButton() const { return close_; }
    // The rows of the list box: header first (none before the first reply).
    QStringList rowTexts() const;
    bool emptyTextShown() const;
    int repliesReceived() const { return replies_; }  // taken or dropped

    void getInviterecordFn();
    void closeAccountPage();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanel();
    void getPrizeRrecord(const Json& list);
    static QCoro::Task<> load(QPointer<InvitelistPage> self, quint64 ticket, Json query);

    RequestTicket tickets_;
    int replies_ = 0;
    QWidget* panel_ = nullptr;
    activity::PictureButton* close_ = nullptr;
    QScrollArea* listBox_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    Pager* pager_ = nullptr;
};

} // namespace quma
