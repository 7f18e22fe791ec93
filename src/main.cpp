#include <cstdio>

int main() {
  std::puts("tessary: the window is not built yet; the core library and its tests are.");
  return 0;
}
