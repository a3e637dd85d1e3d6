#include "tests/desktop_qt/QtFixture.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <map>
#include <thread>
#include <utility>

#include "platform/qt/QtAlerts.h"
#include "platform/qt/QtGraphics.h"
#include "platform/qt/QtInfoWindows.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtStatusBar.h"
#include "platform/x11/XEmbedTrayHost.h"

namespace vexilo::test {

static ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

namespace {

using namespace platform;
using namespace platform::qt;

constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";

const QImage& pixelsOf(const std::shared_ptr<const Image>& image) {
  return dynamic_cast<const QtImage&>(*image).pixels();
}

// Bounds of the drawn (not fully transparent) pixels, in device pixels.
QRect drawnBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) {
        bounds |= QRect(x, y, 1, 1);
      }
    }
  }
  return bounds;
}

// ---- images ------------------------------------------------------------------

class QtGraphicsTest : public QtFixture, public ::testing::WithParamInterface<double> {};

TEST_P(QtGraphicsTest, FlagIsDrawnInColourCentredAtTheDeviceRatio) {
  double ratio = GetParam();
  QtGraphics graphics(ratio);
  Size measured = graphics.measureText(kFlagUS, 200);
  ASSERT_GT(measured.width, 0);
  ASSERT_GT(measured.height, 0);
  // Text sizes scale with the point size.
  Size small = graphics.measureText(kFlagUS, 20);
  EXPECT_NEAR(small.width * 10, measured.width, measured.width * 0.02);

  double fitted = 200 * std::min(22.0 / measured.height, 32.0 / measured.width);
  auto image = graphics.textImage(kFlagUS, fitted, {32, 22});
  EXPECT_EQ(image->size(), (Size{32, 22}));
  const QImage& pixels = pixelsOf(image);
  EXPECT_EQ(pixels.width(), static_cast<int>(32 * ratio));
  EXPECT_EQ(pixels.height(), static_cast<int>(22 * ratio));
  EXPECT_DOUBLE_EQ(pixels.devicePixelRatio(), ratio);

  QRect drawn = drawnBounds(pixels);
  ASSERT_FALSE(drawn.isEmpty());
  int leftMargin = drawn.left();
  int rightMargin = pixels.width() - 1 - drawn.right();
  int topMargin = drawn.top();
  int bottomMargin = pixels.height() - 1 - drawn.bottom();
  EXPECT_LE(std::abs(leftMargin - rightMargin), 2 * ratio) << leftMargin << " " << rightMargin;
  EXPECT_LE(std::abs(topMargin - bottomMargin), 3 * ratio) << topMargin << " " << bottomMargin;
  // The colour emoji font, not a monochrome fallback: saturated pixels.
  int coloured = 0;
  for (int y = 0; y < pixels.height(); ++y) {
    for (int x = 0; x < pixels.width(); ++x) {
      QColor c = QColor::fromRgba(pixels.pixel(x, y));
      if (c.alpha() > 200 && c.hsvSaturation() > 120) {
        ++coloured;
      }
    }
  }
  EXPECT_GT(coloured, pixels.width() * pixels.height() / 10);
}

TEST_P(QtGraphicsTest, OvalsAreFilledInBottomLeftCoordinates) {
  double ratio = GetParam();
  QtGraphics graphics(ratio);
  auto base = graphics.emptyImage({32, 22});
  EXPECT_TRUE(drawnBounds(pixelsOf(base)).isEmpty());
  FilledOval dot{{26.5, 1, 5, 5}, {224 / 255.0, 120 / 255.0, 58 / 255.0, 1.0}};
  auto withDot = graphics.imageWithOvals(base, std::span(&dot, 1));
  EXPECT_EQ(withDot->size(), base->size());
  const QImage& pixels = pixelsOf(withDot);
  // The dot's centre (29, 3.5 from the bottom) is at y = 18.5 from the top.
  QColor centre =
      QColor::fromRgba(pixels.pixel(static_cast<int>(29 * ratio), static_cast<int>(18.5 * ratio)));
  EXPECT_EQ(centre.alpha(), 255);
  EXPECT_NEAR(centre.red(), 224, 2);
  EXPECT_NEAR(centre.green(), 120, 2);
  EXPECT_NEAR(centre.blue(), 58, 2);
  // Nothing at the top right, where a y-down reading would have put it.
  EXPECT_EQ(qAlpha(pixels.pixel(static_cast<int>(29 * ratio), static_cast<int>(3 * ratio))), 0);

  // Opacity is the colour's alpha; the base stays underneath.
  FilledOval faint{{0, 0, 32, 22}, {1, 0, 0, 0.35}};
  auto faintImage = graphics.imageWithOvals(withDot, std::span(&faint, 1));
  QColor middle = QColor::fromRgba(
      pixelsOf(faintImage).pixel(static_cast<int>(16 * ratio), static_cast<int>(11 * ratio)));
  EXPECT_NEAR(middle.alpha(), 89, 3);
  QColor dotThroughFaint = QColor::fromRgba(
      pixelsOf(faintImage).pixel(static_cast<int>(29 * ratio), static_cast<int>(18.5 * ratio)));
  EXPECT_EQ(dotThroughFaint.alpha(), 255);
}

INSTANTIATE_TEST_SUITE_P(Ratios, QtGraphicsTest, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "x1" : "x2"; });

// ---- tray-size images ----------------------------------------------------------

std::shared_ptr<const QtImage> usFlag(QtGraphics& graphics) {
  Size measured = graphics.measureText(kFlagUS, 200);
  double fitted = 200 * std::min(22.0 / measured.height, 32.0 / measured.width);
  return std::dynamic_pointer_cast<const QtImage>(graphics.textImage(kFlagUS, fitted, {32, 22}));
}

bool isRed(QRgb p) {
  return qAlpha(p) == 255 && qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 110;
}
bool isWhite(QRgb p) {
  return qAlpha(p) == 255 && qRed(p) > 215 && qGreen(p) > 215 && qBlue(p) > 215;
}

// Whatever size a host asks at whatever scale, it gets exactly that many
// pixels: nothing is left for it to scale.
TEST_F(QtFixture, TrayImagesHaveExactlyTheAskedPixelSize) {
  QtGraphics graphics(1.0);
  auto flag = usFlag(graphics);
  QIcon icon(new ImageIconEngine(flag));
  for (int side : {16, 22, 24, 32}) {
    for (double scale : {1.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << side << " px at " << scale);
      int pixels = static_cast<int>(side * scale);
      QImage direct = flag->rendered(QSize(pixels, pixels), scale);
      EXPECT_EQ(direct.size(), QSize(pixels, pixels));
      EXPECT_DOUBLE_EQ(direct.devicePixelRatio(), scale);
      // The flag fills the slot's width; its height is centred.
      QRect drawn = drawnBounds(direct);
      EXPECT_EQ(drawn.left(), 0);
      EXPECT_EQ(drawn.right(), pixels - 1);
      EXPECT_LE(std::abs(drawn.top() - (pixels - 1 - drawn.bottom())), 1);

      // What an XEmbed tray does: paint into its window at the window's ratio.
      QImage window(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
      window.setDevicePixelRatio(scale);
      window.fill(Qt::transparent);
      QPainter painter(&window);
      icon.paint(&painter, QRect(0, 0, side, side));
      painter.end();
      EXPECT_EQ(window, direct.convertToFormat(window.format())) << "resampled on the way";
    }
  }
  // What a StatusNotifierItem host gets: every offered size, exact.
  for (const QSize& size : icon.availableSizes()) {
    EXPECT_EQ(icon.pixmap(size, 1.0).size(), size);
  }
  EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(44, 44)));
  // A pixmap for a screen at twice the density: twice the pixels, marked so.
  QPixmap doubled = icon.pixmap(QSize(22, 22), 2.0);
  EXPECT_EQ(doubled.size(), QSize(44, 44));
  EXPECT_DOUBLE_EQ(doubled.devicePixelRatio(), 2.0);
}

// A flag image lives as long as the process. A StatusNotifierItem host asks
// for every offered size on each refresh: those stay made. A host that keeps
// asking for new sizes (a panel being resized) must not make the image keep
// a render of each.
TEST_F(QtFixture, TrayRendersAreReusedAndTheirNumberStaysBounded) {
  QtGraphics graphics(1.0);
  auto flag = usFlag(graphics);
  const QImage small = flag->rendered(QSize(22, 22), 1.0);
  std::map<std::pair<int, double>, qint64> made;
  for (int pass = 0; pass < 2; ++pass) {
    for (double scale : {1.0, 2.0}) {
      for (const QSize& size : ImageIconEngine::offeredSizes()) {
        QImage image = flag->rendered(size * scale, scale);
        auto [at, fresh] = made.emplace(std::pair(size.width(), scale), image.cacheKey());
        if (!fresh) {
          EXPECT_EQ(at->second, image.cacheKey()) << size.width() << " px at " << scale;
        }
      }
    }
  }
  EXPECT_EQ(flag->renderedCount(), QtImage::kRenderedKept);

  for (int side = 100; side < 400; ++side) {
    flag->rendered(QSize(side, side / 2), 1.0);
    EXPECT_LE(flag->renderedCount(), QtImage::kRenderedKept);
  }
  // Made again once pushed out, pixel for pixel the same.
  EXPECT_EQ(flag->rendered(QSize(22, 22), 1.0), small);
}

// The update dot goes over the flag: at every tray size the flag keeps the
// pixels it has without the dot, except where the dot lies, in the flag's
// bottom-right corner.
TEST_F(QtFixture, TheDotIsDrawnOverTheFlagWithoutMovingIt) {
  QtGraphics graphics(1.0);
  auto flag = usFlag(graphics);
  FilledOval dot{{26.5, 1, 5, 5}, {224 / 255.0, 120 / 255.0, 58 / 255.0, 1.0}};
  auto withDot = std::dynamic_pointer_cast<const QtImage>(
      graphics.imageWithOvals(flag, std::span(&dot, 1)));
  ASSERT_TRUE(withDot);
  for (QSize cell : {QSize(22, 22), QSize(30, 20), QSize(44, 30), QSize(67, 46)}) {
    SCOPED_TRACE(testing::Message() << cell.width() << "x" << cell.height());
    const QImage plain = flag->rendered(cell, 1.0);
    const QImage dotted = withDot->rendered(cell, 1.0);
    const QRect drawn = drawnBounds(plain);
    int changed = 0;
    int orange = 0;
    for (int y = 0; y < cell.height(); ++y) {
      for (int x = 0; x < cell.width(); ++x) {
        if (plain.pixel(x, y) == dotted.pixel(x, y)) {
          continue;
        }
        ++changed;
        // Only in the flag's bottom-right quarter.
        EXPECT_GE(x, drawn.center().x()) << x << "," << y;
        EXPECT_GE(y, drawn.center().y()) << x << "," << y;
        const QColor c = QColor::fromRgba(dotted.pixel(x, y));
        orange += c.red() > 180 && c.green() > 80 && c.green() < 160 && c.blue() < 110;
      }
    }
    EXPECT_GT(orange, 0) << changed << " changed";
    // The dot is a small part of the flag.
    EXPECT_LT(changed, drawn.width() * drawn.height() / 4);
  }
}

TEST_F(QtFixture, ASmallUsFlagKeepsRedAndWhiteStripes) {
  QtGraphics graphics(1.0);
  QImage image = usFlag(graphics)->rendered(QSize(22, 22), 1.0);
  QRect drawn = drawnBounds(image);
  // The stripes right of the canton, one column in the flag's right quarter.
  int x = drawn.left() + drawn.width() * 7 / 8;
  int red = 0;
  int white = 0;
  for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
    QRgb p = image.pixel(x, y);
    red += isRed(p) ? 1 : 0;
    white += isWhite(p) ? 1 : 0;
  }
  EXPECT_GE(red, 3) << "rows " << drawn.height();
  EXPECT_GE(white, 2) << "rows " << drawn.height();
}

TEST(AreaAveraging, EachPixelIsTheMeanOfTheAreaItCovers) {
  // 4 x 2 source: columns alternate opaque red and transparent.
  QImage source(4, 2, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      source.setPixel(x, y, x % 2 == 0 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 0, 0));
    }
  }
  QImage canvas(3, 1, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  // Halved into pixels 0 and 1: each covers one red and one clear column.
  drawAreaAveraged(canvas, source, QRectF(0, 0, 2, 1));
  for (int x : {0, 1}) {
    QRgb p = canvas.pixel(x, 0);
    EXPECT_EQ(qAlpha(p), 128) << x;
    EXPECT_EQ(qRed(p), 128) << x << " (premultiplied)";
    EXPECT_EQ(qGreen(p), 0) << x;
  }
  EXPECT_EQ(qAlpha(canvas.pixel(2, 0)), 0) << "outside the target";

  // A target starting half way into a pixel covers half of it.
  QImage solid(2, 2, QImage::Format_ARGB32_Premultiplied);
  solid.fill(qRgba(0, 0, 255, 255));
  QImage edge(2, 1, QImage::Format_ARGB32_Premultiplied);
  edge.fill(Qt::transparent);
  drawAreaAveraged(edge, solid, QRectF(0.5, 0, 1.5, 1));
  EXPECT_EQ(qAlpha(edge.pixel(0, 0)), 128);
  EXPECT_EQ(qAlpha(edge.pixel(1, 0)), 255);
}

// ---- main loop ---------------------------------------------------------------

using QtMainLoopTest = QtFixture;

TEST_F(QtMainLoopTest, BlocksFromAnyThreadRunOnTheMainThreadInOrder) {
  QtMainLoop loop;
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  QThread* mainThread = QThread::currentThread();
  bool allOnMain = true;
  std::chrono::steady_clock::time_point scheduled;
  std::chrono::steady_clock::time_point delayedRan;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) {
      loop.async([&, i] {
        allOnMain = allOnMain && QThread::currentThread() == mainThread;
        order.push_back(i);
      });
    }
    scheduled = std::chrono::steady_clock::now();
    loop.asyncAfter(0.05, [&] {
      delayedRan = std::chrono::steady_clock::now();
      allOnMain = allOnMain && QThread::currentThread() == mainThread;
      order.push_back(99);
    });
  });
  worker.join();
  ASSERT_TRUE(spinUntil([&] { return order.size() == 6; }));
  // Never before its delay (less the timer's millisecond rounding), counted
  // from before the call: a busy machine can only make it later.
  EXPECT_GE(delayedRan - scheduled, std::chrono::milliseconds(40));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
  EXPECT_TRUE(allOnMain);

  // Utility work runs elsewhere and hands its result back.
  std::thread::id workerId;
  bool backOnMain = false;
  loop.utilityAsync([&] {
    workerId = std::this_thread::get_id();
    offMain = true;
    loop.async([&] { backOnMain = QThread::currentThread() == mainThread; });
  });
  ASSERT_TRUE(spinUntil([&] { return backOnMain; }));
  EXPECT_TRUE(offMain);
  EXPECT_NE(workerId, std::this_thread::get_id());
}

TEST_F(QtMainLoopTest, TimersFireWhileAMenuIsOpenAndStopWhenInvalidated) {
  QtMainLoop loop;
  QMenu menu;
  menu.addAction("item");
  int ticks = 0;
  int ticksWhileOpen = 0;
  std::shared_ptr<Timer> timer;
  // The handle is not needed to keep the timer running.
  loop.scheduledRepeatingTimer(0.02, 0, [&] {
    ++ticks;
    if (menu.isVisible()) {
      ++ticksWhileOpen;
    }
    if (ticksWhileOpen == 5) {
      menu.close();
    }
  });
  QTimer::singleShot(0, [&] { menu.exec(QPoint(100, 100)); });
  ASSERT_TRUE(spinUntil([&] { return ticksWhileOpen >= 5 && !menu.isVisible(); }));

  int count = 0;
  timer = loop.scheduledRepeatingTimer(0.01, 0, [&] {
    if (++count == 3) {
      timer->invalidate();  // from inside its own action
    }
  });
  ASSERT_TRUE(spinUntil([&] { return count >= 3; }));
  // A witness started after the stop, ticking at three times the period:
  // by its second tick the stopped timer, had it gone on, would have been
  // due at least five more times, and a loop that runs late fires every
  // timer that is due.
  int witnessTicks = 0;
  auto witness = loop.scheduledRepeatingTimer(0.03, 0, [&] { ++witnessTicks; });
  ASSERT_TRUE(spinUntil([&] { return witnessTicks >= 2; }));
  EXPECT_EQ(count, 3);
  witness->invalidate();
  timer->invalidate();                     // again: harmless
  EXPECT_EQ(loop.activeTimerCount(), 1u);  // the first one still runs
}

// A daily timer counts its day on the wall clock, not in awake time: after
// a night asleep (the wall clock a day on, no time awake) it fires at its
// next look at the clock, and then not again until another day has passed.
// The clock here is the test's own, read each time the timer looks at it.
TEST_F(QtMainLoopTest, ALongTimerFollowsTheWallClock) {
  QtMainLoop loop;
  std::atomic<double> wall{1'000'000};
  std::atomic<int> looks{0};
  loop.setWallClock([&] {
    ++looks;
    return wall.load();
  });
  int fired = 0;
  // A day of 1,000 seconds, looked at every 20 ms: the awake time of the
  // test never reaches the interval.
  auto timer = loop.scheduledRepeatingTimer(1'000, 0.02, [&] { ++fired; });
  auto lookAFewTimes = [&] {
    const int from = looks;
    return spinUntil([&] { return looks >= from + 5; });
  };
  struct Step {
    const char* what;
    double wall;
    int firedAfter;
  };
  const Step steps[] = {
      {"a little later", 1'000'500, 0},
      {"after a night asleep", 1'001'000, 1},
      {"the same night, seen again", 1'001'000, 1},
      {"almost a day on", 1'001'999, 1},
      {"a day on", 1'002'000, 2},
      // Set back by two days: a day from now, not three.
      {"the clock set back", 1'000'000, 2},
      {"a day after the change", 1'001'000, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    wall = step.wall;
    if (step.firedAfter > fired) {
      ASSERT_TRUE(spinUntil([&] { return fired == step.firedAfter; })) << fired;
    }
    ASSERT_TRUE(lookAFewTimes());
    EXPECT_EQ(fired, step.firedAfter);
  }
  timer->invalidate();
}

// ---- info window -------------------------------------------------------------

using QtInfoWindowTest = QtFixture;

TEST_F(QtInfoWindowTest, LaidOutFromBottomLeftFramesCentredAndFloating) {
  QtInfoWindows windows;
  int clicks = 0;
  std::shared_ptr<InfoWindow> handle;
  InfoWindowContent content{"Заголовок", "Текст, который переносится по словам.",
                            {440, 190},  {20, 56, 400, 110},
                            "Понятно",   {320, 14, 100, 32}};
  handle = windows.openInfoWindow(content, [&] {
    ++clicks;
    handle.reset();  // the last handle goes while the click is delivered
  });
  auto* window = dynamic_cast<QtInfoWindow&>(*handle).widget();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QString("Заголовок"));
  EXPECT_EQ(window->size(), QSize(440, 190));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->isVisible());
  auto* label = window->findChild<QLabel*>();
  auto* button = window->findChild<QPushButton*>();
  ASSERT_NE(label, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(label->geometry(), QRect(20, 24, 400, 110));
  EXPECT_TRUE(label->wordWrap());
  // A notice may carry an address the user has to copy.
  EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Not a tab stop: the button keeps the focus, Return still closes the notice.
  EXPECT_NE(label->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  EXPECT_EQ(button->geometry(), QRect(320, 144, 100, 32));
  EXPECT_EQ(button->text(), QString("Понятно"));
  ASSERT_TRUE(spinUntil([&] { return window->pos() != QPoint(0, 0); }));
  EXPECT_EQ(window->pos(), QPoint((1024 - 440) / 2, (768 - 190) / 2));

  QPointer<QWidget> watched(window);
  button->click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(handle, nullptr);
  ASSERT_TRUE(spinUntil([&] { return watched.isNull(); }));
}

TEST_F(QtInfoWindowTest, CloseHidesAndIsIdempotent) {
  QtInfoWindows windows;
  auto handle = windows.openInfoWindow(
      {"t", "x", {440, 190}, {20, 56, 400, 110}, "OK", {320, 14, 100, 32}}, nullptr);
  QWidget* window = dynamic_cast<QtInfoWindow&>(*handle).widget();
  handle->close();
  EXPECT_FALSE(window->isVisible());
  handle->close();
  EXPECT_FALSE(window->isVisible());
}

// ---- tray item and menu ------------------------------------------------------

TEST(QtStatusGeometry, TopLeftToBottomLeft) {
  EXPECT_EQ(bottomLeftRect(1000, 744, 22, 24, 768), (Rect{1000, 0, 22, 24}));
  EXPECT_EQ(bottomLeftRect(10, 0, 22, 24, 768), (Rect{10, 744, 22, 24}));
}

class RecordingDelegate : public MenuDelegate {
 public:
  void menuNeedsUpdate(Menu& menu) override {
    ++updates;
    MenuItem header;
    header.title = "Раскладка";
    header.enabled = false;
    MenuItem choice;
    choice.title = "Россия";
    choice.state = MenuItemState::on;
    choice.representedObject = {"xkb:ru", "RU"};
    choice.action = [this](const MenuItem& item) { chosen = item.representedObject; };
    MenuItem parent;
    parent.title = "Флаг";
    parent.submenu = {choice};
    menu.setItems({header, MenuItem::separator(), parent});
  }
  int updates = 0;
  std::vector<std::string> chosen;
};

using QtStatusItemTest = QtFixture;

TEST_F(QtStatusItemTest, MenuIsFilledByItsDelegateEachTimeItOpens) {
  QtGraphics graphics;
  QtStatusBar bar(graphics, nullptr);
  auto menu = std::dynamic_pointer_cast<QtMenu>(bar.newMenu());
  auto delegate = std::make_shared<RecordingDelegate>();
  menu->setDelegate(delegate);
  for (int opening = 1; opening <= 2; ++opening) {
    QTimer::singleShot(50, [&] { menu->qmenu()->close(); });
    menu->qmenu()->exec(QPoint(50, 50));
    EXPECT_EQ(delegate->updates, opening);
    ASSERT_EQ(menu->qmenu()->actions().size(), 3);
  }
  QList<QAction*> actions = menu->qmenu()->actions();
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[1]->isSeparator());
  QMenu* submenu = actions[2]->menu();
  ASSERT_NE(submenu, nullptr);
  QAction* choice = submenu->actions().value(0);
  ASSERT_NE(choice, nullptr);
  EXPECT_TRUE(choice->isChecked());
  choice->trigger();
  ASSERT_TRUE(spinUntil([&] { return !delegate->chosen.empty(); }));
  EXPECT_EQ(delegate->chosen, (std::vector<std::string>{"xkb:ru", "RU"}));

  // A delegate that is gone is not called: the menu opens (its own signal
  // says so) and is left as it was.
  std::weak_ptr<RecordingDelegate> gone = delegate;
  delegate.reset();
  ASSERT_TRUE(gone.expired());
  int openings = 0;
  QObject::connect(menu->qmenu(), &QMenu::aboutToShow, menu->qmenu(), [&] { ++openings; });
  menu->qmenu()->addAction("left by the last delegate");
  QTimer::singleShot(50, [&] { menu->qmenu()->close(); });
  menu->qmenu()->exec(QPoint(50, 50));
  EXPECT_EQ(openings, 1);
  EXPECT_EQ(menu->qmenu()->actions().size(), 4);
}

TEST_F(QtStatusItemTest, ItemStatesShowAsDistinctMarksAndTooltipsStay) {
  QtGraphics graphics;
  QtStatusBar bar(graphics, nullptr);
  auto menu = std::dynamic_pointer_cast<QtMenu>(bar.newMenu());
  std::vector<MenuItem> items;
  for (MenuItemState state : {MenuItemState::on, MenuItemState::off, MenuItemState::mixed}) {
    MenuItem item;
    item.title = "Запускать при входе";
    item.state = state;
    item.enabled = state != MenuItemState::mixed;
    item.toolTip = "Автозапуск выключен (/home/u/.config/autostart/org.x.desktop: notRegistered).";
    items.push_back(item);
  }
  // A toggle that is off.
  items.push_back(items[1]);
  items.back().isToggle = true;
  menu->setItems(items);
  QList<QAction*> actions = menu->qmenu()->actions();
  ASSERT_EQ(actions.size(), 4);
  // On: a check mark. Off: nothing. Mixed: neither, but a mark of its own.
  // A toggle that is off: an empty box.
  EXPECT_TRUE(actions[0]->isCheckable() && actions[0]->isChecked());
  EXPECT_TRUE(actions[0]->icon().isNull());
  EXPECT_FALSE(actions[1]->isCheckable());
  EXPECT_FALSE(actions[1]->isChecked());
  EXPECT_TRUE(actions[3]->isCheckable());
  EXPECT_FALSE(actions[3]->isChecked());
  EXPECT_TRUE(actions[3]->icon().isNull());
  EXPECT_TRUE(actions[1]->icon().isNull());
  EXPECT_FALSE(actions[2]->isChecked());
  EXPECT_FALSE(actions[2]->icon().isNull());
  EXPECT_TRUE(actions[2]->isIconVisibleInMenu());
  EXPECT_FALSE(actions[2]->isEnabled());
  EXPECT_TRUE(menu->qmenu()->toolTipsVisible());
  for (QAction* action : actions) {
    EXPECT_EQ(action->toolTip(),
              "Автозапуск выключен (/home/u/.config/autostart/org.x.desktop: notRegistered).");
  }
}

TEST_F(QtStatusItemTest, RebuildingLeavesNoSubmenusOrActionsBehind) {
  QtGraphics graphics;
  QtStatusBar bar(graphics, nullptr);
  auto menu = std::dynamic_pointer_cast<QtMenu>(bar.newMenu());
  auto delegate = std::make_shared<RecordingDelegate>();
  MenuItem plain;
  plain.title = "Проверить обновления";
  // The flag submenu comes and goes, as it does between layouts with and
  // without a choice of flags, and an item takes its place.
  auto cycle = [&](int times) {
    for (int opening = 0; opening < times; ++opening) {
      delegate->menuNeedsUpdate(*menu);
      menu->setItems({plain, MenuItem::separator(), plain});
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  cycle(1);
  qsizetype actions = menu->qmenu()->findChildren<QAction*>().size();
  cycle(25);
  EXPECT_EQ(menu->qmenu()->findChildren<QMenu*>().size(), 0);
  EXPECT_EQ(menu->qmenu()->findChildren<QAction*>().size(), actions);
  EXPECT_EQ(menu->qmenu()->actions().size(), 3);
  delegate->menuNeedsUpdate(*menu);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(menu->qmenu()->findChildren<QMenu*>().size(), 1);
}

// The entries of the status menu for one layout: header, flag choices,
// the update entry; `chosen` records which entries were activated.
std::vector<MenuItem> statusEntries(const std::string& header,
                                    const std::vector<std::string>& countries,
                                    const std::string& generation,
                                    std::vector<std::string>& chosen) {
  MenuItem title;
  title.title = header;
  title.enabled = false;
  MenuItem flags;
  flags.title = "Флаг для этой раскладки";
  for (const std::string& country : countries) {
    MenuItem choice;
    choice.title = country;
    choice.state = country == countries.front() ? MenuItemState::on : MenuItemState::off;
    choice.action = [&chosen, generation](const MenuItem& item) {
      chosen.push_back(generation + ":" + item.title);
    };
    flags.submenu.push_back(choice);
  }
  MenuItem updates;
  updates.title = "Проверить обновления";
  updates.action = [&chosen, generation](const MenuItem& item) {
    chosen.push_back(generation + ":" + item.title);
  };
  return {title, MenuItem::separator(), flags, MenuItem::separator(), updates};
}

TEST_F(QtStatusItemTest, AnOpenMenuIsUpdatedWhereItStandsAndKeepsItsHighlight) {
  QtGraphics graphics;
  QtStatusBar bar(graphics, nullptr);
  auto menu = std::dynamic_pointer_cast<QtMenu>(bar.newMenu());
  std::vector<std::string> chosen;
  menu->setItems(statusEntries("English", {"США", "Великобритания"}, "us", chosen));
  QMenu* shown = menu->qmenu();
  shown->popup(QPoint(50, 50));
  ASSERT_TRUE(spinUntil([&] { return shown->isVisible(); }));
  QAction* updates = shown->actions().value(4);
  ASSERT_NE(updates, nullptr);
  shown->setActiveAction(updates);
  QAction* flags = shown->actions().value(2);
  ASSERT_NE(flags, nullptr);
  QMenu* flagMenu = flags->menu<QMenu*>();
  ASSERT_NE(flagMenu, nullptr);

  // Another client switches the layout while the menu is open.
  menu->setItems(statusEntries("Русский", {"Россия", "Украина", "Беларусь"}, "ru", chosen));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->actions().value(0)->text(), "Русский");
  EXPECT_EQ(shown->actions().value(2), flags);
  EXPECT_EQ(flags->menu<QMenu*>(), flagMenu);
  ASSERT_EQ(flagMenu->actions().size(), 3);
  EXPECT_EQ(flagMenu->actions().value(0)->text(), "Россия");
  EXPECT_TRUE(flagMenu->actions().value(0)->isChecked());
  EXPECT_FALSE(flagMenu->actions().value(1)->isChecked());
  EXPECT_EQ(shown->activeAction(), updates);

  // Return activates the highlighted entry with what it carries now.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(shown, &press);
  ASSERT_TRUE(spinUntil([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, (std::vector<std::string>{"ru:Проверить обновления"}));
  EXPECT_TRUE(spinUntil([&] { return !shown->isVisible(); }));

  // Back to a layout with fewer flags: the extra entry goes.
  menu->setItems(statusEntries("English", {"США"}, "us", chosen));
  EXPECT_EQ(flagMenu->actions().size(), 1);
  EXPECT_EQ(shown->actions().value(4), updates);
}

TEST_F(QtStatusItemTest, PlaceholderTitleUntilAnImageAndAFrameOnlyInATray) {
  QtGraphics graphics(1.0);
  // Where the server would put the docked icon; the real one asks the server.
  int located = 0;
  QtStatusBar bar(graphics, [&located](unsigned long) {
    ++located;
    return std::optional<std::pair<int, int>>(std::pair{990, 744});
  });
  // The bar follows the display's tray as the desktop does, on a connection
  // of its own whose events the waits below hand on.
  auto connection = session_->connect();
  ASSERT_TRUE(connection);
  x11::watchXEmbedTray(bar.trayHosts(), *connection);
  auto item = std::dynamic_pointer_cast<QtStatusItem>(bar.statusItem(variableStatusItemLength));
  ASSERT_NE(item->button(), nullptr);
  EXPECT_TRUE(drawnBounds(pixelsOf(item->shownImage())).isEmpty());
  item->button()->setTitle("\u2328\uFE0F");
  EXPECT_FALSE(drawnBounds(pixelsOf(item->shownImage())).isEmpty());
  auto flag = graphics.textImage(kFlagUS, 14, {32, 22});
  item->button()->setImage(flag);
  item->button()->setImageOnly();
  item->button()->setTitle("");
  EXPECT_EQ(item->shownImage(), flag);
  // This display has no tray host yet: the item's window has no size (the
  // placement check repairs and falls back on that), until a host comes and
  // docks it.
  std::optional<Rect> frame = item->button()->windowFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 0);
  EXPECT_EQ(frame->height, 0);
  EXPECT_EQ(located, 0);
  TrayHost host(*session_);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(spinUntil(
      [&] {
        connection->dispatchPending();
        frame = item->button()->windowFrame();
        return frame.has_value() && frame->width > 0;
      },
      std::chrono::seconds(10)));
  EXPECT_GT(located, 0);
  EXPECT_EQ(frame->x, 990);
  EXPECT_EQ(frame->y, 768 - (744 + frame->height));
  EXPECT_GT(frame->width, 0);
}

// ---- alerts ------------------------------------------------------------------

using QtAlertTest = QtFixture;

TEST_F(QtAlertTest, TheChosenButtonsIndexComesBack) {
  QtMainLoop loop;
  QtAlerts alerts(loop);
  Alert alert{AlertStyle::critical, "Заголовок", "Подробности", {"Да", "Может быть", "Нет"}, true};
  for (int choice = 0; choice < 3; ++choice) {
    QTimer::singleShot(50, [choice] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), QString("Заголовок"));
      EXPECT_EQ(box->informativeText(), QString("Подробности"));
      EXPECT_EQ(box->icon(), QMessageBox::Critical);
      EXPECT_EQ(box->defaultButton()->text(), QString("Да"));
      const char* titles[] = {"Да", "Может быть", "Нет"};
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QString(titles[choice])) {
          button->click();
        }
      }
    });
    EXPECT_EQ(alerts.present(alert), choice);
  }

  // Later: through the main loop.
  bool shown = false;
  QTimer::singleShot(100, [&shown] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    shown = box != nullptr;
    if (box != nullptr) {
      box->buttons().front()->click();
    }
  });
  alerts.presentLater(alert);
  EXPECT_TRUE(spinUntil([&] { return shown; }));
}

}  // namespace
}  // namespace vexilo::test
