/*
 * Builds the scrolling home column and keeps it in step with a HomePageState. The state reports by
 * signals: cardsDue leads through scheduleCards() to one queued renderSceneList(), which matches
 * the number of cards to the scene list, fills them and calls layoutContent(). Presses on a card
 * travel the other way, to the state, whose start and end requests go on to SceneActions. The
 * constructor connects these signals before it calls initState(), so that nothing sent during the
 * start is missed.
 */
#include "layout/home/components/home/home_page.h"

#include "layout/common/theme_color.h"
#include "layout/home/components/home/apply_dialogs.h"
#include "layout/home/components/home/carousel.h"
#include "layout/home/components/home/home_page_state.h"
#include "layout/home/components/home/scene_actions.h"
#include "layout/home/components/home/scene_card.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace quma {

namespace {

constexpr int kStrip = 30;
constexpr int kBannerHeight = 200;
constexpr int kGap = 20;
constexpr int kSide = 24;
// Set by the constructor and cleared by Qt when that page is destroyed. A newer page overwrites
// it, and the older one's destruction then leaves it alone.
QPointer<HomePage> g_current;

QStringList bannerUrls(const Json& list)
{
    QStringList urls;
    if (!list.is_array()) return urls;
    for (const Json& banner : list) urls << zone::textOf(banner, "url");
    return urls;
}

} // namespace

HomePage* HomePage::current() { return g_current; }

HomePage::HomePage(const HomeContext& context, UserPtr user, const Json& bannerList, QWidget* parent)
    : HomeView(context, user, parent)
{
    g_current = this;
    setObjectName(QStringLiteral("HomePage"));
    state_ = new HomePageState(context, user, this);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layoutContent() sets the column's size itself, so the scroll area must not resize it.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    // The column takes the viewport's width, which is known only once it is laid out.
    scroll_->viewport()->installEventFilter(this);
    content_ = new QWidget();
    content_->setAutoFillBackground(false);
    scroll_->setWidget(content_);
    content_->setAutoFillBackground(false);  // setWidget turned it on

    carousel_ = new Carousel(content_);
    carousel_->setBanners(bannerUrls(bannerList));
    empty_ = plainLabel(QString(), content_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(appFont(20));
    QPalette palette = empty_->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFF6C6C6C));
    empty_->setPalette(palette);

    // The cards' buttons: the scene actions, with this page's record and dialogs.
    SceneActionsPage actionsPage;
    actionsPage.context = context;
    // A guarded pointer: the callbacks that hold it give null, an empty text or do nothing once
    // the state is gone, rather than reach a destroyed object.
    QPointer<HomePageState> state(state_);
    actionsPage.user = [state]() -> UserPtr { return state ? state->pageUser() : nullptr; };
    actionsPage.showShop = [state] { return state ? state->showShop() : QString(); };
    actionsPage.showNoCoin = [this](const QString& text) {
        auto toMethod = context_.toMethod;
        auto onCharge = [toMethod] { if (toMethod) toMethod(QStringLiteral("tocharge"), Json::object()); };
        (new NoCoinDialog(onCharge, text, state_->showShop(), GlobalNotify::instance()->themeMode(), this))->open();
    };
    actionsPage.showNoApply = [this] { (new NoApplyDialog(GlobalNotify::instance()->themeMode(), this))->open(); };
    actionsPage.onReleased = [state](qint64 resState) { if (state) state->setReleasedState(resState); };
    actions_ = new SceneActions(std::move(actionsPage), this);
    connect(state_, &HomePageState::startRequested, this, [this](const homescene::ScenePtr& scene) { actions_->tap(*scene); });
    connect(state_, &HomePageState::endRequested, this, [this](const homescene::ScenePtr&) { actions_->endFlowFn(); });
    connect(state_, &HomePageState::cardsDue, this, &HomePage::scheduleCards);
    connect(state_, &HomePageState::changed, this, [this] {
        if (empty_->text() != state_->emptyText()) empty_->setText(state_->emptyText());
    });
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, [this] {
        scheduleCards();
        update();
    });
    if (parent) setGeometry(parent->rect());
    state_->initState();
}

HomePage::~HomePage() = default;

void HomePage::setUser(UserPtr user)
{
    HomeView::setUser(user);
    state_->update(user);
}

void HomePage::setData(const Json& bannerList) { carousel_->setBanners(bannerUrls(bannerList)); }

void HomePage::scheduleCards()
{
    // Changes that come together are drawn together, on the next turn of the loop
    // (a posted call: sooner than any timer could fire).
    if (cardsScheduled_) return;
    cardsScheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
            // Lowered before the drawing, so a change that arrives during it posts another pass
            // instead of being lost.
            cardsScheduled_ = false;
            renderSceneList();
        },
        Qt::QueuedConnection);
}

// Reuses the cards it has: going from 3 cards to a list of 2 deletes the last, going from 2 to 4
// adds two, and the rest just get new content. An exception, such as one from a malformed record,
// is logged and ends this pass early.
void HomePage::renderSceneList()
{
    try {
        const auto& list = state_->sceneList();
        const QString mode = GlobalNotify::instance()->themeMode();
        while (cards_.size() > list.size()) {
            delete cards_.back();
            cards_.pop_back();
        }
        while (cards_.size() < list.size()) {
            const size_t index = cards_.size();
            auto* card = new SceneCard(content_);
            // Looks the scene up at the time of the press, since the list may have changed after
            // the card was made. The card is tied to a place in the list, not to a record; a place
            // past the end gives null.
            auto sceneAt = [this, index]() -> homescene::ScenePtr {
                const auto& scenes = state_->sceneList();
                if (index >= scenes.size()) return nullptr;
                return state_->sceneOf(zone::textOf(*scenes[index], "scene_type"));
            };
            connect(card, &SceneCard::regionRequested, this, [this, sceneAt] { state_->openRegion(sceneAt()); });
            connect(card, &SceneCard::billingTapped, this, [this, sceneAt] { state_->tapBilling(sceneAt()); });
            connect(card, &SceneCard::feeIconTapped, this, [this, sceneAt] { state_->tapFeeIcon(sceneAt()); });
            connect(card, &SceneCard::feeChosen, this,
                    [this, sceneAt](const QString& useType) { state_->chooseFee(sceneAt(), useType); });
            connect(card, &SceneCard::feeHover, this, [this](bool over) { state_->setOverFeePop(over); });
            connect(card, &SceneCard::mainPressed, this, [this, sceneAt] {
                if (auto scene = sceneAt()) emit state_->startRequested(scene);
            });
            connect(card, &SceneCard::cancelPressed, this, [this, sceneAt] {
                if (auto scene = sceneAt()) emit state_->endRequested(scene);
            });
            // A child made after its parent became visible stays hidden until it is shown.
            card->show();
            cards_.push_back(card);
        }
        for (size_t i = 0; i < list.size(); ++i) {
            // When the state has no record for this scene type, the card is filled from the list's
            // own entry.
            const auto scene = state_->sceneOf(zone::textOf(*list[i], "scene_type"));
            cards_[i]->setContent(SceneCard::contentOf(scene ? *scene : *list[i], state_->user(), mode));
        }
        ++cardBuilds_;
        layoutContent();
        emit cardsRendered();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("renderSceneList err ") + QString::fromUtf8(e.what()));
    }
}

// Places the banner, then either the empty notice or the cards, and sizes the column to fit.
// Without cards the height is 200 + 20 + 300 = 520.
void HomePage::layoutContent()
{
    const int width = scroll_->viewport()->width();
    carousel_->setGeometry(0, 0, width, kBannerHeight);  // the column's full width; the cards keep their margins
    int y = kBannerHeight + kGap;
    if (cards_.empty()) {
        empty_->setGeometry(0, y, width, 300);
        empty_->setVisible(!empty_->text().isEmpty());
        y += 300;
    } else {
        empty_->hide();
        int x = kSide;
        for (SceneCard* card : cards_) {
            // Starts a new row when the card would pass the right margin by more than one pixel.
            // With cards 300 wide in a width of 1000, x runs 24, 344, 664; the next, at 984, would
            // end at 1284 and wraps. The second condition keeps a card wider than the column from
            // breaking at the start of a row, where a break would gain no room.
            if (x + card->width() > width - kSide + 1 && x > kSide) {
                x = kSide;
                y += card->height() + kGap;
            }
            card->move(x, y);
            x += card->width() + kGap;
        }
        y += SceneCard::kSize.height() + kGap;
    }
    content_->resize(width, y);
}

void HomePage::resizeEvent(QResizeEvent* event)
{
    HomeView::resizeEvent(event);
    scroll_->setGeometry(0, kStrip, width(), height() - kStrip);
    layoutContent();
}

bool HomePage::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport can change width while the page does not, as when the vertical scroll bar
    // appears, so resizeEvent() alone is not enough.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutContent();
    return HomeView::eventFilter(watched, event);
}

void HomePage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Shows through the viewport and the column as well, whose automatic fill is off.
    p.fillRect(rect(), themeColor("", "homeBg", QColor(0xFF131921)));
}

} // namespace quma
