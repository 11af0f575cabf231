#include <cstdio>

int main(int, char**) {
  std::fputs("invalid_request\n", stderr);
  return 1;
}
