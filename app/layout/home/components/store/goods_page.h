#pragma once
// The shop page: coin packs ("充值") and time cards ("时长卡") as the service
// lists them. A buy fetches a fresh user record, passes the WeChat-binding gate,
// warns a user who is not real-name verified, and hands the good to the main
// window, which opens the payment popup. A top-up seen in a new user record
// reloads the goods.
#include "layout/home/home_context.h"

#include <QAbstractButton>
#include <QPointer>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;

namespace quma {

namespace goods { struct GoodCard; }

// The red tag with a good's mark at a card's top left.
class GoodsBadge : public QWidget {
    Q_OBJECT
public:
    GoodsBadge(const QString& mark, QWidget* parent);
    QString mark() const { return mark_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString mark_;
};

// A coin pack, 182 x 186; only its price button buys.
class GoodsCoinCard : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{182, 186};
    GoodsCoinCard(const goods::GoodCard& good, QWidget* parent);
    QAbstractButton* priceButton() const { return priceButton_; }
    GoodsBadge* badge() const { return badge_; }

signals:
    void buy();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QAbstractButton* priceButton_ = nullptr;
    GoodsBadge* badge_ = nullptr;
};

// A time card, 250 x 158; the whole card buys.
class GoodsTimeCard : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSize kSize{250, 158};
    GoodsTimeCard(const goods::GoodCard& good, QWidget* parent);
    GoodsBadge* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QString desc_;
    QString price_;
    QString originPrice_;
    GoodsBadge* badge_ = nullptr;
};

class GoodsPage : public HomeView {
    Q_OBJECT
public:
    static const QString kUnderAgeText;
    // Goods of one kind shown at most: ten rows of coin packs, far more than a shop offers.
    static constexpr int kMaxGoodsPerKind = 40;

    GoodsPage(const HomeContext& context, UserPtr user, QWidget* parent);
    ~GoodsPage() override;

    // A rebuild by the main window: a top-up against the page's record reloads
    // the goods; then the record becomes the page's.
    void setUser(UserPtr user) override;

    QString tab() const { return tab_; }
    void setTab(const QString& tab);
    QString tips() const { return tips_; }
    const Json& pageUser() const { return pageUser_; }
    const std::vector<QPointer<GoodsCoinCard>>& coinCards() const { return coinCards_; }
    const std::vector<QPointer<GoodsTimeCard>>& timeCards() const { return timeCards_; }
    QAbstractButton* coinTab() const { return coinTab_; }
    QAbstractButton* timeTab() const { return timeTab_; }
    QLabel* tipsLabel() const { return tipsLabel_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    int mallLoads() const { return mallLoads_; }
    bool buying() const { return buying_; }

    // Starts the buy steps for a good (what a price button or time card runs).
    void startBuy(const Json& sku);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<> getUserInfoFn(QPointer<GoodsPage> self);
    static QCoro::Task<> getMallFn(QPointer<GoodsPage> self);
    static QCoro::Task<> buy(QPointer<GoodsPage> self, Json sku);
    void takeMall(const Json& body);
    bool toJudyPayResult(Json incoming);
    void toRecharge(const Json& sku);
    void buildCoinCards(const std::vector<goods::GoodCard>& cards);
    void buildTimeCards(const std::vector<goods::GoodCard>& cards);
    void refresh();
    void layoutContent();

    QString tab_ = QStringLiteral("1");
    QString tips_;
    Json pageUser_ = Json::object();
    RecordSource pageUserSource_ = RecordSource::Initial;
    std::vector<QPointer<GoodsCoinCard>> coinCards_;
    std::vector<QPointer<GoodsTimeCard>> timeCards_;
    QAbstractButton* coinTab_ = nullptr;
    QAbstractButton* timeTab_ = nullptr;
    QWidget* tipsRow_ = nullptr;
    QLabel* tipsLabel_ = nullptr;
    QScrollArea* coinArea_ = nullptr;
    QScrollArea* timeArea_ = nullptr;
    QWidget* coinGrid_ = nullptr;
    QWidget* timeGrid_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    int mallLoads_ = 0;
    bool buying_ = false;
};

} // namespace quma
