#pragma once
// Tells which of a few candidate texts a region of the screen shows: the lit
// pixels of the region and of each candidate, drawn here in the app's font,
// are cropped to their bounding boxes and sampled on one small grid. Another
// rasteriser (an emulator's, another hinting) draws the same text differently
// pixel by pixel, but not on that grid.
#include "app_world.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <functional>
#include <optional>
#include <vector>

namespace e2e {

class TextReader {
public:
    // Lit: a screen colour that belongs to the text.
    using Lit = std::function<bool(quint32 rgb)>;

    TextReader(int pixelSize, int weight) : font_()
    {
        font_.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
        font_.setPixelSize(pixelSize);
        font_.setWeight(QFont::Weight(weight));
    }

    struct Reading {
        QString text;       // the best candidate; empty when the region holds nothing lit
        double distance = 1;  // its share of grid cells that differ
        double widthRatio = 0;  // the lit width on the screen over the candidate's
    };

    // The candidate the region (window coordinates) shows best.
    Reading read(const FrameBuffer& screen, QPoint topLeft, QPoint size, const Lit& lit,
                 const QStringList& candidates) const
    {
        const Mask shown = mask([&](int x, int y) { return lit(screen.rgb(kWindowOrigin + topLeft + QPoint(x, y))); },
                                size.x(), size.y());
        Reading best;
        if (!shown) return best;
        for (const QString& text : candidates) {
            const Mask drawn = reference(text);
            if (!drawn) continue;
            const double ratio = double(shown->width) / drawn->width;
            // A text of another width is another text, whatever its grid says.
            const double distance = ratio < 0.8 || ratio > 1.25 ? 1.0 : shown->distance(*drawn);
            if (best.text.isEmpty() || distance < best.distance) best = {text, distance, ratio};
        }
        return best;
    }

private:
    static constexpr int kW = 48, kH = 12;
    struct Grid {
        int width = 0;
        std::vector<bool> cells;
        double distance(const Grid& other) const
        {
            int differ = 0;
            for (size_t i = 0; i < cells.size(); ++i) differ += cells[i] != other.cells[i];
            return double(differ) / double(cells.size());
        }
    };
    using Mask = std::optional<Grid>;

    template <class IsLit>
    static Mask mask(IsLit isLit, int width, int height)
    {
        int left = width, right = -1, top = height, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (isLit(x, y)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                                 bottom = std::max(bottom, y);
        if (right < 0) return std::nullopt;
        Grid grid{right - left + 1, {}};
        // A cell is lit when any pixel of it is: thin strokes survive the sampling.
        for (int gy = 0; gy < kH; ++gy)
            for (int gx = 0; gx < kW; ++gx) {
                const int x0 = left + gx * grid.width / kW, x1 = left + (gx + 1) * grid.width / kW;
                const int y0 = top + gy * (bottom - top + 1) / kH, y1 = top + (gy + 1) * (bottom - top + 1) / kH;
                bool any = false;
                for (int y = y0; y <= std::max(y0, y1 - 1) && !any; ++y)
                    for (int x = x0; x <= std::max(x0, x1 - 1) && !any; ++x) any = isLit(x, y);
                grid.cells.push_back(any);
            }
        return grid;
    }

    Mask reference(const QString& text) const
    {
        QImage image(16 * font_.pixelSize() * std::max<qsizetype>(1, text.size()) / 8 + 40, 3 * font_.pixelSize(),
                     QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        p.setFont(font_);
        p.setPen(Qt::white);
        p.drawText(image.rect(), Qt::AlignCenter, text);
        p.end();
        // About the coverage at which lightText() sees a pixel of the screen as lit.
        return mask([&](int x, int y) { return qGray(image.pixel(x, y)) > 160; }, image.width(), image.height());
    }

    QFont font_;
};

// Light text on a dark or a saturated background.
inline bool lightText(quint32 rgb)
{
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return std::min({r, g, b}) > 170;
}

} // namespace e2e
