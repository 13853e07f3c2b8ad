#pragma once
// The account popup: the balance header (coins, time-card count, remaining
// minutes), the valid and invalid time cards with their toggle, and the
// top-up and consumption history, ten rows a page, with a search by order
// number, a copy button for order numbers and the pager.
//
// History requests of both tabs are numbered by one counter: a reply is taken
// only while it answers the latest request, so rows, total and label always
// belong to the tab and page shown.
#include "layout/home/components/store/pager.h"
#include "layout/home/components/store/store_popup.h"

#include <QAbstractButton>
#include <QPointer>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quma {

class MyAccountPage : public StorePopup {
    Q_OBJECT
public:
    static constexpr QSize kPanelSize{820, 598};
    // The cards asked for (and taken) in one request.
    static constexpr int kCardLimit = 1000;

    MyAccountPage(const HomeContext& context, UserPtr user, QWidget* parent);
    ~MyAccountPage() override;

    // A rebuild by the main window: its record becomes the header's.
    void setUser(UserPtr user) override;

    // State, as shown.
    const Json& shownUser() const { return shownUser_; }
    QString tab() const { return tab_; }
    QString searchText() const { return search_; }
    int cardToggle() const { return cardToggle_; }
    const Json& validCards() const { return validCards_; }
    int orderRowCount() const { return int(orderList_.size()); }
    int costRowCount() const { return int(costList_.size()); }
    const Json& orderList() const { return orderList_; }
    const Json& costList() const { return costList_; }
    bool closed() const { return closed_; }

    // Operations.
    void changeNav(const QString& tab);
    void reloadSelected();
    void copyToClipboard(const QString& text);
    void closeAccountPage();

    // Controls.
    Pager* pager() const { return pager_; }
    QLineEdit* searchField() const { return searchField_; }
    QAbstractButton* searchButton() const { return searchButton_; }
    QAbstractButton* orderTab() const { return orderTab_; }
    QAbstractButton* costTab() const { return costTab_; }
    QAbstractButton* cardToggleButton() const { return toggle_; }
    QAbstractButton* closeButton() const { return close_; }
    QLabel* coinLabel() const { return coin_; }
    QLabel* cardCountLabel() const { return cardCount_; }
    QLabel* remainLabel() const { return remain_; }
    QWidget* orderTable() const { return orderTable_; }
    QWidget* costTable() const { return costTable_; }
    QWidget* validCardList() const { return validCardsView_; }
    QWidget* invalidCardList() const { return invalidCardsView_; }
    // The empty text under the selected tab's rows ("暂无订单数据" / "暂无消费记录").
    QLabel* emptyHistoryLabel() const;

private:
    static QCoro::Task<> getUserInfoFn(QPointer<MyAccountPage> self);
    static QCoro::Task<> getAccountCardList(QPointer<MyAccountPage> self);
    static QCoro::Task<> getHistoryFn(QPointer<MyAccountPage> self, QString tab);
    void takeHistory(const QString& tab, const Json& body);
    void takeCards(const Json& body);
    void geOrderTableData();
    void getCostTableData();
    void refreshHeader();
    void refreshTabs();
    void applyTheme();

    // State.
    Json shownUser_ = Json::object();
    Json validCards_ = Json::array();
    Json invalidCards_ = Json::array();
    int cardToggle_ = 0;
    QString search_;
    QString tab_ = QStringLiteral("1");
    Json orderList_ = Json::array();
    Json costList_ = Json::array();
    RequestTicket history_;
    bool closed_ = false;

    // Views.
    QWidget* panel_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QWidget* upper_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* coinTitle_ = nullptr;
    QWidget* coinBox_ = nullptr;
    QLabel* coin_ = nullptr;
    QLabel* cardsTitle_ = nullptr;
    QLabel* cardCount_ = nullptr;
    QAbstractButton* toggle_ = nullptr;
    QLabel* remain_ = nullptr;
    QScrollArea* validCardsArea_ = nullptr;
    QScrollArea* invalidCardsArea_ = nullptr;
    QWidget* validCardsView_ = nullptr;
    QWidget* invalidCardsView_ = nullptr;
    QLabel* validEmpty_ = nullptr;
    QLabel* invalidEmpty_ = nullptr;
    QAbstractButton* orderTab_ = nullptr;
    QAbstractButton* costTab_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QAbstractButton* searchButton_ = nullptr;
    QWidget* tableBox_ = nullptr;
    QScrollArea* orderArea_ = nullptr;
    QScrollArea* costArea_ = nullptr;
    QWidget* orderTable_ = nullptr;
    QWidget* costTable_ = nullptr;
    Pager* pager_ = nullptr;
};

} // namespace quma
