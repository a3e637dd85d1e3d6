// A plain window for the sway tests, a Wayland client of its own: a Qt widget
// titled by the first argument (`vexilo-test-window A`), open until it is
// ended or the compositor goes. Tests find it in sway's tree by that title.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QString::fromLocal8Bit(argc > 1 ? argv[1] : "window"));
  window.resize(320, 200);
  window.show();
  return application.exec();
}
