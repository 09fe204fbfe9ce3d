#include "core/config.h"

int main(int argc, char** argv) {
  Config config;
  if (!config.parse(argc, argv)) return 1;
  return 0;
}
