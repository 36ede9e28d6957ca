// The program: one QApplication (the model's file dialogs need widgets), one
// model and one window.
#include "vesk_ui.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vesk-tolv"));
  QApplication::setApplicationDisplayName(QStringLiteral("VESK TOLV"));
  QApplication::setDesktopFileName(QStringLiteral("vesk-tolv"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vesk-tolv")));
  VeskTolvApp tolv;
  if (!tolv.load()) return 1;
  return app.exec();
}
