/* The yardstick for start-up time: the smallest useful C program. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
