#pragma once
// The "常用设置 " section of the settings page: the default stream quality as a row
// of radio buttons from the configuration's "bit_rate" list, and the client skin as
// two picture tiles. A choice applies app-wide at once (GlobalNotify) and is kept in
// the settings store ("qualitys", "themeMode") for the next start.
#include "utils/json.h"

#include <QAbstractButton>
#include <QRadioButton>
#include <QString>
#include <vector>

class QLabel;
class QHBoxLayout;

namespace quma {

// One quality choice: its circle in the accent colour, then its label.
class QualityRadio : public QRadioButton {
    Q_OBJECT
public:
    QualityRadio(const QString& label, QString value, QWidget* parent);
    const QString& value() const { return value_; }
    void setLabelColor(QColor color);
    QColor labelColor() const { return labelColor_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QString value_;
    QColor labelColor_ = Qt::black;
};

// A skin picture with its border, marked when its mode is the shown skin.
class SkinTile : public QAbstractButton {
    Q_OBJECT
public:
    SkinTile(QString mode, const QString& picture, const QString& label, QWidget* parent);
    const QString& mode() const { return mode_; }
    void setMarked(bool marked);
    bool marked() const { return marked_; }

    static constexpr QSize kSize{152, 90};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString mode_;
    QPixmap picture_;
    QPixmap mark_;
    bool marked_ = false;
};

class BasisSet : public QWidget {
    Q_OBJECT
public:
    explicit BasisSet(QWidget* parent = nullptr);

    const QString& chosenQuality() const { return chosenQuality_; }
    const QString& shownSkin() const { return shownSkin_; }
    const std::vector<QualityRadio*>& radios() const { return radios_; }
    SkinTile* lightTile() const { return light_; }
    SkinTile* darkTile() const { return dark_; }

    // A quality choice: applies to the next companion launch and is stored.
    void setQuality(const QString& value);
    // A skin choice: the whole application redraws with it, and it is stored.
    void setThemeMode(const QString& mode);

private:
    void getThemeModeAndQuality();
    void buildRadios();
    void showChoices();
    void applyTheme();

    QString chosenQuality_;
    QString shownSkin_;
    Json qualityList_ = Json::array();
    QColor labelColor_ = Qt::black;
    std::vector<QualityRadio*> radios_;
    QHBoxLayout* radioRow_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* qualityLabel_ = nullptr;
    QLabel* skinLabel_ = nullptr;
    SkinTile* light_ = nullptr;
    SkinTile* dark_ = nullptr;
};

} // namespace quma
