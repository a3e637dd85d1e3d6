/* A minimal program for macOS, compiled for both processors by the test
 * build to give the Mach-O tests real executables. It is never run. */
static const char greeting[] = "vexilo";

int start(void) {
  int sum = 0;
  for (unsigned i = 0; i < sizeof greeting; ++i) {
    sum += greeting[i];
  }
  return sum;
}
