// Canvas display widgets (see qt_canvas_view.h).
#include "platform/desktop/qt_canvas_view.h"

#include <QAbstractEventDispatcher>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace qx {

CanvasView::CanvasView(const Canvas& canvas, QWidget* parent) : QWidget(parent), canvas_(canvas) {
  setFixedSize(canvas.width(), canvas.height());
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(thread()))
    connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &CanvasView::poll);
}

QImage CanvasView::toImage() const {
  QImage image(canvas_.width(), canvas_.height(), QImage::Format_RGB32);
  const auto& pixels = canvas_.pixels();
  for (int y = 0; y < canvas_.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < canvas_.width(); ++x) {
      const Colour c = pixels[static_cast<std::size_t>(y * canvas_.width() + x)];
      line[x] = qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                     static_cast<int>((c >> 16) & 0xFF));
    }
  }
  return image;
}

void CanvasView::poll() {
  if (canvas_.revision() != shown_) update();
}

void CanvasView::paintEvent(QPaintEvent*) {
  shown_ = canvas_.revision();
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(0, 0, canvas_.width(), canvas_.height()), toImage());
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  Q_EMIT mouseMoved(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
  MouseButton button;
  switch (event->button()) {
    case Qt::LeftButton:
      button = MouseButton::Left;
      break;
    case Qt::RightButton:
      button = MouseButton::Right;
      break;
    case Qt::MiddleButton:
      button = MouseButton::Middle;
      break;
    default:
      QWidget::mouseReleaseEvent(event);  // side buttons have no meaning here
      return;
  }
  const QPointF p = event->position();
  Q_EMIT mouseReleased(button, static_cast<int>(std::floor(p.x())),
                       static_cast<int>(std::floor(p.y())));
}

WaterfallView::WaterfallView(const Canvas& canvas, QWidget* parent) : CanvasView(canvas, parent) {
  setCursor(Qt::CrossCursor);
  setMouseTracking(true);
}

}  // namespace qx
