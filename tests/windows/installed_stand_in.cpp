// What the installer test installs while glimmet.exe does not build for
// Windows: a program that says what it is.
#include <cstdio>

int main() {
  std::puts("glimmet installer test program");
  return 0;
}
