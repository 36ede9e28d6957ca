// The journey's driver: `vesk_journey first|second <outdir>`. It starts the
// program through its own start-up function with scripted file panels and
// runs the journey's script once the window is shown.
#include "journey_harness.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "first") != 0 && std::strcmp(argv[1], "second") != 0)) {
    std::fprintf(stderr, "usage: vesk_journey first|second <outdir>\n");
    return 2;
  }
  const bool first = std::strcmp(argv[1], "first") == 0;
  const QString outDir = QString::fromLocal8Bit(argv[2]);
  auto panels = std::make_shared<JourneyPanels>();
  VeskUi::StartOptions options;
  options.services.panels = panels;
  // Everything else (jobs, timers, preferences, folders) is the platform's,
  // as the program has them.
  int code = 1;
  options.started = [&](VeskTolvApp& app) {
    QTimer::singleShot(0, [&app, &code, panels, outDir, first] {
      Journey journey(app, outDir, panels);
      // The window is mapped and drawn before the first input reaches it.
      if (!QTest::qWaitForWindowExposed(app.window(), 30000)) {
        journey.fail(QStringLiteral("the window was never exposed"));
        code = 1;
      } else {
        code = first ? runFirstJourney(journey) : runSecondJourney(journey);
      }
      std::printf("journey %s: %d failure(s)\n", first ? "first" : "second", journey.failures());
      QCoreApplication::exit(code);
    });
  };
  const int loop = VeskUi::start(argc, argv, options);
  return loop != 0 ? loop : code;
}
