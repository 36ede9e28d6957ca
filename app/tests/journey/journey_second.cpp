// The journey's second process: starts from what the first one saved.
#include "journey_harness.h"

int runSecondJourney(Journey& journey) {
  (void)journey;
  return 0;
}
