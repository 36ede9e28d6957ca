// The journey's first process: from the start state to the saved project.
#include "journey_harness.h"

int runFirstJourney(Journey& journey) {
  journey.shot(QStringLiteral("start"));
  return journey.failures() ? 1 : 0;
}
