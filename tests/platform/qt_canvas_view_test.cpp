// The canvas views: pixel for pixel on screen, crisp blocks on a high-density
// screen, a repaint whenever the canvas changes, and the waterfall's pointer.
#include "platform/desktop/qt_canvas_view.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "qt_test_app.h"

namespace qx {
namespace {

using qx::testing::qtApp;
using qx::testing::spin;

QRgb onScreen(Colour c) {
  return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
              static_cast<int>((c >> 16) & 0xFF));
}

// A canvas with a distinct colour in every pixel.
void paintPattern(Canvas& canvas) {
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x)
      canvas.setPixel(x, y, static_cast<Colour>((x * 7) | ((y * 13) << 8) | ((x ^ y) << 16)));
}

TEST(QtCanvasView, ShowsEveryPixelAndRepaintsWhenTheCanvasChanges) {
  qtApp();
  Canvas canvas(97, 64);
  paintPattern(canvas);
  CanvasView view(canvas);
  EXPECT_EQ(view.size(), QSize(97, 64));
  view.show();
  spin(60);
  EXPECT_EQ(view.shownRevision(), canvas.revision());
  QImage shown = view.grab().toImage();
  ASSERT_EQ(shown.size(), QSize(97, 64));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 97; ++x)
      ASSERT_EQ(shown.pixel(x, y), onScreen(canvas.pixel(x, y))) << x << "," << y;

  canvas.setPixel(40, 30, clRed);
  EXPECT_NE(view.shownRevision(), canvas.revision());
  spin(60);  // the view notices the new revision by itself
  EXPECT_EQ(view.shownRevision(), canvas.revision());
  EXPECT_EQ(view.grab().toImage().pixel(40, 30), qRgb(255, 0, 0));
}

TEST(QtCanvasView, StaysCrispOnAHighDensityScreen) {
  qtApp();
  Canvas canvas(128, 64);
  paintPattern(canvas);
  CanvasView view(canvas);
  for (qreal ratio : {2.0, 3.0}) {
    const int k = static_cast<int>(ratio);
    QImage device(128 * k, 64 * k, QImage::Format_RGB32);
    device.setDevicePixelRatio(ratio);
    view.render(&device);
    for (int y = 0; y < 64 * k; ++y)
      for (int x = 0; x < 128 * k; ++x)
        ASSERT_EQ(device.pixel(x, y), onScreen(canvas.pixel(x / k, y / k)))
            << "ratio " << ratio << " at " << x << "," << y;
  }
}

TEST(QtCanvasView, WaterfallReportsThePointerInCanvasPixels) {
  qtApp();
  Canvas canvas(320, 20);
  WaterfallView view(canvas);
  EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
  EXPECT_TRUE(view.hasMouseTracking());
  view.show();
  QSignalSpy moved(&view, &CanvasView::mouseMoved);
  QSignalSpy released(&view, &CanvasView::mouseReleased);

  QTest::mouseMove(&view, QPoint(204, 7));
  ASSERT_GE(moved.count(), 1);
  EXPECT_EQ(moved.last().at(0).toInt(), 204);
  EXPECT_EQ(moved.last().at(1).toInt(), 7);

  QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, QPoint(160, 3));
  ASSERT_EQ(released.count(), 1);
  EXPECT_EQ(released.at(0).at(0).value<MouseButton>(), MouseButton::Right);
  EXPECT_EQ(released.at(0).at(1).toInt(), 160);

  // Pressed over the image and released beside it: the position as reported.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-10, 25), QPointF(-10, 25),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &release);
  ASSERT_EQ(released.count(), 2);
  EXPECT_EQ(released.at(1).at(0).value<MouseButton>(), MouseButton::Left);
  EXPECT_EQ(released.at(1).at(1).toInt(), -10);
  EXPECT_EQ(released.at(1).at(2).toInt(), 25);

  // Side buttons mean nothing here.
  QMouseEvent side(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::BackButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &side);
  EXPECT_EQ(released.count(), 2);
}

}  // namespace
}  // namespace qx
