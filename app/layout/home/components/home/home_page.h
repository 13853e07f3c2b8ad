#pragma once
// The home page (page "0"): a 30-pixel strip, the banner carousel and one card
// per scene, in a scrolling column. A new page and state for every visit.
#include "layout/home/home_context.h"

#include <QPointer>
#include <vector>

class QLabel;
class QScrollArea;

namespace quma {

class Carousel;
class HomePageState;
class SceneActions;
class SceneCard;

class HomePage : public HomeView {
    Q_OBJECT
public:
    HomePage(const HomeContext& context, UserPtr user, const Json& bannerList, QWidget* parent);
    ~HomePage() override;

    // homePageStateKey: the page shown now (null when none).
    static HomePage* current();

    void setUser(UserPtr user) override;
    void setData(const Json& bannerList) override;

    HomePageState* state() const { return state_; }
    SceneActions* actions() const { return actions_; }
    const std::vector<SceneCard*>& cards() const { return cards_; }
    Carousel* carousel() const { return carousel_; }
    QLabel* emptyLabel() const { return empty_; }
    // Card builds done so far (tests, benchmarks).
    int cardBuilds() const { return cardBuilds_; }

signals:
    // The cards were drawn from the records.
    void cardsRendered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderSceneList();
    void scheduleCards();
    void layoutContent();

    HomePageState* state_ = nullptr;
    SceneActions* actions_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    Carousel* carousel_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<SceneCard*> cards_;
    bool cardsScheduled_ = false;
    int cardBuilds_ = 0;
};

} // namespace quma
