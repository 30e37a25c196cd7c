// Shows a station canvas (the waterfall, the timing scope, the tone spectrum) on
// the window, one canvas pixel per logical pixel of the widget. On a high-density
// screen each canvas pixel becomes a solid block of device pixels (no smoothing),
// so the displays stay crisp. The view repaints whenever the canvas's revision has
// moved on since it was last shown, checked each time the window's event loop is
// about to wait (so after every hop, without waking the process on its own), and
// only then; it reports the mouse
// moving over it and a button being released, in canvas pixels.
//
// In: a Canvas owned by the window, drawn on by the station on the same thread.
// Out: mouseMoved / mouseReleased signals to the window's wiring.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>

#include "platform/canvas.h"
#include "platform/controls.h"

namespace qx {

class CanvasView : public QWidget {
  Q_OBJECT
 public:
  // The view takes the canvas's size. The canvas must outlive the view.
  explicit CanvasView(const Canvas& canvas, QWidget* parent = nullptr);
  const Canvas& canvas() const { return canvas_; }
  // The canvas as it will appear on screen: 0x00BBGGRR colours become RGB.
  QImage toImage() const;
  std::uint64_t shownRevision() const { return shown_; }

 Q_SIGNALS:
  // x, y in canvas pixels; a release beside the view gives positions outside it.
  void mouseMoved(int x, int y);
  void mouseReleased(qx::MouseButton button, int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void poll();
  const Canvas& canvas_;
  std::uint64_t shown_ = ~std::uint64_t{0};
};

// The waterfall: a canvas view with the cross-hair cursor that reports every
// pointer movement over it, with or without a button held.
class WaterfallView : public CanvasView {
  Q_OBJECT
 public:
  explicit WaterfallView(const Canvas& canvas, QWidget* parent = nullptr);
};

}  // namespace qx
