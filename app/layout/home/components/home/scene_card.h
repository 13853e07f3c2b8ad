#pragma once
// One scene card of the home page (418 x 282): icon, name and tags, the zone row
// with its delay, the billing row with its fee popup, the buttons, and the
// highlight and badge of the user's session. It draws a scene record and tells
// its owner what was pressed; the owner changes the record.
#include "utils/json.h"

#include <QAbstractButton>
#include <QWidget>
#include <vector>

namespace quma {

class FilledButton;
class NetImage;

class SceneCard : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{418, 282};

    // What the card shows; an unchanged content repaints nothing.
    struct Content {
        QString sceneName;
        QString tags;
        QString iconUrl;
        QString zoneName;
        QString delay;
        QRgb delayColour = 0;
        bool coins = false;
        QString amount;
        bool showFee = false;
        std::vector<std::pair<QString, QString>> feeRows;  // (useType, desc)
        QString useType;
        QString mainName;
        bool mainPale = false;
        QString cancelName;  // "" for no cancel button
        bool highlighted = false;
        QString badge;
        QString themeMode;
        bool operator==(const Content&) const = default;
    };
    static Content contentOf(Json scene, const Json& user, const QString& themeMode);

    explicit SceneCard(QWidget* parent = nullptr);
    void setContent(const Content& content);
    const Content& content() const { return content_; }

    QAbstractButton* zoneRow() const { return zoneRow_; }
    QAbstractButton* billingRow() const { return billingRow_; }
    QAbstractButton* feeIcon() const { return feeIcon_; }
    QAbstractButton* mainButton() const;
    QAbstractButton* cancelButton() const;
    std::vector<QAbstractButton*> feeRows() const { return feeRowButtons_; }
    QWidget* feePopup() const { return feePopup_; }
    int repaintCount() const { return repaints_; }

signals:
    void regionRequested();
    void billingTapped();
    void feeIconTapped();
    void feeChosen(const QString& useType);
    void mainPressed();
    void cancelPressed();
    // The pointer entered (true) or left (false) the billing row or the fee popup.
    void feeHover(bool over);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutButtons();
    void rebuildFeeRows();

    Content content_;
    NetImage* icon_ = nullptr;
    QAbstractButton* zoneRow_ = nullptr;
    QAbstractButton* billingRow_ = nullptr;
    QAbstractButton* feeIcon_ = nullptr;
    FilledButton* main_ = nullptr;
    FilledButton* cancel_ = nullptr;
    QWidget* feePopup_ = nullptr;
    std::vector<QAbstractButton*> feeRowButtons_;
    int repaints_ = 0;
};

} // namespace quma
