#pragma once
// The zone popup: recommendations, operator tabs, the zone grid with delays,
// the billing type, the connection notes and "确定", over a dimmed window.
#include "layout/home/home_context.h"

#include <QAbstractButton>
#include <QPointer>
#include <vector>

class QLabel;
class QRadioButton;
class QGridLayout;

namespace quma {

class RegionSelState;
class FilledButton;
namespace zone { }

// A zone card of the grid or of the recommendations: dot, name, queue text and
// delay, a blue frame with a check mark when chosen, an optional corner badge.
class ZoneTile : public QAbstractButton {
    Q_OBJECT
public:
    struct Content {
        QString name;
        QString desc;
        QString delay;
        QColor colour;
        bool chosen = false;
        QString badge;
        QColor badgeColour;
        bool operator==(const Content&) const = default;
    };
    ZoneTile(QSize size, QWidget* parent);
    void setContent(const Content& content);
    const Content& content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Content content_;
};

class Region : public HomeView {
    Q_OBJECT
public:
    Region(const HomeContext& context, UserPtr user, const Json& scene, QWidget* parent);
    ~Region() override;

    void setUser(UserPtr user) override;
    RegionSelState* state() const { return state_; }

    // Parts that tests press and read.
    QAbstractButton* confirmButton() const;
    QAbstractButton* retestButton() const { return retest_; }
    QAbstractButton* closeButton() const { return close_; }
    std::vector<ZoneTile*> gridTiles() const;
    std::vector<ZoneTile*> recommendationTiles() const;
    std::vector<QAbstractButton*> tabs() const;
    QLabel* recommendationHint() const { return recHint_; }
    QLabel* gridHint() const { return gridHint_; }
    QLabel* notes() const { return notes_; }
    QRadioButton* timeCardRadio() const { return timeRadio_; }
    QRadioButton* coinRadio() const { return coinRadio_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void refreshTabs();
    void refreshRecommendations();
    void refreshGrid();
    void applyTheme();
    ZoneTile::Content contentOf(const Json& zone, const QString& badge = {}, QColor badgeColour = {}) const;

    RegionSelState* state_ = nullptr;
    QWidget* panel_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QLabel* title_ = nullptr;
    std::vector<QLabel*> headings_;
    QAbstractButton* retest_ = nullptr;
    QLabel* recHint_ = nullptr;
    std::vector<ZoneTile*> recTiles_;
    std::vector<QAbstractButton*> tabs_;
    QWidget* tabBar_ = nullptr;
    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;
    QLabel* gridHint_ = nullptr;
    std::vector<ZoneTile*> gridTiles_;
    std::vector<const void*> gridShown_;  // the records the grid tiles show
    QRadioButton* timeRadio_ = nullptr;
    QRadioButton* coinRadio_ = nullptr;
    QLabel* notes_ = nullptr;
    FilledButton* confirm_ = nullptr;
};

} // namespace quma
