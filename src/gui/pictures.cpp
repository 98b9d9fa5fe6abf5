/*
 * Draws the program's pictures in code: one bolt outline on a 32 x 32 grid, scaled by paintBolt,
 * serves both the window icon and the banner. The banner adds a gradient, a frame and two columns
 * of text, and paintBackground fills the window with a diagonal gradient.
 */
#include "pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace mirelo {

namespace {

const QColor BoltFill(44, 226, 92);
const QColor BoltEdge(19, 122, 46);

// The bolt on a 32 x 32 grid.
QPainterPath boltPath()
{
    QPainterPath path;
    path.moveTo(21, 1);
    path.lineTo(6, 18);
    path.lineTo(15, 18);
    path.lineTo(11, 31);
    path.lineTo(26, 13);
    path.lineTo(17, 13);
    path.closeSubpath();
    return path;
}

void paintBolt(QPainter &painter, const QRectF &box)
{
    painter.save();
    painter.translate(box.topLeft());
    // Maps the grid onto the box: for the banner's 43 x 43 box both factors are 43/32, about 1.34,
    // so the 1.5 pen is scaled to about 2 pixels; save and restore keep this transform from
    // reaching the caller.
    painter.scale(box.width() / 32, box.height() / 32);
    painter.setPen(QPen(BoltEdge, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(BoltFill);
    painter.drawPath(boltPath());
    painter.restore();
}

QFont pixelFont(int pixels, bool bold = false)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

} // namespace

QIcon boltIcon()
{
    QPixmap pixmap(32, 32);
    // A new pixmap's pixels are undefined, so it is cleared to transparent to leave only the bolt
    // opaque.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBolt(painter, QRectF(0, 0, 32, 32));
    painter.end();
    return QIcon(pixmap);
}

QPixmap bannerPicture()
{
    const QRect area(0, 0, 475, 55);
    QPixmap pixmap(area.size());
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient sky(area.topLeft(), area.topRight());
    sky.setColorAt(0, QColor(250, 252, 255));
    sky.setColorAt(1, QColor(196, 236, 206));
    painter.fillRect(area, sky);
    painter.setPen(QColor(120, 170, 140));
    // Shrunk by one so the outline's right and bottom edges fall on columns and rows inside the
    // 475 x 55 pixmap.
    painter.drawRect(area.adjusted(0, 0, -1, -1));

    paintBolt(painter, QRectF(8, 6, 43, 43));

    painter.setPen(QColor(20, 90, 40));
    painter.setFont(pixelFont(22, true));
    painter.drawText(QRect(56, 5, 110, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vorda"));
    painter.setPen(QColor(70, 100, 80));
    painter.setFont(pixelFont(12));
    painter.drawText(QRect(56, 32, 110, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("小工具，大帮手"));

    painter.setPen(QColor(30, 60, 120));
    painter.setFont(pixelFont(16, true));
    painter.drawText(QRect(170, 6, 298, 24), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("批量查询网页标题 · 关键词 · 描述"));
    painter.setPen(QColor(60, 80, 100));
    painter.setFont(pixelFont(12));
    painter.drawText(QRect(170, 31, 298, 18), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Mirelo v2.0　帮助管理员快速发现问题网站"));
    return pixmap;
}

void paintBackground(QPainter &painter, const QRect &area)
{
    const QRect picture(0, 0, 800, 600);
    QLinearGradient gradient(picture.topLeft(), picture.bottomRight());
    gradient.setColorAt(0, QColor(216, 223, 232));
    gradient.setColorAt(1, QColor(44, 226, 92));
    // Only the part of the area inside the 800 x 600 picture is filled; anything beyond it is left
    // unpainted.
    painter.fillRect(area & picture, gradient);
}

} // namespace mirelo
