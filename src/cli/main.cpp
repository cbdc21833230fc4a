#include <cstdio>

int main() {
  std::puts("corvane 0.1.3");
  return 0;
}
