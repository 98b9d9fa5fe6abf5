#pragma once

#include <QIcon>
#include <QPixmap>

class QPainter;
class QRect;

namespace mirelo {

// The window's pictures, drawn here rather than shipped as files.

// 32 x 32: a green lightning bolt (data/mirelo.svg is the same bolt).
QIcon boltIcon();

// 475 x 55: the vendor's logo, slogan and what the tool does.
QPixmap bannerPicture();

// The 800 x 600 diagonal gradient, drawn unscaled from the top-left corner
// and clipped to area.
void paintBackground(QPainter &painter, const QRect &area);

} // namespace mirelo
